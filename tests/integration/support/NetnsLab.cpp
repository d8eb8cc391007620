#include "tests/integration/support/NetnsLab.h"

#include "tests/TrustedScratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

// The library keeps capture links open between operations and closes idle
// ones on a thread of its own, while a thread may change its mount namespace
// only as the process's one thread: the links are closed (and that thread
// ends) before the lab moves a thread in or out. Weak, so a program without
// the configuration manager needs none.
void closeCaptureLinks() noexcept __attribute__((weak));

namespace kto::test {

namespace {

// Call it straight after the failing call: anything in between, even close, may change errno.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

size_t threadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Closes the library's capture links, which ends its closing thread, and
// waits until the kernel has let that thread go: pthread_join returns once
// the thread has left its memory, a moment before it drops the file-system
// context that unshare/setns of a mount namespace need unshared.
void quiesceLibraryThreads() {
    if (closeCaptureLinks) closeCaptureLinks();
    // Waits about two seconds at most, in steps of 1 ms, and then goes on whatever the count.
    for (int i = 0; i < 2000 && threadCount() > 1; ++i) usleep(1000);
}

std::string findIp() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Effective capability bits from /proc/self/status.
uint64_t effectiveCaps() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("CapEff:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// In a child: a fresh network namespace and a packet socket in it. Tells
// what is missing without touching the machine's own namespaces.
std::string probeNamespaces() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errnoText("pipe");
    const pid_t pid = fork();
    if (pid < 0) return errnoText("fork");
    if (pid == 0) {
        close(fds[0]);
        std::string msg;
        if (unshare(CLONE_NEWNET) != 0) msg = errnoText("cannot create a network namespace (unshare)");
        else if (int s = socket(AF_PACKET, SOCK_RAW, 0); s < 0) msg = errnoText("raw packet sockets are not permitted");
        else close(s);
        // An empty message means success. _exit leaves out the exit handlers and buffered output
        // copied from the parent, which would otherwise run twice.
        if (!msg.empty() && write(fds[1], msg.data(), msg.size()) < 0) _exit(2);
        _exit(msg.empty() ? 0 : 1);
    }
    // While the parent holds the write end, the read loop below would never see the end of the
    // pipe.
    close(fds[1]);
    std::string msg;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return msg.empty() ? "namespace probe failed" : msg;
}

// Namespaces are named kto<pid>-...; those of a pid that is gone were left
// by a run that was killed before its clean-up.
void removeStaleNamespaces(const std::string& ip) {
    DIR* d = opendir("/run/netns");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("kto", 0) != 0) continue;
        // For "kto1234-0-h" the digits end at offset 7 and give pid 1234; "kto0" has no dash after
        // them and is left alone.
        size_t end = 3;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        if (end == 3 || end >= name.size() || name[end] != '-') continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name.substr(3, end - 3)));
        // Signal 0 only asks whether the process exists. EPERM means it does, under another user,
        // so ESRCH alone marks a leftover.
        if (kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    closedir(d);
    // Deleted after the folder is closed, since each deletion changes the folder being listed.
    for (const auto& name : stale) runCommand({ip, "netns", "del", name});
}

std::atomic<int> nextLabId{0};

std::string macText(const std::array<uint8_t, 6>& m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

}  // namespace

