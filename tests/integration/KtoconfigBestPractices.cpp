// `ktoconfig bp` on the example best-practice document, as an administrator
// runs it on this machine: a check whose exit status is the compliance
// verdict and that writes its results back only with --save, a dry run
// that changes nothing, an apply of one numbered best practice inside a
// private network namespace (so the machine's own settings stay as they are),
// and the refusal without administrator rights.
#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/bestpractices/DocumentFiles.h"
#include "platform/Command.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kKtoconfig = KTO_KTOCONFIG_PATH;
const std::string kExample = std::string(KTO_TEST_SOURCE_DIR) + "/bestpractices/examples/linux-iscsi-host.xml";

// A file that cannot be opened gives an empty string, not an error. Before and after comparisons
// of a file that does not exist on this machine, such as iscsid.conf, therefore compare empty with
// empty and still hold.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class KtoconfigBestPractices : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "bp check and apply need administrator rights (run as root)";
        dir = kto::test::trustedScratch() / ("kto-bp-cli-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "registry");
        fs::create_directories(dir / "data");
        document = dir / "linux-iscsi-host.xml";
        fs::copy_file(kExample, document);
        fs::permissions(document, fs::perms(0644));
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    // ktoconfig with a private settings tree and trace folder; `prefix`
    // runs before it (a namespace or another user).
    kto::platform::CommandResult run(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
        kto::platform::CommandRequest r;
        r.program = "/usr/bin/env";
        r.args = {"KTO_REGISTRY_ROOT=" + (dir / "registry").string(), "XDG_DATA_HOME=" + (dir / "data").string()};
        r.args.insert(r.args.end(), prefix.begin(), prefix.end());
        r.args.push_back(kKtoconfig);
        r.args.insert(r.args.end(), args.begin(), args.end());
        r.timeout = std::chrono::seconds(60);
        return kto::platform::commands().run(r);
    }
    // bp check --json; its exit status is the summary's verdict.
    json check() {
        const auto r = run({"bp", "check", "--document", document.string(), "--json"});
        const json doc = json::parse(r.out, nullptr, false);
        EXPECT_EQ(r.exitStatus, verdict(doc)) << r.out << r.err;
        return doc;
    }
    static int verdict(const json& doc) {
        const json& s = doc.at("summary");
        return s.at("needsChangeCount") > 0 ? 1 : s.at("notMeasuredCount") > 0 ? 3 : 0;
    }
    int numberOf(const json& doc, const std::string& caption) {
        for (const json& row : doc.at("entries"))
            if (row.value("caption", "") == caption) return row.value("number", 0);
        return 0;
    }
    fs::path dir, document;
};

TEST_F(KtoconfigBestPractices, CheckShowsThisMachineAndRecordsIt) {
    const std::string keepalive = slurp("/proc/sys/net/ipv4/tcp_keepalive_time");
    // stol stops at the newline that ends the /proc value.
    const long seconds = std::stol(keepalive);
    const std::string before = slurp(document);
    const json doc = check();
    EXPECT_EQ(slurp(document), before);  // a check alone leaves the document as it is
    EXPECT_EQ(doc["document"], document.string());
    EXPECT_GE(doc["entries"].size(), 5u);
    EXPECT_GT(numberOf(doc, "TCP keepalive probes"), 0);

    const auto r = run({"bp", "check", "--save", "--document", document.string()});
    ASSERT_EQ(r.exitStatus, verdict(doc)) << r.out << r.err;
    EXPECT_NE(r.out.find("; recorded in " + document.string()), std::string::npos) << r.out;
    std::istringstream table(r.out);
    std::string line, row;
    while (std::getline(table, line))
        if (line.find("TCP keepalive time") != std::string::npos) row = line;
    ASSERT_FALSE(row.empty()) << r.out;
    // The spaces on both sides force a whole-number match: 720 would not be found in a row showing
    // 7200.
    EXPECT_NE(row.find(" " + std::to_string(seconds) + " "), std::string::npos) << row;
    // The accepted range is 60 to 600 with both ends included, so 300 expects "no" and 7200
    // expects "yes".
    EXPECT_NE(row.find(seconds >= 60 && seconds <= 600 ? " no" : " yes"), std::string::npos) << row;

    const std::string saved = slurp(document);
    EXPECT_TRUE(saved.starts_with("<?xml version=\"1.0\"?>\n<host>\n")) << saved.substr(0, 80);
    EXPECT_NE(saved.find("<lastruntime>"), std::string::npos);
    EXPECT_NE(saved.find("<originalvalue>" + std::to_string(seconds) + "</originalvalue>"), std::string::npos);
    EXPECT_EQ(fs::status(document).permissions(), fs::perms(0644));
}

