/*
 * Answers questions about the Linux host it runs on and makes the few changes it allows. Adapters,
 * modules, packages, addresses and service states are collected through the platform layer and
 * turned into wide strings or enumerators of string blocks. A refused operation goes through one
 * helper that traces the reason, hands it to the caller and returns false. Starting iSCSI or
 * multipath runs systemctl. Setting a multipath policy follows a fixed order: check the arguments,
 * lock, read the file, edit the text in memory, then replace the file; the edit itself comes from
 * the multipath text helpers, which touch no file.
 */
#include "host/component/LinuxHostProvider.h"

#include <arpa/inet.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <sstream>

#include "host/component/MultipathConf.h"
#include "platform/Adapters.h"
#include "platform/Command.h"
#include "platform/ErrorText.h"
#include "platform/HostSystem.h"
#include "platform/Icmp.h"
#include "platform/Sync.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

namespace kto::com {

namespace pf = kto::platform;

namespace {

constexpr std::chrono::seconds kServiceTimeout{60};
constexpr std::chrono::seconds kPackageListTimeout{30};

Bstr wide(const std::string& s) { return pf::fromUtf8(s); }

// A service the provider may enable and start, and where its parts live.
struct Service {
    // The daemon name and the package name only appear in messages and trace names. The presence
    // check uses the binaries, and systemctl is given the unit.
    const char* daemon;
    // The list does not own its strings' array. The array lives as long as the constants below
    // because they are brace-initialised aggregates; a constructor taking the list would end that.
    std::initializer_list<std::string_view> binaries;
    const char* package;
    const char* unit;
};
const Service kIscsid{"iscsid", {"/usr/sbin/iscsid", "/sbin/iscsid"}, "open-iscsi", "iscsid.service"};
const Service kMultipathd{"multipathd", {"/usr/sbin/multipathd", "/sbin/multipathd"}, "multipath-tools",
                          "multipathd.service"};

// The text form of an IPv4 or IPv6 address. The buffer is sized for the longer IPv6 form and
// starts zeroed, so a failed conversion yields an empty text instead of stray bytes.
std::string addressText(const pf::UnicastAddress& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(a.family == pf::kFamilyIPv6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf);
    return buf;
}

class LinuxHostProvider final : public HostProvider {
public:
    // The host object is built from o_.root, not o.root, because o has already been moved from.
    // This relies on o_ being declared before host_.
    explicit LinuxHostProvider(LinuxProviderOptions o) : o_(std::move(o)), host_(o_.root) {}

    // Each block holds type, name and description in that order. Finding no adapter is not an
    // error: the caller gets an empty enumerator.
    bool hbas(std::unique_ptr<BlockEnumerator>& out, Bstr&) override {
        Blocks blocks;
        for (const pf::HostBusAdapter& a : host_.hostBusAdapters())
            blocks.emplace_back(std::vector<Bstr>{wide(a.type), wide(a.name), wide(a.description)});
        out = makeBlockEnumerator(std::move(blocks));
        return true;
    }

    bool adminRights(Bstr& error) override {
        if (host_.administrator()) return true;
        return refuse(error, "LinuxHostProvider::adminRights",
                      "this process has no administrator rights (it runs as a user other than root, "
                      "without CAP_SYS_ADMIN)");
    }

