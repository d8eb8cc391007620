#include "tools/ktoconfig/process/SocketHandOff.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace kto::cli {
namespace {

bool isPacketSocket(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    int domain = 0;
    socklen_t len = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_PACKET;
}

// Every open descriptor, and which of them are packet sockets.
void scan(std::vector<int>& all, std::vector<int>& packet) {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return;
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        all.push_back(static_cast<int>(fd));
        if (isPacketSocket(static_cast<int>(fd))) packet.push_back(static_cast<int>(fd));
    }
    ::closedir(d);
}

// What the helper needs, in memory of its own: the process it shares its
// memory with may free or reuse anything else while it exits.
struct HelperArgs {
    static constexpr size_t kMaxFds = 1024;
    int close[kMaxFds];
    size_t closeCount = 0;
    int gone = -1;  // the pipe's read end: EOF once the parent is gone
};

constexpr size_t kHelperStack = 64 << 10;

// The helper runs in the parent's memory (no copy of its page tables, which
// was most of the hand-off's cost) but with descriptors, signal handlers and
// a stack of its own. It has no thread of the C library's (nor of a
// sanitizer's): bare system calls only, no wrappers that keep state.
int holdPacketSockets(void* p) {
    auto* args = static_cast<HelperArgs*>(p);
    // An interrupt or hang-up meant for the caller stays pending here; a
    // plain kill still ends the helper.
    const uint64_t held = (uint64_t{1} << (SIGINT - 1)) | (uint64_t{1} << (SIGHUP - 1));
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &held, nullptr, sizeof held);
    for (size_t i = 0; i < args->closeCount; ++i) ::syscall(SYS_close, args->close[i]);
    // EOF once the parent has exited and its end of the pipe is closed.
    char byte;
    while (::syscall(SYS_read, args->gone, &byte, 1) > 0) {
    }
    ::syscall(SYS_exit_group, 0);
    return 0;
}

}  // namespace

void handOffPacketSockets() noexcept {
    std::vector<int> all, packet;
    scan(all, packet);
    if (packet.empty() || all.size() > HelperArgs::kMaxFds) return;
    int gone[2];
    if (::pipe2(gone, O_CLOEXEC) != 0) return;
    // Never unmapped: the helper lives on it after this process is gone.
    void* region = ::mmap(nullptr, sizeof(HelperArgs) + kHelperStack, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (region == MAP_FAILED) {
        ::close(gone[0]);
        ::close(gone[1]);
        return;
    }
    auto* args = new (region) HelperArgs();
    for (int fd : all)
        if (std::find(packet.begin(), packet.end(), fd) == packet.end()) args->close[args->closeCount++] = fd;
    args->close[args->closeCount++] = gone[1];
    args->gone = gone[0];
    char* stackTop = static_cast<char*>(region) + sizeof(HelperArgs) + kHelperStack;
    const pid_t pid = ::clone(holdPacketSockets, stackTop, CLONE_VM | SIGCHLD, args);
    ::close(gone[0]);
    if (pid < 0) {
        ::close(gone[1]);
        ::munmap(region, sizeof(HelperArgs) + kHelperStack);
    }
    // gone[1] stays open until this process exits.
}

}  // namespace kto::cli
