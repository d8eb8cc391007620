// Waiting for a configuration: when it counts as done or failed, how long it
// keeps asking, and what a log or a terminal gets to see.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/ktoconfig/StatusView.h"

using namespace kto::cli;
using namespace std::chrono_literals;

namespace {

PollAnswer answer(int state, std::vector<int> stepStatus, int code = 0, std::string error = "") {
    StatusSnapshot s;
    s.state = state;
    s.code = code;
    s.error = std::move(error);
    for (size_t i = 0; i < stepStatus.size(); ++i) s.steps.push_back({static_cast<int>(i + 1), stepStatus[i]});
    return {0, "", s};
}

PollAnswer noAnswer() { return {-1, "", std::nullopt}; }

struct Played {
    WatchResult result;
    std::string output;
    size_t polls = 0;
};

// Plays the answers in order (the last one again if more are asked for),
// on a fake clock that each pause moves on.
Played play(const std::vector<PollAnswer>& answers, bool terminal = false, WatchOptions options = {}) {
    Played run;
    std::ostringstream out;
    ProgressDisplay display(out, terminal, "DEMO001");
    auto t = std::chrono::steady_clock::time_point{};
    run.result = watchConfiguration(
        [&] { return answers[std::min(run.polls++, answers.size() - 1)]; }, display, options,
        [&](std::chrono::milliseconds d) { t += d; }, [&] { return t; });
    run.output = out.str();
    return run;
}

}  // namespace

TEST(StatusView, WatchEndsAtDoneOrFailure) {
    struct Case {
        const char* name;
        std::vector<PollAnswer> answers;
        int exitCode;
        size_t polls;
        std::string message;
    };
    const Case cases[] = {
        {"runs to done",
         {answer(0, {}), answer(1, {2, 1, 0}), answer(1, {2, 2, 1}), answer(2, {2, 2, 2})}, 0, 4,
         "configuration done"},
        {"a failed step",
         {answer(1, {2, 1}), answer(1, {2, 3})}, 1, 2,
         "configuration failed: 1/2 steps done, step 2 failed (failed)"},
        {"the controller's error status and text",
         {answer(1, {2, 1}, 4, "disk\x1b[31m fault\n")}, 1, 1,
         "configuration failed: 1/2 steps done, step 2 running (failed), status code 4: disk?[31m fault"},
        {"missed polls in between are tolerated",
         {answer(1, {1}), noAnswer(), noAnswer(), answer(2, {2})}, 0, 4, "configuration done"},
        {"three missed polls in a row give up",
         {answer(1, {1}), noAnswer(), noAnswer(), noAnswer()}, 1, 4,
         "gave up after 3 polls without an answer: code -1"},
        {"a library fault stops at once",
         {{1007, "No network adapters found.", std::nullopt}}, 2, 1, "No network adapters found. (1007)"},
        {"a configuration that never starts times out",
         {answer(0, {})}, 1, 601, "gave up waiting after 600 s; the configuration is not started"},
    };
    for (const Case& c : cases) {
        const Played run = play(c.answers);
        EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(run.polls, c.polls) << c.name;
        EXPECT_EQ(run.result.message, c.message) << c.name;
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << c.name << ": " << run.output;
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << c.name;
    }
}

TEST(StatusView, LogGetsOneLinePerChangeTerminalGetsABar) {
    const std::vector<PollAnswer> answers = {answer(1, {1, 0}), answer(1, {1, 0}), answer(1, {2, 1}),
                                             noAnswer(), answer(2, {2, 2})};
    const Played log = play(answers);
    EXPECT_EQ(log.output,
              "DEMO001: 0/2 steps done, step 1 running\n"
              "DEMO001: 1/2 steps done, step 2 running\n"
              "DEMO001: no answer (code -1), asking again\n"
              "DEMO001: 2/2 steps done (done)\n");

    const Played tty = play(answers, true);
    EXPECT_NE(tty.output.find("\r\x1b[KDEMO001 [###############---------------] 50% 1/2 steps done"),
              std::string::npos)
        << tty.output;
    EXPECT_TRUE(tty.output.ends_with("] 100% 2/2 steps done (done)\n")) << tty.output;
}