    // Lists the installed packages as name, version, summary and install date. Each line of
    // dpkg-query output is split at its tabs and only fully installed packages are kept.
    bool hotFixes(std::unique_ptr<BlockEnumerator>& out, Bstr& error) override {
        const std::string program = host_.findExecutable({"/usr/bin/dpkg-query", "/bin/dpkg-query"});
        if (program.empty())
            return refuse(error, "LinuxHostProvider::hotFixes", "dpkg-query is not installed, so the installed "
                                                                "packages cannot be listed");
        pf::CommandRequest req;
        req.program = program;
        // The doubled backslashes leave \t and \n for dpkg-query itself to expand. The five fields
        // arrive as f[0] to f[4], and the parsing below depends on this order.
        req.args = {"-W", "--showformat=${Package}\\t${Version}\\t${binary:Summary}\\t${db:Status-Abbrev}\\t"
                          "${binary:Package}\\n"};
        req.timeout = kPackageListTimeout;
        req.outputCap = 16 << 20;
        const pf::CommandResult r = pf::commands().run(req);
        if (!r.succeeded()) return refuse(error, "LinuxHostProvider::hotFixes", pf::describeFailure(req, r));
        Blocks blocks;
        size_t unreadable = 0;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
            // A tab inside a summary would give six parts and an empty line gives none, so
            // anything but five is counted as unreadable rather than read with shifted columns.
            if (f.size() != 5 || f[0].empty()) {
                ++unreadable;
                continue;
            }
            // The abbreviation may carry a trailing space, so only its start is compared. A
            // removed package whose configuration files remain shows "rc" and is left out.
            if (!f[3].starts_with("ii")) continue;  // known, but not installed
            blocks.emplace_back(std::vector<Bstr>{wide(f[0]), wide(f[1]), wide(f[2]), wide(installDate(f[4], f[0]))});
        }
        // Fails only when nothing usable was read and some line was unreadable. If at least one
        // package was read, bad lines cost no more than the trace entry below; output without any
        // lines still succeeds with an empty list.
        if (blocks.empty() && unreadable > 0)
            return refuse(error, "LinuxHostProvider::hotFixes",
                          pf::describeCommand(req) + " printed no package list (" + std::to_string(unreadable) +
                              " unreadable lines)");
        if (unreadable > 0)
            KTO_TRACE(1, "LinuxHostProvider::hotFixes", L"Skipped %d unreadable lines of dpkg-query",
                      static_cast<int>(unreadable));
        out = makeBlockEnumerator(std::move(blocks));
        return true;
    }

    // There is no error to return here, so an id without a case gives a null string.
    void text(DispId id, Bstr& out) override {
        switch (id) {
            case op::hostName: out = wide(host_.hostName()); return;
            case op::domain: out = wide(host_.domainName()); return;
            // Best-practice and hot-fix documents name the operating system and
            // its version by exactly these two os-release fields.
            case op::osName: out = wide(osRelease().name); return;
            case op::osVersion: out = wide(osRelease().versionId); return;
            case op::servicePack: out = wide(host_.kernelRelease()); return;
            // Linux keeps no mark of a server or workstation installation that
            // could be read; a host that attaches storage arrays is a server.
            case op::productType: out = L"Server"; return;
            case op::architecture: out = wide(pf::processorArchitectureName(host_.machine())); return;
            case op::ipv4Addresses: out = wide(addresses(pf::kFamilyIPv4)); return;
            case op::ipv6Addresses: out = wide(addresses(pf::kFamilyIPv6)); return;
            default: out.reset();
        }
    }

    bool iscsiRunning(Bstr& error) override {
        std::string why;
        if (host_.daemonRunning("/run/iscsid.pid", "iscsid", why)) return true;
        return refuse(error, "LinuxHostProvider::iscsiRunning", why);
    }

    // Looks only for the program on disk, not for a running daemon; installMpio is what enables
    // and starts it.
    bool mpioInstalled(Bstr& error) override {
        if (!host_.findExecutable(kMultipathd.binaries).empty()) return true;
        return refuse(error, "LinuxHostProvider::mpioInstalled",
                      "multipathd is not installed (the multipath-tools package provides it)");
    }

    bool installIscsi(Bstr& error) override { return enableAndStart(kIscsid, error); }
    bool installMpio(Bstr& error) override { return enableAndStart(kMultipathd, error); }

