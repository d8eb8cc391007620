// The Linux host provider: on this machine against what the machine itself
// says, and over fake trees for what this machine does not have.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/component/ComError.h"
#include "host/component/Dispatch.h"
#include "host/component/HostProvider.h"
#include "host/component/LinuxHostProvider.h"
#include "host/component/MultipathConf.h"
#include "platform/Adapters.h"
#include "platform/Command.h"
#include "platform/HostSystem.h"
#include "platform/Platform.h"
#include "platform/Sync.h"
#include "platform/Sync.h"
#include "platform/Utf8.h"

namespace kto::com {
namespace {

namespace fs = std::filesystem;
namespace pf = kto::platform;
using pf::RecordingCommandRunner;

// A directory of its own for a fake file tree, removed with the object. The process id keeps test
// processes running at the same time apart, and the object's address keeps two roots alive in one
// test apart. A Provider built on the path needs the TempRoot to outlive its calls.
struct TempRoot {
    fs::path path = fs::temp_directory_path() /
                    ("kto-host-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    TempRoot() { fs::create_directories(path); }
    ~TempRoot() { fs::remove_all(path); }
    void write(const std::string& rel, const std::string& text, bool executable = false) const {
        // The callers write absolute paths as the provider knows them, and the leading slash has
        // to go: joining a path with "/etc/x" drops the left side and would give the machine's
        // real /etc/x. read and exists cut it for the same reason.
        const fs::path p = path / rel.substr(1);
        fs::create_directories(p.parent_path());
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the permissions change or the provider reads it.
        std::ofstream(p) << text;
        if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    }
    // A missing file reads as an empty text, so a comparison with expected content fails instead
    // of throwing.
    std::string read(const std::string& rel) const {
        std::ifstream in(path / rel.substr(1));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& rel) const { return fs::exists(path / rel.substr(1)); }
};

std::string narrow(const Bstr& s) { return pf::toUtf8(textOf(s)); }

// Drives the provider through its dispatch object, by method id and variants, so the tests also
// cover the argument order and the writing back of results. An empty root means this machine
// itself; lockWait limits how long a multipath change waits for its lock.
struct Provider {
    explicit Provider(std::string root = {}, std::chrono::milliseconds lockWait = std::chrono::milliseconds(10000)) {
        LinuxProviderOptions o;
        o.root = std::move(root);
        o.multipathLockWait = lockWait;
        obj = makeHostProviderObject(makeLinuxHostProvider(o));
    }
    std::string text(DispId id) {
        Bstr s = L"";
        invokeMethod(*obj, id, {Variant::stringRef(s)});
        return narrow(s);
    }
    // The text starts empty on each call and replaces the caller's, so an error left by an earlier
    // call cannot pass for one of this call.
    bool flag(DispId id, std::string& error) {
        Bstr e = L"";
        const bool r = invokeFlag(*obj, id, {Variant::stringRef(e)});
        error = narrow(e);
        return r;
    }
    std::vector<std::vector<std::string>> blocks(DispId id) {
        std::unique_ptr<BlockEnumerator> en;
        Bstr e = L"";
        // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a
        // value. After a failed call the test goes on, which is why the loop below checks en
        // before using it.
        EXPECT_TRUE(invokeFlag(*obj, id, {Variant::enumeratorRef(en), Variant::stringRef(e)})) << narrow(e);
        std::vector<std::vector<std::string>> out;
        std::unique_ptr<StringBlock> item;
        // Ends at the first answer other than hr::ok, so the end of the list and a failure in the
        // middle both stop it.
        while (en && en->next(item) == hr::ok) {
            std::vector<std::string> row;
            for (size_t i = 0; i < item->size(); ++i) row.push_back(narrow(item->at(i)));
            out.push_back(row);
        }
        return out;
    }
    // The target is one text: the vendor id padded with spaces to 8 characters, then the product
    // id. "KTO     Volume" has three letters and five spaces before the product.
    bool configure(const std::wstring& target, int32_t policy, std::string& error) {
        Bstr e = L"";
        const bool r = invokeFlag(*obj, op::configureMpio, {Variant::string(target), Variant::int32(policy),
                                                             Variant::stringRef(e)});
        error = narrow(e);
        return r;
    }
    DispatchRef obj;
};

std::string osReleaseField(const std::string& key) {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) {
            std::string v = line.substr(key.size() + 1);
            // Takes off one outer pair of quotes and leaves backslash escapes inside as they are.
            // A missing key gives an empty text.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
            return v;
        }
    return {};
}

TEST(LinuxProviderHere, HostFactsAreThisMachines) {
    Provider p;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    struct utsname u {};
    ::uname(&u);
    EXPECT_EQ(p.text(op::hostName), host);
    EXPECT_EQ(p.text(op::osName), osReleaseField("NAME"));
    EXPECT_EQ(p.text(op::osVersion), osReleaseField("VERSION_ID"));
    // The service pack of a Linux host is its kernel release.
    EXPECT_EQ(p.text(op::servicePack), u.release);
    EXPECT_EQ(p.text(op::productType), "Server");
    EXPECT_EQ(p.text(op::architecture), pf::processorArchitectureName(u.machine));
    std::string error;
    // Admin rights go by the effective user, so the test holds both as root and as an ordinary
    // user.
    EXPECT_EQ(p.flag(op::adminRights, error), ::geteuid() == 0) << error;
}

TEST(LinuxProviderHere, AddressesHoldWhatTheAdapterLayerReports) {
    Provider p;
    const std::string v4 = p.text(op::ipv4Addresses), v6 = p.text(op::ipv6Addresses);
    for (const pf::AdapterInfo& a : pf::makeAdapters()->list().adapters) {
        if (a.loopback) continue;
        for (const pf::UnicastAddress& u : a.unicast) {
            char buf[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(u.family == pf::kFamilyIPv6 ? AF_INET6 : AF_INET, u.bytes.data(), buf, sizeof buf);
            EXPECT_NE((u.family == pf::kFamilyIPv6 ? v6 : v4).find(buf), std::string::npos) << buf;
        }
    }
    EXPECT_EQ(v4.find("127.0.0.1"), std::string::npos);
}

// Compares sets, as the order is not the point here. The expected names come from the source the
// provider prefers: /proc/modules if it can be read, else the directories of /sys/module.
TEST(LinuxProviderHere, DriversAreTheKernelsModules) {
    Provider p;
    std::set<std::string> want;
    std::ifstream modules("/proc/modules");
    if (modules) {
        for (std::string line; std::getline(modules, line);) want.insert(line.substr(0, line.find(' ')));
    } else {
        for (const auto& e : fs::directory_iterator("/sys/module")) want.insert(e.path().filename().string());
    }
    std::set<std::string> got;
    for (const auto& b : p.blocks(op::drivers)) {
        ASSERT_EQ(b.size(), 3u);
        got.insert(b[0]);
        // A module without a version file leaves v empty, and the provider has to report an empty
        // version for it.
        std::ifstream version("/sys/module/" + b[0] + "/version");
        std::string v;
        std::getline(version, v);
        EXPECT_EQ(b[2], v) << b[0];
    }
    EXPECT_EQ(got, want);
}

TEST(LinuxProviderHere, ServicesAnswerForThisMachine) {
    Provider p;
    std::string error;
    // Has to come before the first install call: with systemd running, that call would enable and
    // start real services on the machine that runs the tests.
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here: installing would start services";
    // No systemd here: installing answers false at once and says why.
    const bool iscsid = fs::exists("/usr/sbin/iscsid") || fs::exists("/sbin/iscsid");
    EXPECT_FALSE(p.flag(op::installIscsi, error));
    // The package is checked ahead of systemd, so a host that lacks both is told about the package
    // first.
    EXPECT_EQ(error, iscsid ? "systemd is not running on this host, so iscsid cannot be enabled and started here; "
                              "start it with the host's own service manager"
                            : "the open-iscsi package is not installed (no iscsid program); install it with the "
                              "system's package manager");
    const bool multipathd = fs::exists("/usr/sbin/multipathd") || fs::exists("/sbin/multipathd");
    EXPECT_EQ(p.flag(op::mpioInstalled, error), multipathd);
    EXPECT_FALSE(p.flag(op::installMpio, error));
    EXPECT_NE(error.find(multipathd ? "systemd is not running" : "multipath-tools package is not installed"),
              std::string::npos)
        << error;
    const bool running = p.flag(op::iscsiRunning, error);
    EXPECT_EQ(running, fs::exists("/run/iscsid.pid")) << error;
    if (!running) {
        EXPECT_NE(error.find("iscsid is not running"), std::string::npos) << error;
    }
}

TEST(LinuxProviderHere, HotFixesAreTheInstalledPackages) {
    if (!fs::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "no dpkg-query on this machine";
    Provider p;
    bool sawDpkg = false;
    for (const auto& b : p.blocks(op::hotFixes)) {
        ASSERT_EQ(b.size(), 4u);
        EXPECT_FALSE(b[0].empty());
        // The first field is the package name. dpkg-query itself comes from the package dpkg, so a
        // machine that has the program has to list that package, which gives the test one entry to
        // rely on.
        if (b[0] == "dpkg") {
            sawDpkg = true;
            EXPECT_FALSE(b[1].empty());
            EXPECT_EQ(b[3].size(), 10u) << b[3];  // YYYY-MM-DD
        }
    }
    EXPECT_TRUE(sawDpkg);
}

TEST(LinuxProviderHere, LoopbackAnswersEchoAndNamesAreNotResolved) {
    Provider p;
    struct Case {
        std::wstring source, target;
        bool reachable;
        std::string text;
    };
    // Numeric addresses are answered, names are refused without a lookup, even localhost. The
    // expected texts are beginnings, since what follows "Reply from" differs from run to run. In
    // the last row both addresses are numeric, but their families differ.
    const Case cases[] = {
        {L"", L"127.0.0.1", true, "Reply from 127.0.0.1: "},
        {L"127.0.0.1", L"127.0.0.1", true, "Reply from 127.0.0.1: "},
        {L"", L"::1", true, "Reply from ::1: "},
        {L"", L"localhost", false, "\"localhost\" is not a numeric IPv4 or IPv6 address"},
        {L"", L"", false, "\"\" is not a numeric IPv4 or IPv6 address"},
        {L"::1", L"127.0.0.1", false, "source \"::1\" is not a numeric address of the target's family"},
    };
    for (const Case& c : cases) {
        Bstr out = L"";
        // No source selects the method without one; the tables' empty source is not passed on as
        // an argument.
        const bool r = c.source.empty()
                           ? invokeFlag(*p.obj, op::ping, {Variant::string(c.target), Variant::stringRef(out)})
                           : invokeFlag(*p.obj, op::pingFrom,
                                        {Variant::string(c.source), Variant::string(c.target), Variant::stringRef(out)});
        if (c.target == L"::1" && !r && narrow(out).find("cannot") != std::string::npos) continue;  // no IPv6 here
        EXPECT_EQ(r, c.reachable) << narrow(out);
        EXPECT_TRUE(narrow(out).starts_with(c.text)) << narrow(out);
    }
}

TEST(LinuxProviderFakeTree, HostBusAdaptersFromSysfs) {
    TempRoot root;
    root.write("/sys/class/fc_host/host2/port_name", "0x21000024ff7f0a01\n");
    root.write("/sys/class/scsi_host/host2/model_name", "QLE2692\n");
    root.write("/sys/class/fc_host/host12/port_name", "0x21000024ff7f0a02\n");  // no model: described by host
    root.write("/sys/class/iscsi_host/host3/initiatorname", "iqn.1993-08.org.debian:01:abc\n");
    // The file itself does not matter: writing it creates the directory host10, and a host counts
    // by its directory. With no address file, the host's name has to serve as its id.
    root.write("/sys/class/sas_host/host10/.keep", "");
    root.write("/sys/class/sas_host/host4/.keep", "");
    root.write("/sys/class/scsi_host/host4/host_sas_address", "0x500605b0000272b0\n");
    root.write("/sys/class/scsi_host/host4/board_name", "SAS9300-8e\n");
    Provider p(root.path.string());
    // Groups come as FC, ISCSI, SAS, and within a group hosts go by number: host2 before host12
    // and host4 before host10, where a plain text sort would turn both pairs round. The
    // description is model_name, else board_name, else a text made from the host's name.
    const std::vector<std::vector<std::string>> want = {
        {"FC", "0x21000024ff7f0a01", "QLE2692"},
        {"FC", "0x21000024ff7f0a02", "Fibre Channel host host12"},
        {"ISCSI", "iqn.1993-08.org.debian:01:abc", "iSCSI host host3"},
        {"SAS", "0x500605b0000272b0", "SAS9300-8e"},
        {"SAS", "host10", "SAS host host10"},
    };
    EXPECT_EQ(p.blocks(op::hbas), want);
    TempRoot empty;
    // Absent class directories mean no adapters, not a failure: blocks also expects the call
    // itself to succeed.
    EXPECT_TRUE(Provider(empty.path.string()).blocks(op::hbas).empty());
}

TEST(LinuxProviderFakeTree, ReleaseDomainDriversAndDaemons) {
    TempRoot root;
    // Covers both kinds of quotes, a comment line and an escaped quote inside a value, which has
    // to come out unescaped.
    root.write("/etc/os-release", "# comment\nNAME=\"Fake \\\"OS\\\"\"\nVERSION_ID='7.1'\nID=fake\n");
    // The first name on the search line is taken as the domain.
    root.write("/etc/resolv.conf", "nameserver 192.0.2.53\nsearch corp.example lab.example\n");
    struct utsname u {};
    ::uname(&u);
    // The kernel release comes from the running machine even under a fake root, so the fake
    // modules directory has to carry this machine's release for modules.dep to be found.
    const std::string release = u.release;
    root.write("/proc/modules", "qla2xxx 1000 0 - Live 0x0\nmpt3sas 2000 1 - Live 0x0\n");
    root.write("/sys/module/mpt3sas/version", "43.100.00.00\n");
    root.write("/lib/modules/" + release + "/modules.dep",
               "kernel/drivers/scsi/qla2xxx/qla2xxx.ko.xz: kernel/drivers/scsi/scsi_transport_fc.ko.xz\n"
               "kernel/drivers/scsi/mpt3sas/mpt3sas.ko.xz:\n");
    // Running takes two facts: a process id in the pid file and a process of that number whose
    // comm is iscsid. The checks further down break one of them at a time.
    root.write("/run/iscsid.pid", "4242\n");
    root.write("/proc/4242/comm", "iscsid\n");
    Provider p(root.path.string());
    EXPECT_EQ(p.text(op::osName), "Fake \"OS\"");
    EXPECT_EQ(p.text(op::osVersion), "7.1");
    EXPECT_EQ(p.text(op::domain), "corp.example");
    const std::vector<std::vector<std::string>> drivers = {
        {"qla2xxx", "/lib/modules/" + release + "/kernel/drivers/scsi/qla2xxx/qla2xxx.ko.xz", ""},
        {"mpt3sas", "/lib/modules/" + release + "/kernel/drivers/scsi/mpt3sas/mpt3sas.ko.xz", "43.100.00.00"},
    };
    EXPECT_EQ(p.blocks(op::drivers), drivers);
    std::string error;
    EXPECT_TRUE(p.flag(op::iscsiRunning, error)) << error;

    // Without /proc/modules: the built-in modules with their versions.
    fs::remove(root.path / "proc/modules");
    root.write("/sys/module/zz_builtin/parameters/x", "1");
    // qla2xxx was known through /proc/modules alone and drops out. The names now come from
    // /sys/module, and the path stays empty even for mpt3sas, which modules.dep still lists.
    EXPECT_EQ(p.blocks(op::drivers), (std::vector<std::vector<std::string>>{{"mpt3sas", "", "43.100.00.00"},
                                                                            {"zz_builtin", "", ""}}));
    // A stale pid file.
    root.write("/proc/4242/comm", "bash\n");
    EXPECT_FALSE(p.flag(op::iscsiRunning, error));
    EXPECT_EQ(error, "iscsid is not running (process 4242 of /run/iscsid.pid is gone)");
    root.write("/run/iscsid.pid", "not a pid\n");
    EXPECT_FALSE(p.flag(op::iscsiRunning, error));
    EXPECT_EQ(error, "iscsid is not running (/run/iscsid.pid holds no process id)");
    // No os-release at all: empty texts, never a failure.
    fs::remove(root.path / "etc/os-release");
    EXPECT_EQ(p.text(op::osName), "");
}

TEST(LinuxProviderFakeTree, ServicesStartThroughSystemctlOnly) {
    // The exact command expected, compared argument by argument. Its path has no fake root in
    // front, although the provider looks for the program below that root.
    const std::vector<std::string> enableIscsid = {"/usr/bin/systemctl", "enable", "--now", "iscsid.service"};
    pf::CommandResult hung;
    hung.started = true;
    hung.timedOut = true;
    pf::CommandResult missing;
    missing.error = "No such file or directory";
    struct Case {
        const char* name;
        // What the fake host has: the systemd runtime directory, the iscsid program and the
        // systemctl program. Each has its own error text when missing.
        bool systemd, package, systemctl;
        // Set when the command has to be run, nullopt when the provider has to give up before
        // running anything; the check on the runner's argvs holds it to that.
        std::optional<pf::CommandResult> answer;
        bool ok;
        std::string error;
    };
    // In the refused row stderr has two lines, and the error takes over only the first. The
    // hanging command started and timed out, while the one that cannot run has just an error text,
    // so the two get different messages.
    const Case cases[] = {
        {"starts", true, true, true, RecordingCommandRunner::exited(0), true, ""},
        {"no package", true, false, true, std::nullopt, false,
         "the open-iscsi package is not installed (no iscsid program); install it with the system's package manager"},
        {"no systemd", false, true, true, std::nullopt, false,
         "systemd is not running on this host, so iscsid cannot be enabled and started here; start it with the "
         "host's own service manager"},
        {"no systemctl", true, true, false, std::nullopt, false, "systemctl is not installed"},
        {"refused", true, true, true, RecordingCommandRunner::exited(1, "", "Failed to enable unit\nmore\n"), false,
         "/usr/bin/systemctl enable --now iscsid.service exited with status 1: Failed to enable unit"},
        {"hangs", true, true, true, hung, false,
         "/usr/bin/systemctl enable --now iscsid.service did not finish within 60 s"},
        {"cannot run", true, true, true, missing, false,
         "/usr/bin/systemctl enable --now iscsid.service cannot be run: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        if (c.systemd) fs::create_directories(root.path / "run/systemd/system");
        if (c.package) root.write("/usr/sbin/iscsid", "", true);
        if (c.systemctl) root.write("/usr/bin/systemctl", "", true);
        RecordingCommandRunner runner;
        // Replaces the command runner until the end of the round. Without it, the host's real
        // systemctl would be called, since the command carries no fake root. It is declared after
        // runner, so it goes out of scope first and the runner outlives its use.
        pf::ScopedBackend<pf::CommandRunner> guard(runner, &pf::setCommands);
        if (c.answer) runner.script(enableIscsid, *c.answer);
        Provider p(root.path.string());
        std::string error;
        EXPECT_EQ(p.flag(op::installIscsi, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(runner.argvs(), c.answer ? std::vector<std::vector<std::string>>{enableIscsid}
                                           : std::vector<std::vector<std::string>>{});
    }
}

TEST(LinuxProviderFakeTree, HotFixesFromDpkgQuery) {
    RecordingCommandRunner runner;
    pf::ScopedBackend<pf::CommandRunner> guard(runner, &pf::setCommands);
    TempRoot root;
    root.write("/usr/bin/dpkg-query", "", true);
    // The time of a package's .list file serves as its install date. The file is named after the
    // last column of the query, libc6:amd64, while the reported name is the first column, libc6.
    root.write("/var/lib/dpkg/info/libc6:amd64.list", "");
    ::utimes((root.path / "var/lib/dpkg/info/libc6:amd64.list").c_str(), nullptr);
    struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14
    ::utimes((root.path / "var/lib/dpkg/info/libc6:amd64.list").c_str(), times);
    struct Case {
        const char* name;
        pf::CommandResult answer;
        bool ok;
        std::vector<std::vector<std::string>> blocks;
        std::string error;
    };
    // A row has five columns separated by tabs. Of the first answer, the "ii " packages stay, the
    // removed one with "rc " is left out, and the garbage line is passed over because others could
    // be read. tzdata has no .list file and so an empty date. Output without one readable line is
    // a failure that counts the lines, since an empty list would look like a host without
    // packages.
    const Case cases[] = {
        {"packages", RecordingCommandRunner::exited(0, "libc6\t2.36-9\tGNU C Library\tii \tlibc6:amd64\n"
                                                       "gone\t1.0\tremoved\trc \tgone\n"
                                                       "garbage line\n"
                                                       "tzdata\t2024a\ttime zone data\tii \ttzdata\n"),
         true, {{"libc6", "2.36-9", "GNU C Library", "2023-11-14"}, {"tzdata", "2024a", "time zone data", ""}}, ""},
        {"garbage only", RecordingCommandRunner::exited(0, "\x01\x02 what\nis this\n"), false, {},
         "/usr/bin/dpkg-query -W --showformat=${Package}\\t${Version}\\t${binary:Summary}\\t${db:Status-Abbrev}\\t"
         "${binary:Package}\\n printed no package list (2 unreadable lines)"},
        {"fails", RecordingCommandRunner::exited(2, "", "dpkg-query: error: database locked\n"), false, {},
         "exited with status 2: dpkg-query: error: database locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers whatever command is run, so the long query need not be repeated here as a script
        // key.
        runner.setFallback(c.answer);
        Provider p(root.path.string());
        std::unique_ptr<BlockEnumerator> en;
        Bstr e = L"";
        // Called directly, because blocks treats a refusal as a test failure. The rows that
        // succeed then go through blocks, which runs the query a second time.
        EXPECT_EQ(invokeFlag(*p.obj, op::hotFixes, {Variant::enumeratorRef(en), Variant::stringRef(e)}), c.ok);
        EXPECT_NE(narrow(e).find(c.error), std::string::npos) << narrow(e);
        if (c.ok) {
            EXPECT_EQ(p.blocks(op::hotFixes), c.blocks);
        }
    }
    EXPECT_EQ(runner.argvs().front().front(), "/usr/bin/dpkg-query");
    TempRoot none;
    Provider p(none.path.string());
    std::unique_ptr<BlockEnumerator> en;
    Bstr e = L"";
    EXPECT_FALSE(invokeFlag(*p.obj, op::hotFixes, {Variant::enumeratorRef(en), Variant::stringRef(e)}));
    EXPECT_EQ(narrow(e), "dpkg-query is not installed, so the installed packages cannot be listed");
}

TEST(LinuxProviderFakeTree, ConfigureMultipathWritesOneDeviceSection) {
    TempRoot root;
    // Creates /etc in the fake tree. The provider makes the file but not its directory, and a
    // missing /etc is an error.
    root.write("/etc/.keep", "");
    Provider p(root.path.string());
    std::string error;
    ASSERT_TRUE(p.configure(L"KTO     Volume", 1, error)) << error;
    // The ids become anchored patterns, ^KTO$ and ^Volume$, so that the section applies to exactly
    // this vendor and product and not to longer names containing them. Policy 1 is multibus, 2 is
    // group_by_prio and 0 is failover.
    EXPECT_EQ(root.read("/etc/multipath.conf"),
              "devices {\n\tdevice {\n\t\tvendor \"^KTO$\"\n\t\tproduct \"^Volume$\"\n"
              "\t\tpath_grouping_policy multibus\n\t}\n}\n");
    // Again with another policy: the same section is replaced, the rest kept.
    root.write("/etc/multipath.conf",
               "defaults {\n\tuser_friendly_names yes\n}\n# ours below\ndevices {\n\tdevice {\n\t\tvendor \"OTHER\"\n"
               "\t\tproduct \"Disk\"\n\t}\n\tdevice {\n\t\tvendor \"^KTO$\"\n\t\tproduct \"^Volume$\"\n"
               "\t\tpath_grouping_policy multibus\n\t}\n}\n");
    ASSERT_TRUE(p.configure(L"KTO     Volume", 2, error)) << error;
    EXPECT_EQ(root.read("/etc/multipath.conf"),
              "defaults {\n\tuser_friendly_names yes\n}\n# ours below\ndevices {\n\tdevice {\n\t\tvendor \"OTHER\"\n"
              "\t\tproduct \"Disk\"\n\t}\n\tdevice {\n\t\tvendor \"^KTO$\"\n\t\tproduct \"^Volume$\"\n"
              "\t\tpath_grouping_policy group_by_prio\n\t}\n}\n");
    // A new product joins the devices block; regex characters are escaped.
    ASSERT_TRUE(p.configure(L"KTO     Vol.2+", 0, error)) << error;
    const std::string conf = root.read("/etc/multipath.conf");
    EXPECT_NE(conf.find("\t\tproduct \"^Vol\\.2\\+$\"\n\t\tpath_grouping_policy failover\n\t}\n}\n"),
              std::string::npos)
        << conf;
    // One brace each for defaults and devices and three for the device sections. A sixth would
    // mean that a section was added where one should have been replaced or joined.
    EXPECT_EQ(std::count(conf.begin(), conf.end(), '{'), 5);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path / "etc")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // No temporary left; the lock stays beside the file, as the document's does.
    EXPECT_EQ(names, (std::vector<std::string>{".keep", "multipath.conf", "multipath.conf.lock"}));
}

// Changes of two writers at once both arrive: each holds the lock beside the
// file from its read to its rename; one that cannot get it writes nothing.
TEST(LinuxProviderFakeTree, ConcurrentMultipathChangesAreNeverLost) {
    TempRoot root;
    root.write("/etc/.keep", "");
    constexpr int kEach = 8;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            Provider p(root.path.string());
            for (int i = 0; i < kEach; ++i) {
                std::string error;
                const std::wstring product = L"KTO     W" + std::to_wstring(w) + L"n" + std::to_wstring(i);
                EXPECT_TRUE(p.configure(product, 1, error)) << error;
            }
        });
    }
    for (auto& t : writers) t.join();
    const std::string conf = root.read("/etc/multipath.conf");
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < kEach; ++i)
            EXPECT_NE(conf.find("product \"^W" + std::to_string(w) + "n" + std::to_string(i) + "$\""), std::string::npos)
                << "W" << w << "n" << i << " lost:\n" << conf;

    // The lock held elsewhere: the change waits its limit, then writes nothing.
    std::unique_ptr<pf::NamedMutex> held;
    // The same name and directory as the provider's lock, so this test plays the other run. The
    // lock is kept to the end of the test.
    ASSERT_EQ(pf::sync().openMutex("multipath.conf", (root.path / "etc").string(), held), 0);
    pf::MutexLock other(*held, std::chrono::milliseconds(1000));
    ASSERT_TRUE(other.owns());
    std::string error;
    // With the default the call would wait 10 seconds before giving up; 50 ms are enough to see
    // the refusal.
    EXPECT_FALSE(Provider(root.path.string(), std::chrono::milliseconds(50)).configure(L"KTO     Late", 1, error));
    EXPECT_EQ(error, "/etc/multipath.conf is being changed by another run (it holds /etc/multipath.conf.lock)");
    EXPECT_EQ(root.read("/etc/multipath.conf"), conf);
}

TEST(LinuxProviderFakeTree, ConfigureMultipathRefusesWhatWouldChangeTheFilesStructure) {
    TempRoot root;
    const std::string original = "devices {\n\tdevice {\n\t\tvendor \"A\"\n\t}\n}\n";
    root.write("/etc/multipath.conf", original);
    Provider p(root.path.string());
    struct Case {
        std::wstring target;
        int32_t policy;
        std::string conf;  // empty: the original
        std::string error;
    };
    // The first rows hold characters with a meaning in the file: a quote in the product, for
    // example, would end the quoted value early. Then come targets with no product after 8
    // characters or with a blank vendor, policies outside 0 to 2, and files whose own blocks or
    // quotes do not match up. Such a file is refused as a whole, since the place for the section
    // cannot be told.
    const Case cases[] = {
        {L"KTO     Vol\"ume", 1, "", "the target holds '\"', which multipath.conf reads as part of its structure"},
        {L"KTO     Vol}", 1, "", "the target holds '}'"},
        {L"KTO     Vol{", 1, "", "the target holds '{'"},
        {L"KTO     Vol\nume", 1, "", "not printable ASCII"},
        {L"KTO     Vol#x", 1, "", "the target holds '#'"},
        {L"KTO     Vol\\", 1, "", "the target holds '\\'"},
        {L"KTO     Völ", 1, "", "not printable ASCII"},
        {L"KTO", 1, "", "the vendor id in its first 8 characters and then the product id"},
        {L"        Volume", 1, "", "the vendor id in its first 8 characters"},
        {L"KTO     Volume", 3, "", "multipath policy 3 is not one of 0 (failover), 1 (multibus), 2 (group_by_prio)"},
        {L"KTO     Volume", -1, "", "multipath policy -1 is not one of"},
        {L"KTO     Volume", 1, "devices {\n\tdevice {\n", "is left unchanged: it holds a block that is never closed"},
        {L"KTO     Volume", 1, "}\n", "a closing brace without its block on line 1"},
        {L"KTO     Volume", 1, "devices {\n\tvendor \"A\n}\n", "an unterminated quoted text on line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pf::toUtf8(c.target) + " " + std::to_string(c.policy));
        const std::string before = c.conf.empty() ? original : c.conf;
        root.write("/etc/multipath.conf", before);
        std::string error;
        EXPECT_FALSE(p.configure(c.target, c.policy, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Refusing is half of the rule: the file has to keep its content to the byte, a broken
        // file included.
        EXPECT_EQ(root.read("/etc/multipath.conf"), before);
    }
    // The directory itself is missing here, so the error names the file and carries the system's
    // reason.
    TempRoot noEtc;
    std::string error;
    EXPECT_FALSE(Provider(noEtc.path.string()).configure(L"KTO     Volume", 1, error));
    EXPECT_EQ(error, "/etc/multipath.conf cannot be written: No such file or directory");
}

}  // namespace
}  // namespace kto::com

namespace kto::com {
namespace {

// setDevicePolicy works on text alone: it returns an empty string and fills out on success, and
// the target holds the plain ids while the file has their patterns. Only the braces of the
// matching device are rewritten over several lines; the other device and the closing braces stay
// as they were on the shared line.
TEST(MultipathConfText, ASectionSharingItsLinesIsReplacedAloneAndTheRestKept) {
    const MultipathTarget t{"KTO", "Volume"};
    std::string out;
    ASSERT_EQ(setDevicePolicy("devices { device { vendor \"^KTO$\" product \"^Volume$\" } device { vendor \"B\" } }\n",
                              t, "failover", out),
              "");
    EXPECT_EQ(out,
              "devices { device {\n\t\tvendor \"^KTO$\"\n\t\tproduct \"^Volume$\"\n\t\tpath_grouping_policy "
              "failover\n\t} device { vendor \"B\" } }\n");
    std::string again;
    // Setting the same policy again has to change nothing, so repeated calls cannot make the file
    // grow or drift.
    ASSERT_EQ(setDevicePolicy(out, t, "failover", again), "");
    EXPECT_EQ(again, out);
}

}  // namespace
}  // namespace kto::com
