#pragma once
#include <condition_variable>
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
// (with its code, when it has one) for the --json error document.
void printError(const std::string& message);
// "ktoconfig: warning: <message>" on stderr.
void printWarning(const std::string& message);
void printError(const std::string& message, int32_t code);
// The library's code and message as one error line, with the hint how to
// get the capture right when the capture could not be put in place.
void printLibraryError(int32_t code, const std::wstring& message);

// Columns aligned by the widest cell; cells are UTF-8.
class Table {
public:
    explicit Table(std::vector<std::string> headings) : headings_(std::move(headings)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    bool empty() const { return rows_.empty(); }
    void print(std::ostream& out) const;

private:
    std::vector<std::string> headings_;
    std::vector<std::vector<std::string>> rows_;
};

// Shows "<label>: N s left" on stderr once a second until destroyed; when
// stderr is not a terminal, one line saying how long the wait may be.
class Countdown {
public:
    Countdown(std::string label, uint32_t seconds);
    ~Countdown();
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

private:
    void run();
    std::string label_;
    uint32_t seconds_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace kto::cli