    // Sets the path grouping policy for one storage product in multipath.conf. Target and policy
    // are checked before the lock is taken, so bad arguments never touch the file or wait for
    // another run.
    bool configureMpio(const Bstr& target, int32_t policy, Bstr& error) override {
        const char* fn = "LinuxHostProvider::configureMpio";
        MultipathTarget t;
        if (std::string why = parseMultipathTarget(textOf(target), t); !why.empty())
            return refuse(error, fn, "multipath is not configured: " + why);
        // The null result must be caught here, because setDevicePolicy joins the name into a
        // string.
        const char* policyName = groupingPolicyName(policy);
        if (!policyName)
            return refuse(error, fn, "multipath policy " + std::to_string(policy) +
                                         " is not one of 0 (failover), 1 (multibus), 2 (group_by_prio)");
        // Held from the read to the rename, so two changes never lose one.
        const std::string file = host_.below(o_.multipathConf);
        // Splits the path into lock name and folder: "/etc/multipath.conf" gives "multipath.conf"
        // in "/etc". A file directly under the root has its slash at 0, where the folder part
        // would come out empty, hence the "/" below.
        const size_t slash = file.rfind('/');
        // Declared before the lock so that it is destroyed after it: locals go in reverse order,
        // and the lock refers to this mutex until the method returns.
        std::unique_ptr<pf::NamedMutex> mutex;
        std::optional<pf::MutexLock> lock;
        const int opened = pf::sync().openMutex(file.substr(slash + 1), slash == 0 ? "/" : file.substr(0, slash), mutex);
        if (opened != 0 && opened != ENOENT)  // without its folder the write says what is wrong
            return refuse(error, fn, o_.multipathConf + ".lock cannot be created: " + pf::toUtf8(pf::errnoText(opened)));
        if (mutex) {
            lock.emplace(*mutex, o_.multipathLockWait);
            if (!lock->owns())
                return refuse(error, fn,
                              lock->result() == pf::WaitResult::TimedOut
                                  ? o_.multipathConf + " is being changed by another run (it holds " +
                                        o_.multipathConf + ".lock)"
                                  : o_.multipathConf + ".lock cannot be locked: " +
                                        pf::toUtf8(pf::errnoText(lock->error())));
        }
        std::string conf;
        // A file that does not exist yet counts as empty text, from which setDevicePolicy makes a
        // new devices block. Any other read error stops here, since writing then would replace
        // content that was never seen.
        if (const int e = host_.readFile(o_.multipathConf, conf); e != 0 && e != ENOENT)
            return refuse(error, fn, o_.multipathConf + " cannot be read: " + pf::toUtf8(pf::errnoText(e)));
        std::string updated;
        // The helper returns a noun phrase that completes this sentence, such as "a block that is
        // never closed". Nothing has been written at this point.
        if (std::string why = setDevicePolicy(conf, t, policyName, updated); !why.empty())
            return refuse(error, fn, o_.multipathConf + " is left unchanged: it holds " + why);
        if (const int e = host_.writeFileAtomic(o_.multipathConf, updated))
            return refuse(error, fn, o_.multipathConf + " cannot be written: " + pf::toUtf8(pf::errnoText(e)));
        KTO_TRACE(2, fn, L"%hs: %hs %hs uses path_grouping_policy %hs", o_.multipathConf.c_str(), t.vendor.c_str(),
                  t.product.c_str(), policyName);
        return true;
    }

    bool drivers(std::unique_ptr<BlockEnumerator>& out, Bstr&) override {
        Blocks blocks;
        for (const pf::KernelModule& m : host_.kernelModules())
            blocks.emplace_back(std::vector<Bstr>{wide(m.name), wide(m.path), wide(m.version)});
        out = makeBlockEnumerator(std::move(blocks));
        return true;
    }

    bool ping(const Bstr& target, Bstr& out) override { return echo(Bstr(), target, out); }
    bool pingFrom(const Bstr& source, const Bstr& target, Bstr& out) override { return echo(source, target, out); }

    // Host setup needs the iSCSI initiator's tools.
    bool setupSupported() override {
        return !host_.findExecutable({"/usr/sbin/iscsiadm", "/sbin/iscsiadm"}).empty();
    }

private:
    // Returns false in every case, so a caller can trace, fill the error and leave with a single
    // return statement.
    static bool refuse(Bstr& error, const char* fn, const std::string& why) {
        KTO_TRACE(1, fn, L"%hs", why.c_str());
        error = wide(why);
        return false;
    }

