#include "tools/ktoconfig/process/SocketHandOff.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

void handOffPacketSockets() noexcept {
    std::vector<int> all, packet;
    scan(all, packet);
    if (packet.empty()) return;
    int gone[2];
    if (::pipe2(gone, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(gone[0]);
        ::close(gone[1]);
        return;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on (the parent has threads).
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        for (int fd : all) {
            bool keep = false;
            for (int p : packet) keep = keep || p == fd;
            if (!keep) ::close(fd);
        }
        ::close(gone[1]);
        // EOF once the parent has exited and its end of the pipe is closed.
        char byte;
        while (::read(gone[0], &byte, 1) != 0) {
        }
        ::_exit(0);
    }
    ::close(gone[0]);
    // gone[1] stays open until this process exits.
}

}  // namespace kto::cli
