#include "tools/ktoconfig/output/Output.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "errors/ConfigErrors.h"
#include "errors/ErrorTable.h"
#include "platform/Module.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {

namespace {
Verbosity g_verbosity = Verbosity::Normal;
// How long a wait runs before it is said: the cache's and a login's
// answers come well within it.
constexpr std::chrono::milliseconds kUnsaidWait{700};
}  // namespace

// Works byte by byte. Bytes from 0x80 up pass unchanged, so UTF-8 letters survive, except the
// pairs C2 80 to C2 9F, which become one '?'. Trailing blanks are cut: "a", tab, "b", newline
// gives "a b".
std::string safeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            out.push_back(' ');
        } else if (c < 0x20 || c == 0x7F) {
            out.push_back('?');
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out.push_back('?');  // C1 controls (CSI among them)
            // Skips the pair's second byte, which would otherwise be copied as a stray
            // continuation byte.
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string safeText(const std::wstring& text) { return safeText(platform::toUtf8(text)); }

void printError(const std::string& message, int32_t code) {
    const std::string line = safeText(message);
    recordError(code, line);
    std::cerr << "ktoconfig: error: " << line << (code != 0 ? " (" + hexCode(code) + ")" : std::string()) << '\n';
}

void printError(const std::string& message) { printError(message, 0); }

void printWarning(const std::string& message) {
    if (g_verbosity != Verbosity::Quiet) std::cerr << "ktoconfig: warning: " << safeText(message) << '\n';
}

namespace {

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Removes every "(FORM)" and bare "FORM" of the code, in any letter case.
void dropCodeMentions(std::string& text, int32_t code) {
    char shortHex[16], longHex[16];
    std::snprintf(shortHex, sizeof shortHex, "0x%x", static_cast<uint32_t>(code));
    std::snprintf(longHex, sizeof longHex, "0x%08x", static_cast<uint32_t>(code));
    const std::string decimal = std::to_string(code);
    for (const std::string& form : {"(code " + std::string(longHex) + ")", "(code " + std::string(shortHex) + ")",
                                    "(code " + decimal + ")", "(" + std::string(longHex) + ")",
                                    "(" + std::string(shortHex) + ")", std::string(longHex)}) {
        for (size_t at = lowered(text).find(form); at != std::string::npos; at = lowered(text).find(form)) {
            const size_t end = at + form.size();
            // Not the start of a longer number.
            if (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) && form.back() != ')') break;
            text.erase(at, form.size());
        }
    }
}

// "Sentence. (detail)" becomes "Sentence: detail".
void joinDetails(std::string& text) {
    for (size_t at = text.find(". ("); at != std::string::npos; at = text.find(". (", at)) {
        int depth = 0;
        size_t close = std::string::npos;
        for (size_t i = at + 2; i < text.size(); ++i) {
            if (text[i] == '(') ++depth;
            else if (text[i] == ')' && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string::npos) break;
        text = text.substr(0, at) + ": " + text.substr(at + 3, close - at - 3) + text.substr(close + 1);
    }
}

}  // namespace

std::string libraryReason(const std::string& raw, int32_t code) {
    std::string text = safeText(raw);
    if (code != 0) dropCodeMentions(text, code);
    joinDetails(text);
    // The blanks a removed mention leaves, and a colon it left dangling.
    std::string tidy;
    for (char c : text) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
        tidy.push_back(c);
    }
    while (!tidy.empty() && (tidy.back() == ' ' || tidy.back() == '.' || tidy.back() == ':')) tidy.pop_back();
    // One old misspelling of the library's table, mended where people read it.
    for (size_t at = tidy.find("intialization"); at != std::string::npos; at = tidy.find("intialization", at))
        tidy.replace(at, 13, "initialization");
    return tidy;
}

std::string whatAndWhy(const std::string& what, const std::string& why) {
    return what.empty() ? why : why.empty() ? what : what + ": " + why;
}

void printLibraryError(int32_t code, const std::wstring& message, const std::string& what) {
    std::string why = libraryReason(safeText(message.empty() ? configErrorText(code) : message), code);
    if (why.empty()) why = "the library failed";
    if (code == KTO_ERR_PCAP_INIT) {
        // The layers are linked into the program, so their folder is its folder.
        const std::string folder = platform::module().ownFolder();
        const std::string program = folder.empty() ? std::string("ktoconfig") : folder + "/ktoconfig";
        const std::string driver = folder + "/npf.sys";
        // The usual cause is the missing right; a program copied away from
        // its installed folder lacks the file the library checks first.
        if (!folder.empty() && ::access(driver.c_str(), R_OK) != 0)
            why += ": the program's capture driver file " + safeText(driver) +
                   " is missing; run the installed program, or reinstall the package";
        else
            why += ": opening adapters for raw frames needs the cap_net_raw capability; run as root, or give it to "
                   "the program with `sudo setcap cap_net_raw+ep " + safeText(program) + "`";
    }
    printError(whatAndWhy(what, why), code);
}

