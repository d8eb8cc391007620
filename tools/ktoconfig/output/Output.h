#pragma once
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// What every command shares: one-line
// errors, tables for people and a countdown while the library waits.
namespace kto::cli {

// A library or controller text made safe for one terminal line: line ends
// and tabs become blanks, other control characters '?'.
std::string safeText(const std::string& text);
std::string safeText(const std::wstring& text);

// "ktoconfig: error: <message>" on stderr, one line; the first one is kept
// (with its code, when it has one) for the --json error document. A code
// other than 0 ends the line once, in hexadecimal: "… (0x000003EB)".
void printError(const std::string& message);
void printError(const std::string& message, int32_t code);
// "ktoconfig: warning: <message>" on stderr, one line (not with -q).
void printWarning(const std::string& message);

// The library's (or the host's) text made the WHY of one error line: its
// own mention of the code left out (the line gives the code once), a detail
// in parentheses after a sentence joined on with ": ", no final full stop.
std::string libraryReason(const std::string& text, int32_t code);
// "WHAT: WHY", or WHY alone when there is no WHAT.
std::string whatAndWhy(const std::string& what, const std::string& why);

// The library's code and message as one error line "WHAT: WHY (0xHEX)",
// with how to get the capture right when the capture could not be put in
// place.
void printLibraryError(int32_t code, const std::wstring& message, const std::string& what = "");

// Columns aligned by the widest cell; cells are UTF-8.
class Table {
public:
    explicit Table(std::vector<std::string> headings) : headings_(std::move(headings)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    bool empty() const { return rows_.empty(); }
    void print(std::ostream& out) const;
    // For rows shown as they come: each column as wide as its heading or
    // its minimum, so lines printed apart line up (a longer cell widens its
    // own line only). Prints the rows added since the last call, the
    // headings before the first.
    void printNew(std::ostream& out, const std::vector<size_t>& minimumWidths);

private:
    std::vector<std::string> headings_;
    std::vector<std::vector<std::string>> rows_;
    size_t printed_ = 0;  // rows printNew has shown
};

// How much the program says beside its results and errors: -q only those,
// -v also what it waits for and why.
enum class Verbosity { Quiet, Normal, Verbose };
// -q/--quiet or -v/--verbose among the arguments (before a "--"), known
// before parsing like the JSON mode.
Verbosity verbosityOf(int argc, const char* const* argv);
void setVerbosity(Verbosity verbosity);
Verbosity verbosity();
// A line on stderr with -v only (no prefix: it is neither error nor warning).
void printVerbose(const std::string& line);
// A line on stderr worth saying without -v, not with -q (no prefix either).
void printNote(const std::string& line);

// A wait the library makes. Once it has lasted a moment (at once with -v),
// shows "<label>: N s left" on stderr once a second until destroyed; when
// stderr is not a terminal, one line "<label>: waiting up to N s <purpose>".
// A wait that ends within the moment says nothing; -q never does.
class Countdown {
public:
    Countdown(std::string label, uint32_t seconds, std::string purpose = "for answers");
    ~Countdown();
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

    // Runs print (which writes whole lines) with the countdown line out of
    // its way, and draws it again below.
    void printAbove(const std::function<void()>& print);
    // A line (without its line break) above the countdown that says what
    // the wait is now for: the one "waiting up to" line is then not printed.
    void tell(const std::string& line);
    // The wait was said otherwise (as an event): no "waiting up to" line.
    void said();

private:
    void run();
    void draw();
    std::string label_;
    uint32_t seconds_;
    std::string purpose_;
    bool terminal_;
    uint32_t left_ = 0;   // the seconds drawn last
    bool drawn_ = false;  // the countdown line is on the terminal
    bool told_ = false;   // tell said what is waited for
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace kto::cli