TEST_F(KtoconfigBestPractices, DryRunChangesNothing) {
    const std::string before = slurp(document);
    const std::string keepalive = slurp("/proc/sys/net/ipv4/tcp_keepalive_time");
    const std::string iscsid = slurp("/etc/iscsi/iscsid.conf");
    const auto r = run({"bp", "apply", "--dry-run", "--document", document.string()});
    // A dry run ends with 0 even when changes are due, unlike check, which ends with 1 then.
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(slurp(document), before);
    EXPECT_EQ(slurp("/proc/sys/net/ipv4/tcp_keepalive_time"), keepalive);
    EXPECT_EQ(slurp("/etc/iscsi/iscsid.conf"), iscsid);
    size_t entries = 0;
    // The iterator does not descend into subfolders, so only a new entry directly beside the
    // document would raise the count.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 3u);  // the document, the settings tree and the trace folder: no lock, no copy
    const long seconds = std::stol(keepalive);
    // The proposed command is expected only when this machine's value is out of range; at 300, for
    // instance, there is nothing to look for.
    if (seconds < 60 || seconds > 600) {
        EXPECT_NE(r.out.find("/usr/sbin/sysctl -w net.ipv4.tcp_keepalive_time=300"), std::string::npos) << r.out;
    }
}

TEST_F(KtoconfigBestPractices, ApplyOnlyTheNumberedOne) {
    const int n = numberOf(check(), "TCP keepalive time");
    ASSERT_GT(n, 0);
    const std::string given = slurp(document);
    const std::string hostKeepalive = slurp("/proc/sys/net/ipv4/tcp_keepalive_time");
    const std::string iscsid = slurp("/etc/iscsi/iscsid.conf");
    // A fresh network namespace has its own TCP settings, at the kernel's
    // defaults (7200 s, out of range): the change lands there alone.
    kto::platform::CommandRequest probe;
    probe.program = "/usr/bin/unshare";
    probe.args = {"-n", "/usr/bin/true"};
    if (!kto::platform::commands().run(probe).succeeded()) GTEST_SKIP() << "cannot make a network namespace here";
    const std::string script = "\"$@\" && echo keepalive=$(cat /proc/sys/net/ipv4/tcp_keepalive_intvl)/"
                               "$(cat /proc/sys/net/ipv4/tcp_keepalive_time)";
    const auto r = run({"bp", "apply", "--only", std::to_string(n), "--document", document.string()},
                       {"/usr/bin/unshare", "-n", "/bin/sh", "-c", script, "sh"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("applied: /usr/sbin/sysctl -w net.ipv4.tcp_keepalive_time=300"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("keepalive=75/300"), std::string::npos) << r.out;  // the interval stays as it was
    EXPECT_EQ(slurp("/proc/sys/net/ipv4/tcp_keepalive_time"), hostKeepalive);
    EXPECT_EQ(slurp("/etc/iscsi/iscsid.conf"), iscsid);
    // The same in JSON, in another fresh namespace: the value before and after.
    const auto j = run({"bp", "apply", "--only", std::to_string(n), "--document", document.string(), "--json"},
                       {"/usr/bin/unshare", "-n"});
    ASSERT_EQ(j.exitStatus, 0) << j.out << j.err;
    const json applied = json::parse(j.out, nullptr, false);
    EXPECT_EQ(applied["changed"], true) << j.out;
    EXPECT_EQ(applied["dryRun"], false) << j.out;
    ASSERT_EQ(applied["entries"].size(), 1u) << j.out;
    EXPECT_EQ(applied["entries"][0]["before"], "7200") << j.out;
    EXPECT_EQ(applied["entries"][0]["current"], "300") << j.out;
    EXPECT_EQ(applied["entries"][0]["changed"], true) << j.out;
    EXPECT_EQ(slurp("/proc/sys/net/ipv4/tcp_keepalive_time"), hostKeepalive);
    // A document handed out to many hosts stays as it was given: no results,
    // no lock file beside it.
    EXPECT_EQ(slurp(document), given);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 3u);  // the document, the settings tree and the trace folder
    // --save records the analysis that decided the change.
    const auto saved = run({"bp", "apply", "--save", "--only", std::to_string(n), "--document", document.string()},
                           {"/usr/bin/unshare", "-n"});
    ASSERT_EQ(saved.exitStatus, 0) << saved.out << saved.err;
    EXPECT_NE(slurp(document).find("<originalvalue>7200</originalvalue>"), std::string::npos);
    EXPECT_EQ(slurp("/proc/sys/net/ipv4/tcp_keepalive_time"), hostKeepalive);

    const auto bad = run({"bp", "apply", "--only", "99", "--document", document.string()});
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_NE(bad.err.find("no best practice number 99"), std::string::npos) << bad.err;
}

TEST_F(KtoconfigBestPractices, ListsAndTheRefusalWithoutRights) {
    auto r = run({"bp", "drivers", "--document", document.string()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    r = run({"bp", "hotfixes", "--document", document.string(), "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    kto::platform::CommandRequest dpkg;
    dpkg.program = "/usr/bin/dpkg-query";
    dpkg.args = {"-W", "-f", "${db:Status-Abbrev}", "multipath-tools"};
    const bool installed = kto::platform::commands().run(dpkg).out.starts_with("ii");
    EXPECT_EQ(r.out.find("multipath-tools") != std::string::npos, !installed) << r.out;

    fs::permissions(dir, fs::perms(0755));
    const auto denied = run({"bp", "check", "--document", document.string()},
                            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    if (!denied.started || denied.exitStatus == 126 || denied.exitStatus == 127)
        GTEST_SKIP() << "cannot run ktoconfig as another user here: " << denied.err;
    EXPECT_EQ(denied.exitStatus, 1) << denied.out << denied.err;
    EXPECT_NE(denied.err.find("ktoconfig: error: bp check needs root (administrator rights): run it with sudo (0x00002723)\n"),
              std::string::npos)
        << denied.err;
}

}  // namespace

namespace {

// A document another account wrote (its folder is theirs) is no answer of
// any kind: every bp command fails with one line saying why, exit 2, runs
// nothing the document names and leaves it as it was; with --json the
// answer is the error object.
TEST_F(KtoconfigBestPractices, ARefusedDocumentIsAnErrorInEveryCommand) {
    const fs::path theirs = dir / "theirs", marker = dir / "ran";
    fs::create_directories(theirs);
    const fs::path planted = theirs / "bp.xml";
    std::ofstream(planted) << "<host><bestpracticelist><bestpractice platform=\"Linux\"><caption>planted</caption>"
                              "<sourceinfo type=\"command\" datatype=\"istring\"><commandentry "
                              "command=\"/usr/bin/touch\" param=\"" + marker.string() + "\" key=\"\" /></sourceinfo>"
                              "<acceptablevalue datatype=\"istring\">never</acceptablevalue><setinfo><commandentry "
                              "command=\"/usr/bin/touch\" param=\"" + marker.string() + "\" /></setinfo>"
                              "</bestpractice></bestpracticelist></host>";
    ASSERT_EQ(::chown(theirs.c_str(), 12345, 12345), 0);
    ASSERT_EQ(::chown(planted.c_str(), 12345, 12345), 0);
    const std::string text = slurp(planted);
    const std::string line = "ktoconfig: error: the document " + planted.string() + " is refused: it is owned by user 12345, neither root nor this account";
    const std::vector<std::vector<std::string>> commands = {
        {"bp", "check"}, {"bp", "check", "--save"}, {"bp", "apply"}, {"bp", "apply", "--dry-run"},
        {"bp", "apply", "--save"}, {"bp", "drivers"}, {"bp", "hotfixes"}};
    for (const auto& command : commands) {
        for (const bool asJson : {false, true}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {"--document", planted.string()});
            if (asJson) args.push_back("--json");
            std::string what;
            for (const auto& a : args) what += a + " ";
            SCOPED_TRACE(what);
            const auto r = run(args);
            EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
            EXPECT_EQ(r.err, line + "\n");
            if (asJson) {
                const json doc = json::parse(r.out, nullptr, false);
                ASSERT_TRUE(doc.is_object() && doc.contains("error")) << r.out;
                EXPECT_EQ("ktoconfig: error: " + doc["error"].value("message", ""), line);
            } else {
                EXPECT_EQ(r.out, "");
            }
            EXPECT_FALSE(fs::exists(marker));
            EXPECT_EQ(slurp(planted), text);
        }
    }
}

// Debian's /bin and /sbin are root's links into /usr: a document naming a
// program through them is measured like one naming /usr/bin directly.
TEST_F(KtoconfigBestPractices, ProgramsBehindRootsOwnLinksAreMeasured) {
    struct stat bin {};
    if (::lstat("/bin", &bin) != 0 || !S_ISLNK(bin.st_mode)) GTEST_SKIP() << "/bin is no link on this machine";
    const fs::path doc = dir / "links.xml";
    std::ofstream(doc) << "<host><bestpracticelist>"
                          "<bestpractice platform=\"Linux\"><caption>shell</caption><sourceinfo type=\"command\" datatype=\"istring\"><commandentry command=\"/bin/sh\" param=\"-c uname\" key=\"\" /></sourceinfo>"
                          "<acceptablevalue datatype=\"istring\">Linux</acceptablevalue></bestpractice>"
                          "<bestpractice platform=\"Linux\"><caption>sysctl</caption><sourceinfo type=\"command\" datatype=\"istring\"><commandentry command=\"/sbin/sysctl\" param=\"-n kernel.ostype\" key=\"\" /></sourceinfo>"
                          "<acceptablevalue datatype=\"istring\">Linux</acceptablevalue></bestpractice>"
                          "</bestpracticelist></host>";
    fs::permissions(doc, fs::perms(0644));
    const auto r = run({"bp", "check", "--document", doc.string(), "--json"});
    const json out = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    ASSERT_EQ(out.at("entries").size(), 2u) << r.out;
    for (const json& e : out.at("entries")) EXPECT_TRUE(e.value("compliant", false)) << e.dump();
}

}  // namespace

namespace {

// Processes still running whose argv[0] is `token`.
int runningWith(const std::string& token) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream cmdline(e.path() / "cmdline");
        std::string arg0;
        if (!std::getline(cmdline, arg0, '\0') || arg0 != token) continue;
        std::ifstream stat(e.path() / "stat");
        std::string pid, comm, state;
        if (stat >> pid >> comm >> state && state != "Z") ++n;
    }
    return n;
}

// ktoconfig ended by a signal while a document's command runs (one that
// left its group, too): it exits 128 + the signal, and neither the command,
// nor what it started, nor bp's private copy of the document outlives it.
TEST_F(KtoconfigBestPractices, ASignalEndsTheCommandsAndRemovesThePrivateCopy) {
    const std::string token = "kto-bp-slow-" + std::to_string(::getpid());
    const fs::path script = dir / "slow.sh";
    std::ofstream(script) << "#!/bin/bash\nsetsid /bin/bash -c 'exec -a " << token << " sleep 300' &\nexec -a " << token
                          << " sleep 300\n";
    fs::permissions(script, fs::perms(0755));
    const fs::path doc = dir / "slow.xml";
    std::ofstream(doc) << "<host><bestpracticelist><bestpractice platform=\"Linux\"><caption>slow</caption>"
                          "<sourceinfo type=\"command\" datatype=\"istring\"><commandentry command=\""
                       << script.string() << "\" param=\"\" key=\"\" /></sourceinfo><acceptablevalue "
                          "datatype=\"istring\">x</acceptablevalue></bestpractice></bestpracticelist></host>";
    fs::permissions(doc, fs::perms(0644));
    for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}, std::pair{SIGHUP, 129}}) {
        SCOPED_TRACE(signal);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KTO_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execl(kKtoconfig.c_str(), kKtoconfig.c_str(), "bp", "check", "--document", doc.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 500 && runningWith(token) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(runningWith(token), 2) << "the command and its setsid child run";
        ::kill(pid, signal);
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == status) << ws;
        for (int i = 0; i < 100 && runningWith(token) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(runningWith(token), 0);
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().rfind(".ktoconfig-bp-", 0), std::string::npos) << e.path();
    }
}

}  // namespace
