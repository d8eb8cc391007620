#include "tools/ktoconfig/process/Interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/AbruptEnd.h"
#include "platform/Command.h"
#include "platform/PrivateFolder.h"

#include "tools/ktoconfig/output/ExitCode.h"

namespace kto::cli {
namespace {

std::atomic<const InterruptNote*> g_note{nullptr};
std::atomic<const char*> g_text{nullptr};
std::atomic<size_t> g_size{0};
bool g_terminal = false;
constexpr char kInterrupted[] = "ktoconfig: error: interrupted\n";

void writeAll(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// On the signal thread: what ktoconfig started ends with it, and no
// private copy of a document stays behind.
[[noreturn]] void onSignal(int signal) {
    // A countdown or progress line redrawn in place is ended first.
    if (g_terminal) writeAll("\n", 1);
    const char* text = g_text.load();
    if (text) writeAll(text, g_size.load());
    else writeAll(kInterrupted, sizeof kInterrupted - 1);
    platform::runAbruptEndActions();
    platform::killRunningCommands();
    platform::removeMarkedPrivateFolders();
    ::_exit(signal == SIGTERM ? kExitTerminated : signal == SIGHUP ? kExitHangUp : kExitInterrupted);
}

}  // namespace

void installInterruptHandler() {
    g_terminal = ::isatty(STDERR_FILENO) != 0;
    // Taken by one thread of ours rather than a handler on whichever thread
    // it hits, so the clean-up may lock and allocate; every thread started
    // later inherits the mask (commands get theirs back before they start).
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (::sigwait(&set, &signal) != 0) {
        }
        onSignal(signal);
    }).detach();
}

InterruptNote::InterruptNote(std::string line) : text_("ktoconfig: error: " + std::move(line) + "\n"), outer_(g_note.load()) {
    g_size.store(0);
    g_text.store(nullptr);
    g_size.store(text_.size());
    g_text.store(text_.c_str());
    g_note.store(this);
}

InterruptNote::~InterruptNote() {
    g_note.store(outer_);
    g_text.store(nullptr);
    if (outer_) {
        g_size.store(outer_->text_.size());
        g_text.store(outer_->text_.c_str());
    }
}

}  // namespace kto::cli