// Runs argv without a shell, waits for it and gives its exit status, 128 plus the signal number if
// a signal ended it (SIGKILL gives 137), or -1 if it could not be started. Without errors, stderr
// is mixed into the output.
int runCommand(const std::vector<std::string>& argv, std::string* output, std::string* errors) {
    if (argv.empty()) return -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    // Separate stderr goes to an unlinked file, read once the command ended.
    int errFd = -1;
    // With a second pipe the child could block on a full stderr while this side still reads
    // stdout; a file does not fill up that way.
    if (errors) {
        char name[] = "/tmp/ktoerr.XXXXXX";
        errFd = mkostemp(name, O_CLOEXEC);
        if (errFd < 0) {
            close(fds[0]);
            close(fds[1]);
            return -1;
        }
        unlink(name);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errors ? errFd : fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Without this the read loop would wait forever on our own write end. After a failed spawn
    // nobody holds it, so the loop ends at once.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (output) *output = out;
    if (errors) {
        errors->clear();
        // The child wrote through the same open file, so the shared offset stands at the end of
        // its text.
        lseek(errFd, 0, SEEK_SET);
        while ((n = read(errFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) errors->append(buf, static_cast<size_t>(n));
        close(errFd);
    }
    // Looked at only now, when the descriptors opened above are closed, so this return leaks none.
    if (rc != 0) {
        if (output) *output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string NetnsLab::ctrlsimPath() { return KTO_CTRLSIM_PATH; }

std::string NetnsLab::profile(const std::string& name) {
    return std::string(KTO_SOURCE_DIR) + "/tools/ctrlsim/profiles/" + name;
}

std::string NetnsLab::skipReason() {
    // The answer is worked out once per process and kept; an empty string means the lab can run.
    // The cheap checks come before the probe, which forks.
    static std::once_flag once;
    static std::string reason;
    std::call_once(once, [] {
        const uint64_t caps = effectiveCaps();
        // Capability numbers are bit positions in the mask: 21 is CAP_SYS_ADMIN and 13 is
        // CAP_NET_RAW.
        const bool sysAdmin = caps & (1ull << 21), netRaw = caps & (1ull << 13);
        if (!sysAdmin || !netRaw) {
            reason = "needs root (CAP_SYS_ADMIN and CAP_NET_RAW) to create network namespaces and send raw "
                     "frames; run the netns tests as root";
            return;
        }
        if (findIp().empty()) {
            reason = "the ip tool (iproute2) is not installed";
            return;
        }
        if (access(ctrlsimPath().c_str(), X_OK) != 0) {
            reason = "ctrlsim is not built at " + ctrlsimPath();
            return;
        }
        reason = probeNamespaces();
    });
    return reason;
}

NetnsLab::NetnsLab(int pairs) {
    if (pairs < 1 || pairs > 64) throw std::invalid_argument("NetnsLab: pairs must be from 1 to 64");
    const std::string why = skipReason();
    if (!why.empty()) throw std::runtime_error("netns lab unavailable: " + why);
    try {
        create(pairs);
    } catch (...) {
        // No destructor runs when a constructor throws, so a half-built lab is taken down here;
        // destroy skips what has no name yet.
        destroy();
        throw;
    }
}

NetnsLab::~NetnsLab() { destroy(); }

void NetnsLab::create(int pairs) {
    static std::once_flag staleOnce;
    const std::string ip = findIp();
    std::call_once(staleOnce, [&] { removeStaleNamespaces(ip); });

    id_ = nextLabId++;
    const std::string base = "kto" + std::to_string(getpid()) + "-" + std::to_string(id_);
    // Beside the test program unless TMPDIR says otherwise: a trace log or a
    // document the programs under test must trust cannot lie below /tmp,
    // which everyone may write.
    std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : kto::test::trustedScratch().string()) +
                       "/" + base + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error(errnoText("mkdtemp " + tmpl));
    // Set only after mkdtemp has made the folder, because destroy removes whatever work_ names.
    work_ = tmpl;
    recordPath_ = work_ + "/record.jsonl";
    readyPath_ = work_ + "/ready";
    logPath_ = work_ + "/ctrlsim.log";

    auto must = [&](const std::vector<std::string>& argv) {
        std::string out;
        if (runCommand(argv, &out) != 0) {
            std::string cmd;
            for (const auto& a : argv) cmd += a + " ";
            throw std::runtime_error("lab set-up failed: " + cmd + "-> " + out);
        }
    };
    // Noted before the command runs, so that destroy also tries the namespace if the set-up fails
    // half-way.
    hostNs_ = base + "-h";
    must({ip, "netns", "add", hostNs_});
    simNs_ = base + "-s";
    must({ip, "netns", "add", simNs_});
    for (const auto& ns : {hostNs_, simNs_}) {
        // No IPv6 chatter (solicitations) on the test links.
        runCommand({ip, "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                    "net.ipv6.conf.default.disable_ipv6=1"});
        must({ip, "-n", ns, "link", "set", "lo", "up"});
    }
    for (int i = 0; i < pairs; ++i) {
        const std::string h = "kto" + std::to_string(i), s = "sim" + std::to_string(i);
        // Both ends are made directly inside their namespaces, so the names never appear in the
        // caller's, and several labs can use kto0 and sim0 at once.
        must({ip, "link", "add", "name", h, "address", macText(hostMac(static_cast<size_t>(i))), "netns", hostNs_,
              "type", "veth", "peer", "name", s, "address", macText(simMac(static_cast<size_t>(i))), "netns", simNs_});
        hostIfaces_.push_back(h);
        simIfaces_.push_back(s);
        must({ip, "-n", hostNs_, "link", "set", h, "up"});
        must({ip, "-n", simNs_, "link", "set", s, "up"});
    }
}

void NetnsLab::destroy() noexcept {
    try {
        // The thread has to leave first: a namespace lives on while a thread or process is in it,
        // even after its name is deleted.
        if (inHost_) leaveHost();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "NetnsLab: %s\n", e.what());
    }
    stopSim();
    const std::string ip = findIp();
    for (const auto& ns : {simNs_, hostNs_})
        if (!ns.empty()) {
            std::string out;
            if (runCommand({ip, "netns", "del", ns}, &out) != 0)
                std::fprintf(stderr, "NetnsLab: cannot remove namespace %s: %s\n", ns.c_str(), out.c_str());
        }
    hostNs_.clear();
    simNs_.clear();
    // Setting KTO_KEEP_LAB, to whatever value, keeps the folder with the log and the records for a
    // look afterwards.
    if (!work_.empty() && !std::getenv("KTO_KEEP_LAB")) {
        // The lab's own temporary directory, with whatever a test put there
        // (keys, profiles).
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
        if (ec) std::fprintf(stderr, "NetnsLab: cannot remove %s: %s\n", work_.c_str(), ec.message().c_str());
    }
    work_.clear();
}

// 02 marks a locally administered address. The pair's number is the fifth byte and the last one
// tells the ends apart: pair 1 has 02:4b:54:ff:01:01 here and 02:4b:54:ff:01:02 at the simulator.
std::array<uint8_t, 6> NetnsLab::hostMac(size_t i) const {
    return {0x02, 0x4b, 0x54, 0xff, static_cast<uint8_t>(i), 0x01};
}
std::array<uint8_t, 6> NetnsLab::simMac(size_t i) const {
    return {0x02, 0x4b, 0x54, 0xff, static_cast<uint8_t>(i), 0x02};
}

void NetnsLab::startSim(const std::string& profile, const std::vector<std::string>& extraArgs) {
    if (simPid_ > 0) throw std::logic_error("NetnsLab: ctrlsim already runs; use restartSim");
    // A ready file left by an earlier run would end the wait below before the new process is up.
    unlink(readyPath_.c_str());
    std::vector<std::string> argv = {findIp(), "netns", "exec", simNs_, ctrlsimPath()};
    for (const auto& s : simIfaces_) {
        argv.push_back("--iface");
        argv.push_back(s);
    }
    // An existing folder is fine, so the result is not looked at. It lies outside work_ and
    // therefore outlasts the lab.
    mkdir(KTO_CTRLSIM_KEY_DIR, 0700);
    for (const std::string& a : {std::string("--profile"), profile, std::string("--record"), recordPath_,
                                 std::string("--key-dir"), std::string(KTO_CTRLSIM_KEY_DIR),
                                 std::string("--ready-file"), readyPath_, std::string("--die-with-parent")})
        argv.push_back(a);
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC starts the log anew, so after a restart simLog shows the latest run only.
    posix_spawn_file_actions_addopen(&fa, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&simPid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        simPid_ = -1;
        throw std::runtime_error(std::string("cannot start ctrlsim: ") + std::strerror(rc));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (access(readyPath_.c_str(), F_OK) != 0) {
        int status = 0;
        if (waitpid(simPid_, &status, WNOHANG) == simPid_) {
            // waitpid has reaped the process, so its pid may be given to another; clearing simPid_
            // keeps stopSim from signalling that one.
            simPid_ = -1;
            throw std::runtime_error("ctrlsim exited at start: " + simLog());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            stopSim();
            throw std::runtime_error("ctrlsim not ready after 30 s: " + simLog());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void NetnsLab::restartSim(const std::string& profile, const std::vector<std::string>& extraArgs) {
    stopSim();
    startSim(profile, extraArgs);
}

int NetnsLab::stopSim() {
    if (simPid_ <= 0) return -1;
    kill(simPid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // 0 means still running. After five seconds SIGKILL ends it and the caller gets 128 + 9 = 137
    // instead of an exit status of ctrlsim's own.
    while (waitpid(simPid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(simPid_, SIGKILL);
            waitpid(simPid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    simPid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An exit noticed here is reaped and its status dropped, so a later stopSim gives -1.
bool NetnsLab::simRunning() {
    if (simPid_ <= 0) return false;
    int status = 0;
    if (waitpid(simPid_, &status, WNOHANG) == simPid_) {
        simPid_ = -1;
        return false;
    }
    return true;
}

std::string NetnsLab::simLog() const { return readAll(logPath_); }

void NetnsLab::enterHost() {
    if (inHost_) return;
    quiesceLibraryThreads();
    origNet_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    origMnt_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + hostNs_).c_str(), O_RDONLY | O_CLOEXEC);
    if (origNet_ < 0 || origMnt_ < 0 || target < 0) {
        const std::string err = errnoText("cannot open namespace files");
        for (int* fd : {&origNet_, &origMnt_})
            if (*fd >= 0) close(*fd), *fd = -1;
        if (target >= 0) close(target);
        throw std::runtime_error(err);
    }
    // A mount namespace of this thread's own, so that a fresh sysfs can show
    // the host namespace's interfaces without touching anyone else's /sys.
    ownMnt_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
    if (setns(target, CLONE_NEWNET) != 0) {
        const std::string err = errnoText("setns into " + hostNs_);
        close(target);
        // Undoes the mount change, so a failed entry does not leave the thread in a mount
        // namespace of its own.
        if (ownMnt_) setns(origMnt_, CLONE_NEWNS);
        close(origNet_);
        close(origMnt_);
        origNet_ = origMnt_ = -1;
        throw std::runtime_error(err);
    }
    close(target);
    // sysfs shows the interfaces of the network namespace it is mounted from, so this has to
    // follow setns. The old /sys goes only from this thread's mount tree, which no longer passes
    // changes to the original.
    if (ownMnt_ && umount2("/sys", MNT_DETACH) == 0) mount("sysfs", "/sys", "sysfs", 0, nullptr);
    inHost_ = true;
}

void NetnsLab::leaveHost() {
    if (!inHost_) return;
    quiesceLibraryThreads();
    std::string err;
    if (setns(origNet_, CLONE_NEWNET) != 0) err = errnoText("setns back to the original network namespace");
    // Tried even when the first step failed, so the thread gets back as far as it can; the first
    // error is the one reported.
    if (ownMnt_ && setns(origMnt_, CLONE_NEWNS) != 0 && err.empty())
        err = errnoText("setns back to the original mount namespace (a thread started in the lab still runs?)");
    close(origNet_);
    close(origMnt_);
    origNet_ = origMnt_ = -1;
    // Cleared on failure too, so destroy does not use the closed descriptors again.
    inHost_ = false;
    if (!err.empty()) throw std::runtime_error(err);
}

std::vector<nlohmann::json> NetnsLab::records() const {
    std::vector<nlohmann::json> out;
    const std::string text = readAll(recordPath_);
    size_t pos = 0;
    // A line counts only once its newline is written; ctrlsim may be in the middle of the last
    // one, which is left for the next read.
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        if (nl == pos) continue;
        out.push_back(nlohmann::json::parse(text.substr(pos, nl - pos)));
    }
    return out;
}

std::vector<nlohmann::json> NetnsLab::records(const std::string& op) const {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& r : records())
        if (r["op"] == op) out.push_back(std::move(r));
    return out;
}

std::vector<nlohmann::json> NetnsLab::waitRecords(size_t count, std::chrono::milliseconds timeout,
                                                  const std::function<bool(const nlohmann::json&)>& match) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each round reads the whole file again. The result can hold more than count or, at the
        // deadline, fewer, so callers check the size. An empty match takes every record.
        std::vector<nlohmann::json> hits;
        for (auto& r : records())
            if (!match || match(r)) hits.push_back(std::move(r));
        if (hits.size() >= count || std::chrono::steady_clock::now() >= deadline) return hits;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<std::string> NetnsLab::hostCommand(const std::vector<std::string>& argv) const {
    // Each lab keeps its own discovery cache and known controllers (a
    // command may name others); never the machine's own.
    std::vector<std::string> full = {findIp(), "netns", "exec", hostNs_, "env", "XDG_CACHE_HOME=" + cacheHome(),
                                     "KTO_KNOWN_CONTROLLERS=" + knownControllersPath()};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

int NetnsLab::runInHost(const std::vector<std::string>& argv, std::string* output, std::string* errors) const {
    return runCommand(hostCommand(argv), output, errors);
}

int NetnsLab::runInSim(const std::vector<std::string>& argv, std::string* output, std::string* errors) const {
    std::vector<std::string> full = {findIp(), "netns", "exec", simNs_};
    full.insert(full.end(), argv.begin(), argv.end());
    return runCommand(full, output, errors);
}

// Copies the program, and npf.sys if it lies beside it, into a folder and opens the copies to all
// users; returns the path of the program's copy.
std::string copyForAnyUser(const std::string& program, const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path from(program), to(folder);
    fs::create_directories(to);
    fs::copy_file(from, to / from.filename(), fs::copy_options::overwrite_existing);
    const fs::path driver = from.parent_path() / "npf.sys";
    if (fs::exists(driver)) fs::copy_file(driver, to / "npf.sys", fs::copy_options::overwrite_existing);
    const auto anyone = fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec;
    // Adds rights to this folder only; the folders above it must already let the user through.
    fs::permissions(to, anyone, fs::perm_options::add);
    for (const fs::path& p : {to / from.filename(), to / "npf.sys"})
        if (fs::exists(p)) fs::permissions(p, anyone, fs::perm_options::add);
    return (to / from.filename()).string();
}

}  // namespace kto::test
