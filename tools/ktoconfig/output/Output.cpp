#include "tools/ktoconfig/output/Output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "errors/ConfigErrors.h"
#include "errors/ErrorTable.h"
#include "platform/Module.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {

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
    std::cerr << "ktoconfig: error: " << line << '\n';
}

void printError(const std::string& message) { printError(message, 0); }

void printWarning(const std::string& message) { std::cerr << "ktoconfig: warning: " << safeText(message) << '\n'; }

void printLibraryError(int32_t code, const std::wstring& message) {
    std::wstring text = message.empty() ? configErrorText(code) : message;
    std::string line = safeText(text);
    if (line.empty()) line = "the library failed";
    printError(line + " (code " + std::to_string(code) + ")", code);
    if (code == KTO_ERR_PCAP_INIT) {
        // The layers are linked into the program, so their folder is its folder.
        const std::string folder = platform::module().ownFolder();
        const std::string program = folder.empty() ? std::string("ktoconfig") : folder + "/ktoconfig";
        const std::string driver = folder + "/npf.sys";
        // The usual cause is the missing right; a program copied away from
        // its installed folder lacks the file the library checks first.
        if (!folder.empty() && ::access(driver.c_str(), R_OK) != 0)
            std::cerr << "ktoconfig: hint: the program's capture driver file " << safeText(driver)
                      << " is missing: run the installed program, or reinstall the package\n";
        else
            std::cerr << "ktoconfig: hint: opening adapters for raw frames needs the cap_net_raw capability: run "
                         "as root, or give it to the program with `sudo setcap cap_net_raw+ep "
                      << safeText(program) << "`\n";
    }
}

namespace {
// Terminal columns of a UTF-8 cell: one per code point.
size_t width(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
}  // namespace

void Table::print(std::ostream& out) const {
    std::vector<size_t> widths;
    for (const std::string& h : headings_) widths.push_back(width(h));
    for (const auto& row : rows_)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (size_t i = 0; i < widths.size(); ++i) {
            const std::string cell = i < cells.size() ? safeText(cells[i]) : std::string();
            text += cell;
            if (i + 1 < widths.size()) text.append(widths[i] - std::min(widths[i], width(cell)) + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << '\n';
    };
    line(headings_);
    std::vector<std::string> rule;
    for (size_t w : widths) rule.emplace_back(w, '-');
    line(rule);
    for (const auto& row : rows_) line(row);
}

Countdown::Countdown(std::string label, uint32_t seconds) : label_(std::move(label)), seconds_(seconds) {
    if (::isatty(STDERR_FILENO)) {
        thread_ = std::thread([this] { run(); });
    } else {
        // Logs and pipes get one line instead of a redrawn countdown.
        std::fprintf(stderr, "%s: waiting up to %u s for answers\n", label_.c_str(), seconds_);
        std::fflush(stderr);
    }
}

Countdown::~Countdown() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m_);
        done_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Countdown::run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_);
    for (uint32_t left = seconds_;; --left) {
        std::fprintf(stderr, "\r%s: %u s left \033[K", label_.c_str(), left);
        std::fflush(stderr);
        const auto next = start + std::chrono::seconds(seconds_ - left + 1);
        if (cv_.wait_until(lock, next, [this] { return done_; }) || left == 0) break;
    }
    // Wait on silently once the time is up (the library may take a moment more).
    cv_.wait(lock, [this] { return done_; });
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace kto::cli
