// ctrlsim: plays the controllers of a profile on one or more interfaces.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <queue>

#include "tools/ctrlsim/Simulator.h"

using namespace kto::sim;
using nlohmann::json;

namespace {

// Only this protocol's frames reach user space.
const char kFilter[] = "ether[12:2] <= 1500 and ether[14:4] = 0xaaaa0300 and ether[18:4] = 0x098a0001";

struct PcapClose {
    void operator()(pcap_t* p) const { pcap_close(p); }
};
using PcapPtr = std::unique_ptr<pcap_t, PcapClose>;

struct Port {
    std::string name;
    PcapPtr pcap;
    int fd = -1;
};

PcapPtr openPort(const std::string& name) {
    char err[PCAP_ERRBUF_SIZE] = {};
    PcapPtr p(pcap_create(name.c_str(), err));
    if (!p) throw std::runtime_error("cannot open " + name + ": " + err);
    pcap_set_snaplen(p.get(), 2048);
    // Requests go to the controllers' own addresses, which the interface
    // does not own: take every frame.
    pcap_set_promisc(p.get(), 1);
    pcap_set_immediate_mode(p.get(), 1);
    pcap_set_buffer_size(p.get(), 8 << 20);
    const int rc = pcap_activate(p.get());
    if (rc < 0) throw std::runtime_error("cannot open " + name + ": " + pcap_geterr(p.get()));
    if (pcap_datalink(p.get()) != DLT_EN10MB) throw std::runtime_error(name + " is not an Ethernet interface");
    pcap_setdirection(p.get(), PCAP_D_IN);  // never our own answers
    bpf_program prog{};
    if (pcap_compile(p.get(), &prog, kFilter, 1, PCAP_NETMASK_UNKNOWN) < 0 || pcap_setfilter(p.get(), &prog) < 0) {
        pcap_freecode(&prog);
        throw std::runtime_error("cannot filter " + name + ": " + pcap_geterr(p.get()));
    }
    pcap_freecode(&prog);
    if (pcap_setnonblock(p.get(), 1, err) < 0) throw std::runtime_error("cannot set " + name + " non-blocking: " + err);
    return p;
}

// One JSON line per request, one write each, so a reader never sees half
// a line. The file may hold passwords: owner-only.
class Recorder {
public:
    explicit Recorder(const std::string& path) {
        if (path.empty()) return;
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) throw std::runtime_error("cannot write record " + path + ": " + std::strerror(errno));
        // A file made earlier (by the caller, say) keeps its mode on open.
        if (fchmod(fd_, 0600) != 0) {
            const int e = errno;
            close(fd_);
            throw std::runtime_error("cannot make record " + path + " owner-only: " + std::strerror(e));
        }
    }
    ~Recorder() {
        if (fd_ >= 0) close(fd_);
    }
    void write(const json& rec) {
        if (fd_ < 0) return;
        std::string line = rec.dump(-1, ' ', false, json::error_handler_t::replace);
        line.push_back('\n');
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::fprintf(stderr, "ctrlsim: record write failed: %s\n", std::strerror(errno));
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

void writeReadyFile(const std::string& path) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

struct Pending {
    Outgoing out;
    uint64_t order;
    bool operator>(const Pending& o) const { return out.due != o.out.due ? out.due > o.out.due : order > o.order; }
};

class Loop {
public:
    Loop(Simulator& sim, std::vector<Port>& ports, Recorder& rec, int sigfd, bool verbose)
        : sim_(sim), ports_(ports), rec_(rec), sigfd_(sigfd), verbose_(verbose) {}

    int run() {
        Actions start;
        sim_.start(ports_.size(), start);
        take(start);
        std::vector<pollfd> fds;
        fds.push_back({sigfd_, POLLIN, 0});
        for (auto& p : ports_) fds.push_back({p.fd, POLLIN, 0});
        for (;;) {
            const int timeout = nextTimeout();
            const int n = ::poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
            if (n > 0 && (fds[0].revents & POLLIN)) {
                signalfd_siginfo si{};
                if (::read(sigfd_, &si, sizeof si) == sizeof si && verbose_)
                    std::fprintf(stderr, "ctrlsim: signal %u, stopping\n", si.ssi_signo);
                return 0;
            }
            for (size_t i = 0; n > 0 && i < ports_.size(); ++i)
                if (fds[i + 1].revents & (POLLIN | POLLERR)) drain(i);
            sendDue();
        }
    }

private:
    static void onFrame(u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
        auto* self = reinterpret_cast<Loop*>(user);
        self->frame(ByteView(bytes, h->caplen));
    }

    void drain(size_t i) {
        current_ = i;
        const int rc = pcap_dispatch(ports_[i].pcap.get(), -1, &Loop::onFrame, reinterpret_cast<u_char*>(this));
        if (rc < 0) std::fprintf(stderr, "ctrlsim: read on %s failed: %s\n", ports_[i].name.c_str(),
                                 pcap_geterr(ports_[i].pcap.get()));
    }

    void frame(ByteView bytes) {
        Actions acts;
        std::optional<json> rec = sim_.receive(current_, bytes, Clock::now(), acts);
        if (!rec) return;
        // Recorded before it is answered: a requester holding the answer
        // finds its request in the record.
        (*rec)["ifaceName"] = ports_[current_].name;
        rec_.write(*rec);
        if (verbose_) std::fprintf(stderr, "ctrlsim: %s\n", rec->dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        take(acts);
    }

    void take(Actions& acts) {
        for (auto& o : acts.frames) queue_.push({std::move(o), order_++});
        for (auto& f : acts.floods) floods_.push_back(f);
    }

    int nextTimeout() const {
        Clock::time_point next = Clock::time_point::max();
        if (!queue_.empty()) next = queue_.top().out.due;
        for (const auto& f : floods_) next = std::min(next, f.next);
        if (next == Clock::time_point::max()) return -1;
        const auto now = Clock::now();
        if (next <= now) return 0;
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
    }

    bool send(size_t iface, const Bytes& frame) {
        if (pcap_inject(ports_[iface].pcap.get(), frame.data(), frame.size()) < 0) {
            ++sendFailures_;
            if (verbose_ || sendFailures_ == 1)
                std::fprintf(stderr, "ctrlsim: send on %s failed: %s\n", ports_[iface].name.c_str(),
                             pcap_geterr(ports_[iface].pcap.get()));
            return false;
        }
        return true;
    }

    // A flood that goes ahead holds back the answers on its interface.
    bool heldBack(size_t iface) const {
        if (!sim_.profile().flood || !sim_.profile().flood->ahead) return false;
        for (const auto& f : floods_)
            if (f.iface == iface) return true;
        return false;
    }

    void sendDue() {
        auto now = Clock::now();
        while (!queue_.empty() && queue_.top().out.due <= now && !heldBack(queue_.top().out.iface)) {
            send(queue_.top().out.iface, queue_.top().out.frame);
            queue_.pop();
        }
        for (auto it = floods_.begin(); it != floods_.end();) {
            if (it->next > now) {
                ++it;
                continue;
            }
            const uint32_t burst = std::min(it->remaining, sim_.profile().flood->burst);
            for (uint32_t k = 0; k < burst; ++k) {
                if (!send(it->iface, sim_.floodFrame(it->dst, it->sent))) break;  // queue full: try again after the pause
                --it->remaining;
                ++it->sent;
            }
            it->next = now + std::chrono::microseconds(sim_.profile().flood->pauseUs);
            if (it->remaining == 0) it = floods_.erase(it);
            else ++it;
        }
    }

    Simulator& sim_;
    std::vector<Port>& ports_;
    Recorder& rec_;
    int sigfd_;
    bool verbose_;
    size_t current_ = 0;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue_;
    std::vector<FloodJob> floods_;
    uint64_t order_ = 0;
    uint64_t sendFailures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"ctrlsim: simulated storage controllers for the layer-2 setup protocol"};
    std::vector<std::string> ifaces;
    std::string profilePath, recordPath, keyDir, readyFile, genKey;
    int keyBits = 2048;
    bool dieWithParent = false, verbose = false, check = false;
    app.add_option("-i,--iface", ifaces, "interface to serve (repeatable; index 0, 1, ... in the profile)");
    app.add_option("-p,--profile", profilePath, "profile file, or inline JSON starting with '{'");
    app.add_option("-r,--record", recordPath, "write every request received as one JSON line here");
    app.add_option("--key-dir", keyDir, "folder for relative key paths of the profile");
    app.add_option("--ready-file", readyFile, "write our pid here once every interface is open");
    app.add_option("--gen-key", genKey, "create an RSA private key at PATH (if missing) and exit");
    app.add_option("--key-bits", keyBits, "size of a key made by --gen-key")->check(CLI::Range(512, 8192));
    app.add_flag("--check", check, "check the profile (and make its keys) and exit");
    app.add_flag("--die-with-parent", dieWithParent, "stop when the parent process ends");
    app.add_flag("-v,--verbose", verbose, "print every request to stderr");
    CLI11_PARSE(app, argc, argv);

    try {
        if (!genKey.empty()) {
            auto key = KeyPair::loadOrCreate(genKey, keyBits);
            std::printf("%s: %d-bit RSA key\n", genKey.c_str(), key->bits());
            return 0;
        }
        if (profilePath.empty()) throw ProfileError("--profile is required");
        Profile profile = loadProfile(profilePath, keyDir);
        loadKeys(profile);
        for (size_t i = 0; i < profile.controllers.size(); ++i)
            for (size_t idx : profile.controllers[i].ifaces)
                if (!check && idx >= ifaces.size())
                    throw ProfileError("controllers[" + std::to_string(i) + "].ifaces: no interface " +
                                       std::to_string(idx) + " (" + std::to_string(ifaces.size()) + " given)");
        Simulator sim(std::move(profile));
        if (check) {
            std::printf("profile ok: %zu controllers\n", sim.profile().controllers.size());
            return 0;
        }
        if (ifaces.empty()) throw ProfileError("--iface is required");

        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGINT);
        sigaddset(&mask, SIGHUP);
        sigprocmask(SIG_BLOCK, &mask, nullptr);
        const int sigfd = signalfd(-1, &mask, SFD_CLOEXEC);
        if (sigfd < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
        if (dieWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() == 1) return 0;
        }

        Recorder rec(recordPath);
        std::vector<Port> ports;
        for (const auto& name : ifaces) {
            Port p;
            p.name = name;
            p.pcap = openPort(name);
            p.fd = pcap_get_selectable_fd(p.pcap.get());
            if (p.fd < 0) throw std::runtime_error(name + " cannot be waited on");
            ports.push_back(std::move(p));
        }
        if (!readyFile.empty()) writeReadyFile(readyFile);
        if (verbose)
            std::fprintf(stderr, "ctrlsim: %zu controllers on %zu interfaces\n", sim.profile().controllers.size(),
                         ports.size());
        Loop loop(sim, ports, rec, sigfd, verbose);
        const int rc = loop.run();
        close(sigfd);
        return rc;
    } catch (const ProfileError& e) {
        std::fprintf(stderr, "ctrlsim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ctrlsim: %s\n", e.what());
        return 1;
    }
}
