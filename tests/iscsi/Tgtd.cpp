/*
 * Runs a private tgtd as a child process and drives it through tgtadm. The constructor picks the
 * ports, forks and polls until the daemon answers; the public methods then send their commands
 * through adm(), which addresses the daemon by control_. dir_ holds the log and the LUN images, so
 * stop() ends the daemon before it removes that folder. stop() serves both the destructor and a
 * failed start, and a pid_ of -1 means there is no process to end.
 */
#include "Tgtd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Command.h"

namespace kto::test {

namespace fs = std::filesystem;
using platform::CommandRequest;

namespace {
const char* const kTgtd = "/usr/sbin/tgtd";
const char* const kTgtadm = "/usr/sbin/tgtadm";
CommandRequest command(std::string program, std::vector<std::string> args) {
    CommandRequest r;
    r.program = std::move(program);
    r.args = std::move(args);
    return r;
}
}  // namespace

std::string Tgtd::skipReason() {
    if (::geteuid() != 0) return "tgtd needs root";
    if (::access(kTgtd, X_OK) != 0 || ::access(kTgtadm, X_OK) != 0) return "tgt is not installed (scripts/install-deps)";
    return {};
}

uint16_t Tgtd::freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port asks the kernel to choose a free port at bind; getsockname then reads
    // back which one it was.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

Tgtd::Tgtd() {
    dir_ = fs::temp_directory_path() / ("kto-tgtd-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Control ports are per process, so parallel tests never share a tgtd.
    control_ = 1000 + static_cast<int>(::getpid() % 30000);
    port_ = freePort();
    // These strings are built before the fork, so the child has nothing left to allocate between
    // fork and exec.
    const std::string log = (dir_ / "tgtd.log").string();
    const std::string portal = "portal=127.0.0.1:" + std::to_string(port_);
    const std::string control = std::to_string(control_);
    // With -f tgtd stays in the foreground, so pid_ is the daemon itself and the signals in stop()
    // reach it. If exec fails the child exits with 127 and the polling below runs out.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that crashes takes its target with it
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(kTgtd, kTgtd, "-f", "-C", control.c_str(), "--iscsi", portal.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // 200 tries with 25 ms between them give about 5 s of waiting, plus the time tgtadm itself
    // takes.
    for (int i = 0; i < 200; ++i) {
        CommandRequest r = command(kTgtadm, {"-C", control, "--op", "show", "--mode", "sys"});
        r.timeout = std::chrono::milliseconds(2000);
        if (platform::makeLinuxCommandRunner()->run(r).succeeded()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The log is read before stop(), which deletes it. stop() is called by hand because a
    // constructor that throws does not run the destructor.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    stop();
    throw std::runtime_error("tgtd did not come up on control port " + control + ": " + text);
}

Tgtd::~Tgtd() { stop(); }

void Tgtd::stop() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process this user may signal.
    if (pid_ > 0) {
        // Failure is accepted here, as a test need not have created all four targets.
        for (int tid = 1; tid <= 4; ++tid)
            adm({"--op", "delete", "--mode", "target", "--tid", std::to_string(tid), "--force"}, false);
        adm({"--op", "delete", "--mode", "system"}, false);
        int ws = 0;
        ::kill(pid_, SIGTERM);
        // Waits up to 100 x 20 ms = 2 s for SIGTERM to work. Once this loop has reaped the child,
        // the waitpid below returns -1, not 0, so SIGKILL goes only to a child still running.
        for (int i = 0; i < 100 && ::waitpid(pid_, &ws, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(pid_, &ws, WNOHANG) == 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &ws, 0);
        }
        pid_ = -1;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Tgtd::adm(const std::vector<std::string>& args, bool mustWork) {
    CommandRequest r = command(kTgtadm, {"-C", std::to_string(control_), "--lld", "iscsi"});
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.timeout = std::chrono::milliseconds(5000);
    const auto res = platform::makeLinuxCommandRunner()->run(r);
    if (mustWork && !res.succeeded())
        throw std::runtime_error("tgtadm " + platform::describeCommand(r) + " failed: " + res.err + res.error);
}

void Tgtd::addTarget(int tid, const std::string& name, bool withLun) {
    const fs::path lun = dir_ / ("lun" + std::to_string(tid) + ".img");
    // resize_file needs an existing file, hence the empty one first. 16 << 20 is 16777216 bytes.
    std::ofstream(lun).close();
    fs::resize_file(lun, 16 << 20);  // sparse: no blocks written
    const std::string t = std::to_string(tid);
    adm({"--op", "new", "--mode", "target", "--tid", t, "-T", name});
    // LUN 1 is the first one free for a disk, since tgt keeps LUN 0 for its controller.
    if (withLun) adm({"--op", "new", "--mode", "logicalunit", "--tid", t, "--lun", "1", "-b", lun.string()});
    adm({"--op", "bind", "--mode", "target", "--tid", t, "-I", "ALL"});
}

void Tgtd::removeTarget(int tid) { adm({"--op", "delete", "--mode", "target", "--tid", std::to_string(tid), "--force"}); }

void Tgtd::requireChap(int tid, const std::string& user, const std::string& secret) {
    // The account has to exist before it can be bound to the target.
    adm({"--op", "new", "--mode", "account", "--user", user, "--password", secret});
    adm({"--op", "bind", "--mode", "account", "--tid", std::to_string(tid), "--user", user});
}

}  // namespace kto::test