namespace {
// Terminal columns of a UTF-8 cell: one per code point.
size_t width(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        // UTF-8 continuation bytes look like 10xxxxxx and are not counted: "é" is the two bytes C3
        // A9 and counts as 1.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
}  // namespace

namespace {

void printLine(std::ostream& out, const std::vector<size_t>& widths, const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < widths.size(); ++i) {
        const std::string cell = i < cells.size() ? safeText(cells[i]) : std::string();
        text += cell;
        if (i + 1 < widths.size()) text.append(widths[i] - std::min(widths[i], width(cell)) + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
}

void printHeadings(std::ostream& out, const std::vector<size_t>& widths, const std::vector<std::string>& headings) {
    printLine(out, widths, headings);
    std::vector<std::string> rule;
    for (size_t w : widths) rule.emplace_back(w, '-');
    printLine(out, widths, rule);
}

}  // namespace

void Table::printNew(std::ostream& out, const std::vector<size_t>& minimumWidths) {
    std::vector<size_t> widths;
    for (size_t i = 0; i < headings_.size(); ++i)
        widths.push_back(std::max(width(headings_[i]), i < minimumWidths.size() ? minimumWidths[i] : 0));
    if (printed_ == 0 && printed_ < rows_.size()) printHeadings(out, widths, headings_);
    for (; printed_ < rows_.size(); ++printed_) printLine(out, widths, rows_[printed_]);
    out.flush();
}

void Table::print(std::ostream& out) const {
    std::vector<size_t> widths;
    for (const std::string& h : headings_) widths.push_back(width(h));
    for (const auto& row : rows_)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    printHeadings(out, widths, headings_);
    for (const auto& row : rows_) printLine(out, widths, row);
}

Verbosity verbosityOf(int argc, const char* const* argv) {
    Verbosity v = Verbosity::Normal;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a == "-q" || a == "--quiet") v = Verbosity::Quiet;
        else if (a == "-v" || a == "--verbose") v = Verbosity::Verbose;
    }
    return v;
}

void setVerbosity(Verbosity verbosity) { g_verbosity = verbosity; }
Verbosity verbosity() { return g_verbosity; }

void printVerbose(const std::string& line) {
    if (g_verbosity == Verbosity::Verbose) std::cerr << safeText(line) << '\n';
}

void printNote(const std::string& line) {
    if (g_verbosity != Verbosity::Quiet) std::cerr << safeText(line) << '\n';
}

Countdown::Countdown(std::string label, uint32_t seconds, std::string purpose)
    : label_(std::move(label)), seconds_(seconds), purpose_(std::move(purpose)), terminal_(::isatty(STDERR_FILENO)) {
    if (g_verbosity != Verbosity::Quiet) thread_ = std::thread([this] { run(); });
}

Countdown::~Countdown() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m_);
        // Set under the mutex, so run() cannot miss the wake-up between testing done_ and going to
        // sleep.
        done_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Countdown::run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_);
    const auto finished = [this] { return done_; };
    if (g_verbosity != Verbosity::Verbose && cv_.wait_for(lock, kUnsaidWait, finished)) return;
    if (!terminal_) {
        // Logs and pipes get one line instead of a redrawn countdown.
        if (told_) return;
        std::fprintf(stderr, "%s: waiting up to %u s %s\n", label_.c_str(), seconds_, purpose_.c_str());
        std::fflush(stderr);
        return;
    }
    for (;;) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        const auto gone = static_cast<uint32_t>(elapsed.count());
        left_ = gone >= seconds_ ? 0 : seconds_ - gone;
        draw();
        if (left_ == 0 || cv_.wait_until(lock, start + std::chrono::seconds(gone + 1), finished)) break;
    }
    // Wait on silently once the time is up (the library may take a moment more).
    cv_.wait(lock, finished);
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

void Countdown::draw() {
    std::fprintf(stderr, "\r%s: %u s left \033[K", label_.c_str(), left_);
    std::fflush(stderr);
    drawn_ = true;
}

void Countdown::printAbove(const std::function<void()>& print) {
    std::lock_guard<std::mutex> g(m_);
    const bool drawn = drawn_;
    if (drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    print();
    if (drawn) draw();
}

void Countdown::said() {
    std::lock_guard<std::mutex> g(m_);
    told_ = true;
}

void Countdown::tell(const std::string& line) {
    if (g_verbosity == Verbosity::Quiet) return;
    printAbove([&] {
        told_ = true;
        std::fprintf(stderr, "%s\n", safeText(line).c_str());
        std::fflush(stderr);
    });
}

}  // namespace kto::cli