    // A read failure is only traced, because text() cannot report it; the caller then gets the
    // fields as they stand in r.
    pf::OsRelease osRelease() const {
        pf::OsRelease r;
        if (const int e = host_.osRelease(r))
            KTO_TRACE(1, "LinuxHostProvider::osRelease", L"/etc/os-release cannot be read: %s",
                      pf::errnoText(e).c_str());
        return r;
    }

    // The unicast addresses of every adapter but loopback ones, comma separated.
    std::string addresses(int32_t family) const {
        // The separator is added only once something is in the list, so two matches give "a, b"
        // and none gives an empty text.
        std::string out;
        for (const pf::AdapterInfo& a : pf::makeAdapters()->list().adapters) {
            if (a.loopback) continue;
            for (const pf::UnicastAddress& u : a.unicast)
                if (u.family == family) out += (out.empty() ? "" : ", ") + addressText(u);
        }
        return out;
    }

    // The daemon's package must be there and systemd must be the service
    // manager; the provider never installs packages itself.
    bool enableAndStart(const Service& s, Bstr& error) {
        // Checks run from the most basic need upwards (program, systemd, systemctl), so the
        // message names the first thing the administrator has to put right. The name is kept in a
        // local string because refuse() and the trace take a plain pointer to it.
        const std::string fn = std::string("LinuxHostProvider::start ") + s.daemon;
        if (host_.findExecutable(s.binaries).empty())
            return refuse(error, fn.c_str(),
                          std::string("the ") + s.package + " package is not installed (no " + s.daemon +
                              " program); install it with the system's package manager");
        if (!host_.systemdRunning())
            return refuse(error, fn.c_str(),
                          std::string("systemd is not running on this host, so ") + s.daemon +
                              " cannot be enabled and started here; start it with the host's own service manager");
        const std::string systemctl = host_.findExecutable({"/usr/bin/systemctl", "/bin/systemctl"});
        if (systemctl.empty()) return refuse(error, fn.c_str(), "systemctl is not installed");
        pf::CommandRequest req;
        req.program = systemctl;
        // With --now the unit is started at once as well as enabled for later boots, so one
        // command does both.
        req.args = {"enable", "--now", s.unit};
        req.timeout = kServiceTimeout;
        const pf::CommandResult r = pf::commands().run(req);
        if (!r.succeeded()) return refuse(error, fn.c_str(), pf::describeFailure(req, r));
        KTO_TRACE(2, fn.c_str(), L"%hs enabled and started", s.unit);
        return true;
    }

    // Shared by ping and pingFrom; ping passes a null source. The result text is handed out
    // whether or not the target was reachable.
    bool echo(const Bstr& source, const Bstr& target, Bstr& out) {
        pf::EchoRequest req;
        req.target = pf::toUtf8(textOf(target));
        req.source = pf::toUtf8(textOf(source));
        req.count = o_.pingCount;
        req.limit = o_.pingLimit;
        const pf::EchoResult r = pf::icmpEcho(req);
        out = wide(r.text);
        return r.reachable;
    }

    // The day the package's file list was written, where dpkg keeps one.
    std::string installDate(const std::string& archPackage, const std::string& package) const {
        // For packages that can be installed for several architectures dpkg puts the architecture
        // in the file name, as in "libc6:amd64.list"; others use the plain name. The longer name
        // is therefore tried first. A negative time means no file was found, and the date stays
        // empty.
        int64_t t = host_.modificationTime("/var/lib/dpkg/info/" + archPackage + ".list");
        if (t < 0) t = host_.modificationTime("/var/lib/dpkg/info/" + package + ".list");
        if (t < 0) return {};
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        ::gmtime_r(&tt, &tm);
        // The date takes ten characters and a terminating zero. It is formed in UTC, so it does
        // not depend on the host's time zone.
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return buf;
    }

    // Must stay ahead of host_, which is constructed from its root.
    LinuxProviderOptions o_;
    pf::LinuxHost host_;
};

}  // namespace

std::unique_ptr<HostProvider> makeLinuxHostProvider(LinuxProviderOptions options) {
    return std::make_unique<LinuxHostProvider>(std::move(options));
}

}  // namespace kto::com
