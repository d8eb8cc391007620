/*
 * Turns command requests and their results into text for traces and errors, and provides a command
 * runner that runs nothing but records each request and replies with a prepared answer. A request
 * is recorded first, then offered to the handler, the exact scripts, the prefix scripts and the
 * fallback, in that order. One mutex guards the scripts, the handler, the fallback and the
 * recorded calls.
 */
#include "platform/Command.h"

#include <algorithm>

namespace kto::platform {

std::vector<std::string> argvOf(const CommandRequest& r) {
    std::vector<std::string> v;
    v.reserve(r.args.size() + 1);
    v.push_back(r.program);
    v.insert(v.end(), r.args.begin(), r.args.end());
    return v;
}

// Arguments are joined without quoting, so one that contains a space looks like two. The text is
// for reading, not for running again.
std::string describeCommand(const CommandRequest& r) {
    std::string s = r.program;
    for (const auto& a : r.args) {
        s += ' ';
        s += a;
    }
    return s;
}

std::string describeFailure(const CommandRequest& r, const CommandResult& res) {
    return describeFailure(describeCommand(r), r, res);
}

std::string describeFailure(std::string_view what, const CommandRequest& r, const CommandResult& res) {
    std::string s(what);
    if (!res.started) return s + " cannot be run: " + res.error;
    // Tested before the exit status, because a run that hit its limit may carry any status, even
    // 0.
    if (res.timedOut) {
        const auto ms = r.timeout.count();
        // Whole seconds are shown as such: 10000 gives "10 s", 1500 gives "1500 ms".
        return s + " did not finish within " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    }
    if (res.exitStatus == 0) return {};
    s += " exited with status " + std::to_string(res.exitStatus);
    const size_t from = res.err.find_first_not_of(" \t\r\n");
    if (from != std::string::npos) {
        // Without a line end the search gives npos, and the length is then large enough for substr
        // to take the rest.
        std::string line = res.err.substr(from, res.err.find_first_of("\r\n", from) - from);
        line.erase(line.find_last_not_of(" \t") + 1);
        if (line.size() > 200) {
            // If a three-byte character fills bytes 199 to 201, byte 200 is a continuation byte,
            // so the cut moves back to 199 and drops the whole character.
            size_t cut = 200;  // not inside a UTF-8 sequence
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            line = line.substr(0, cut) + "...";
        }
        s += ": " + line;
    }
    return s;
}

CommandResult RecordingCommandRunner::exited(int status, std::string out, std::string err) {
    CommandResult c;
    c.started = true;
    c.exitStatus = status;
    c.out = std::move(out);
    c.err = std::move(err);
    return c;
}

// Needs a non-empty queue, which holds because queues are created by scripting an answer. With A
// and B scripted, calls get A, B, B and so on; scripting C after that drops B.
CommandResult RecordingCommandRunner::Queue::take() {
    CommandResult c = answers.front();
    if (answers.size() > 1) answers.pop_front();
    else lastGiven = true;
    return c;
}

void RecordingCommandRunner::Queue::add(CommandResult answer) {
    // A last answer already given repeats only until a new one is scripted.
    if (lastGiven) answers.clear();
    lastGiven = false;
    answers.push_back(std::move(answer));
}

CommandResult RecordingCommandRunner::run(const CommandRequest& r) {
    Handler handler;
    {
        std::lock_guard<std::mutex> g(m_);
        // Recorded before any answer is looked for, so calls the handler answers and unscripted
        // ones count too.
        calls_.push_back(r);
        handler = handler_;
    }
    // Outside the lock: a handler may look at the calls so far.
    if (handler) {
        if (auto answer = handler(r)) return *answer;
    }
    // Locked afresh after the handler, so an answer the handler has just scripted is already found
    // below.
    std::lock_guard<std::mutex> g(m_);
    const auto argv = argvOf(r);
    if (auto it = exact_.find(argv); it != exact_.end()) return it->second.take();
    Queue* best = nullptr;
    size_t bestLen = 0;
    for (auto& [prefix, q] : prefix_) {
        // The size test must precede std::equal, which would otherwise read past argv. Whole
        // arguments are compared, and >= lets an empty prefix match as a last resort.
        if (prefix.size() <= argv.size() && prefix.size() >= bestLen &&
            std::equal(prefix.begin(), prefix.end(), argv.begin())) {
            best = &q;
            bestLen = prefix.size();
        }
    }
    if (best) return best->take();
    if (fallback_) return *fallback_;
    CommandResult c;
    c.error = "no answer scripted for " + describeCommand(r);
    return c;
}

void RecordingCommandRunner::script(std::vector<std::string> argv, CommandResult answer) {
    std::lock_guard<std::mutex> g(m_);
    exact_[std::move(argv)].add(std::move(answer));
}

void RecordingCommandRunner::scriptPrefix(std::vector<std::string> prefix, CommandResult answer) {
    std::lock_guard<std::mutex> g(m_);
    prefix_[std::move(prefix)].add(std::move(answer));
}

void RecordingCommandRunner::setHandler(Handler h) {
    std::lock_guard<std::mutex> g(m_);
    handler_ = std::move(h);
}

void RecordingCommandRunner::setFallback(CommandResult answer) {
    std::lock_guard<std::mutex> g(m_);
    fallback_ = std::move(answer);
}

std::vector<CommandRequest> RecordingCommandRunner::calls() const {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
}

std::vector<std::vector<std::string>> RecordingCommandRunner::argvs() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::vector<std::string>> v;
    for (const auto& c : calls_) v.push_back(argvOf(c));
    return v;
}

// Forgets the recorded calls only; scripts, their current position, the handler and the fallback
// stay.
void RecordingCommandRunner::clearCalls() {
    std::lock_guard<std::mutex> g(m_);
    calls_.clear();
}

}  // namespace kto::platform
