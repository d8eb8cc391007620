// Where the program's trace log may go, with the folders and links a local
// user could plant: never through a link, never into a folder others could
// change, never a missing home made, and nothing at all for --version or
// --help.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ForkedChild.h"
#include "tests/bestpractices/DocumentFiles.h"

namespace {

namespace fs = std::filesystem;
// A user id other than root's. chown and the set-id calls take bare numbers, so no account by this
// id has to exist. The warning expected further down spells out the same number.
constexpr uid_t kAttacker = 54321;

struct Outcome {
    int status;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, so a missing log and an empty one look alike
// to the caller.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ktoconfig in `cwd` with exactly `env`.
Outcome ktoconfig(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& cwd,
              const fs::path& scratch) {
    const fs::path out = scratch / "out", err = scratch / "err";
    kto::test::ForkedChild child([&] {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr) ||
            ::chdir(cwd.c_str()) != 0)
            return 126;
        return kto::test::execWith(KTO_KTOCONFIG_PATH, args, env);
    });
    const int status = child.wait();
    return {status, slurp(out), slurp(err)};
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search goes on one character after the last match, so overlapping matches are counted as
    // well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// Each test gets its own temporary tree with a registry, a working folder and a place for captured
// output. missingHome is a path inside the tree that is left uncreated, so a test can tell whether
// the program made it.
class TraceLogPlaces : public ::testing::Test {
protected:
    TraceLogPlaces() {
        fs::create_directories(work / "registry");
        fs::create_directories(work / "cwd");
        fs::create_directories(work / "io");
    }
    // The child sees these two variables and what the test adds. HOME and XDG_DATA_HOME of whoever
    // runs the tests don't get through, which would otherwise decide where the log goes.
    std::vector<std::string> env(const std::vector<std::string>& more) const {
        std::vector<std::string> e{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "KTO_REGISTRY_ROOT=" + (work / "registry").string()};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& more, const fs::path& cwd) {
        return ktoconfig(args, env(more), cwd, work / "io");
    }
    // Members are initialised in this order: work is taken from dir, and missingHome from work, so
    // dir has to stay first.
    kto::test::DocumentDir dir{"kto-tracelog-"};
    fs::path work = dir.path;
    fs::path missingHome = work / "nonexistent";
};

TEST_F(TraceLogPlaces, VersionAndHelpStartNoTraceLog) {
    // The list includes the help of a subcommand and --version with a second option, so the rule
    // is not tied to a single argument.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--help"}, {"--version", "--json"}, {"bp", "--help"}}) {
        SCOPED_TRACE(args.front());
        const Outcome r = run(args, {"HOME=" + missingHome.string()}, work / "cwd");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(entries(work / "cwd").empty());
        EXPECT_FALSE(fs::exists(missingHome));
    }
}

// HOME=/nonexistent, as service accounts have: the home is not made, and
// the working folder gets no log and no lock file, whoever owns it.
TEST_F(TraceLogPlaces, AMissingHomeIsNotMadeAndTheWorkingFolderGetsNothing) {
    for (const mode_t mode : {0755, 01777}) {
        fs::permissions(work / "cwd", fs::perms(mode));
        // Nothing is wrong with such an account: said only with -v, once.
        const Outcome quiet = run({"bp", "check", "--document", (work / "none.xml").string()},
                                  {"HOME=" + missingHome.string()}, work / "cwd");
        EXPECT_EQ(count(quiet.err, "trace log"), 0u) << quiet.err;
        const Outcome r = run({"-v", "bp", "check", "--document", (work / "none.xml").string()},
                              {"HOME=" + missingHome.string()}, work / "cwd");
        EXPECT_FALSE(fs::exists(missingHome));
        EXPECT_TRUE(entries(work / "cwd").empty()) << std::oct << mode;
        EXPECT_EQ(count(r.err, "no trace log folder (the data folder " + missingHome.string() +
                                   "/.local/share does not exist); no trace log is written\n"),
                  1u)
            << r.err;
        EXPECT_EQ(count(r.err, "no trace log is written"), 1u) << r.err;
        EXPECT_EQ(count(r.err, "warning"), 0u) << r.err;
    }
}

// The reported attack: root's XDG_DATA_HOME left pointing into a user's
// folder (sudo -E), where the user made the trace log a link to a file of
// root's. Root does not use that folder at all, and the file stays as it was.
TEST_F(TraceLogPlaces, ALinkPlantedAsTheLogInAUsersFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "the attacker is another account: becoming it needs root";
    const fs::path home = work / "home", logFolder = home / "Corvantis" / "TaviClient", target = work / "cron-x";
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), kAttacker, kAttacker), 0);
    std::ofstream(target) << "root's\n";
    ASSERT_TRUE(kto::test::asAccount(kAttacker, [&] {
        std::error_code ec;
        fs::create_directories(logFolder, ec);
        fs::create_symlink(target, logFolder / "KTTraceLog.log", ec);
        fs::create_symlink(target, logFolder / "ArvDebugFileMutex.lock", ec);
        return !ec;
    }));
    const Outcome r = run({"-v", "bp", "check", "--document", (work / "none.xml").string()},
                      {"HOME=" + missingHome.string(), "XDG_DATA_HOME=" + home.string()}, work / "cwd");
    EXPECT_EQ(slurp(target), "root's\n");
    EXPECT_EQ(count(r.err, "(the data folder " + missingHome.string() + "/.local/share does not exist)"), 1u) << r.err;
    EXPECT_TRUE(entries(work / "cwd").empty());
}

// A caption with line ends in a trusted document: traced as one line with
// escapes, never a line of the document's choosing.
TEST_F(TraceLogPlaces, ACaptionCannotWriteALineOfItsOwn) {
    const fs::path data = work / "data";
    fs::create_directories(data);
    // Sets the mode outright, so the umask cannot leave the folder writable to others. In this
    // test the log has to be written, or there would be nothing to read.
    fs::permissions(data, fs::perms(0700));
    const fs::path doc = work / "bp.xml";
    // The references &#13; and &#10; are used because XML turns a plain CR LF into a single LF but
    // keeps characters given by reference, so the caption holds a real CR and LF once parsed.
    std::ofstream(doc) << "<host><bestpracticelist><bp platform=\"Linux\"><caption>x&#13;&#10;* * * * * root "
                          "evil</caption></bp></bestpracticelist></host>";
    fs::permissions(doc, fs::perms(0644));
    run({"bp", "check", "--document", doc.string()}, {"HOME=" + missingHome.string(), "XDG_DATA_HOME=" + data.string()},
        work / "cwd");
    const std::string log = slurp(data / "Corvantis" / "TaviClient" / "KTTraceLog.log");
    // In the C++ text \\r\\n is four characters, two backslashes and two letters: the log has to
    // hold the escapes, with the rest of the caption on the same line.
    EXPECT_NE(log.find("x\\r\\n* * * * * root evil"), std::string::npos) << log;
    std::istringstream lines(log);
    // A line end written as it is would start a new line with the asterisks, so the start of each
    // line is tested.
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("* * *", 0), 0u) << line;
    struct stat st {};
    ASSERT_EQ(::stat((data / "Corvantis" / "TaviClient" / "KTTraceLog.log").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode has to be exactly read and write
    // for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
