#include <pthread.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/Process.h"

namespace kto::platform {

namespace {
// Both ids are asked for on every trace line; a system call each is a
// measurable share of a line, so they are cached and forgotten in a forked
// child (whose only thread is the one that called fork).
std::atomic<uint32_t> g_pid{0};
thread_local uint32_t t_tid = 0;

void forgetIds() {
    g_pid.store(0, std::memory_order_relaxed);
    t_tid = 0;
}

[[maybe_unused]] const int g_atfork = ::pthread_atfork(nullptr, nullptr, &forgetIds);
}  // namespace

uint32_t currentProcessId() {
    uint32_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<uint32_t>(::getpid());
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

uint32_t currentThreadId() {
    if (t_tid == 0) t_tid = static_cast<uint32_t>(::gettid());
    return t_tid;
}

uint64_t currentNetworkNamespace() {
    struct stat st {};
    if (::stat("/proc/thread-self/ns/net", &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_ino);
}

bool startedWithRaisedRights() { return ::getauxval(AT_SECURE) != 0; }

}  // namespace kto::platform
