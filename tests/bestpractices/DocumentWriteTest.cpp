// Writing the best-practice document back: host children, analysis results,
// the saved bytes, the atomic replace and the run lock.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>

#include "bestpractices/BestPracticesXML.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "tests/ForkedChild.h"
#include "tests/bestpractices/DocumentFiles.h"

using kto::test::DocumentDir;
using kto::test::ForkedChild;
using kto::test::readAll;
using kto::test::wide;

namespace {

constexpr int64_t k3Feb2015_140509 = 1422972309;  // UTC; the sim clock's local time

std::string save(const BestPracticesXML& doc) {
    std::ostringstream s;
    doc.document().save(s);
    return s.str();
}

std::string children(pugi::xml_node n) {
    std::string names;
    for (pugi::xml_node c : n.children()) names += std::string(c.name()) + ",";
    return names;
}

TEST(SetChildValue, ReplacesAndMovesToTheEnd) {
    pugi::xml_document d;
    d.load_string("<p><a>1</a><b>2</b><a>3</a><c/></p>");
    pugi::xml_node p = d.child("p");
    // Removes the first a (value 1) and appends a new one: b, a (3), c, a (new). The second a
    // stays where it was.
    BestPracticesXML::SetChildValue(p, "a", "new");
    EXPECT_EQ(children(p), "b,a,c,a,");  // only the first one is replaced
    EXPECT_STREQ(p.last_child().child_value(), "new");
    BestPracticesXML::SetChildValue(p, "z", "");
    EXPECT_EQ(children(p), "b,a,c,a,z,");
    BestPracticesXML::SetChildValue(pugi::xml_node(), "a", "nothing");  // no parent: no effect
}

TEST(HostChildren, LastRunTimeIsTwelveHourLocalTimeAndStaysSingle) {
    kto::platform::SimClock clock(k3Feb2015_140509);
    kto::platform::ScopedBackend<kto::platform::Clock> use(clock, &kto::platform::setClock);
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(
        wide(dir.write("d.xml", "<host><lastruntime>old</lastruntime><bestpracticelist/></host>")), error));
    // Two updates ten hours apart must leave one lastruntime, since each replaces the one before
    // and moves it to the end. The twelve-hour form has no AM or PM: 00:05:09 on 4 February is
    // written as 12:05:09, and 14:05:09 as 02:05:09.
    doc.UpdateLastRunTime();
    clock.set(k3Feb2015_140509 + 10 * 3600);  // 00:05:09 next day
    doc.UpdateLastRunTime();
    pugi::xml_node host = doc.document().child("host");
    EXPECT_EQ(children(host), "bestpracticelist,lastruntime,");
    EXPECT_STREQ(host.child_value("lastruntime"), "04-02-2015 12:05:09");
    clock.set(k3Feb2015_140509);
    doc.UpdateLastRunTime();
    EXPECT_STREQ(host.child_value("lastruntime"), "03-02-2015 02:05:09");
}

TEST(HostChildren, NothingIsWrittenWithoutHost) {
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    // The top element is not host, so the updates find no parent and must not create one either;
    // the tree has to serialise to the same text before and after.
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", "<other><x/></other>")), error));
    const std::string before = save(doc);
    doc.UpdateLastRunTime();
    doc.UpdateHostInfo(L"os", L"m", L"d", L"a");
    EXPECT_EQ(save(doc), before);
}

TEST(HostChildren, HostInfoInOrderAndNonAsciiRoundTrip) {
    DocumentDir dir;
    const std::string file = dir.write("d.xml", "<host><os>old</os><machinename>x</machinename></host>");
    {
        BestPracticesXML doc;
        std::wstring error;
        ASSERT_TRUE(doc.LoadDocument(wide(file), error));
        // os and machinename exist and are replaced, domain and archtype are added. Each goes to
        // the end in turn, which gives the order checked below. The empty domain still becomes an
        // element.
        doc.UpdateHostInfo(L"Débian GNU/Linux", L"stör-01", L"", L"x86_64");
        ASSERT_TRUE(doc.SaveDocument(wide(file)));
    }
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(file), error));
    pugi::xml_node host = doc.document().child("host");
    EXPECT_EQ(children(host), "os,machinename,domain,archtype,");
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the b
    // of "bian" would be read as part of the escape before it.
    EXPECT_STREQ(host.child_value("os"), "D\xC3\xA9" "bian GNU/Linux");
    EXPECT_STREQ(host.child_value("machinename"), "st\xC3\xB6r-01");
    EXPECT_STREQ(host.child_value("domain"), "");
}

TEST(WriteBack, ResultGoesIntoTheElementLastReturned) {
    kto::platform::SimClock clock(k3Feb2015_140509);
    kto::platform::ScopedBackend<kto::platform::Clock> use(clock, &kto::platform::setClock);
    DocumentDir dir;
    const std::string file = dir.write(
        "d.xml",
        "<host><machinename>m</machinename><bestpracticelist>"
        "<a platform=\"Linux\"><caption>A</caption><needschange>true</needschange></a>"
        "<b platform=\"Linux\"><originalvalue>1</originalvalue><caption>Ä</caption><severity>Low</severity></b>"
        "</bestpracticelist><driverblacklist><d><name>floppy</name></d></driverblacklist></host>");
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(file), error));
    // The order of the update calls sets the order of these children in the saved file:
    // lastruntime, then os, machinename, domain and archtype. machinename stood first in the input
    // and so moves behind the lists.
    doc.UpdateLastRunTime();
    doc.UpdateHostInfo(L"Debian GNU/Linux", L"host1", L"example.org", L"x86_64");
    auto a = doc.GetFirstBestPractice();
    doc.UpdateBestPracticeResult(nullptr);  // no record: no change
    // From here b is the current element. The update below takes its values from the record but
    // its target from the walk, so it has to run before the walk moves on.
    auto b = doc.GetNextBestPractice();
    b->setOriginalValue(L"7200 — zu lang");
    b->setNeedsChange(true);
    doc.UpdateBestPracticeResult(b.get());
    ASSERT_TRUE(doc.SaveDocument(wide(file), &error)) << error;
    // Compares the whole file byte for byte: tab indents, a declaration the input did not have,
    // UTF-8 without a byte order mark. In b, originalvalue moves from first place to behind
    // severity and needschange is added after it; a stays as it was.
    EXPECT_EQ(readAll(file),
              "<?xml version=\"1.0\"?>\n"
              "<host>\n"
              "\t<bestpracticelist>\n"
              "\t\t<a platform=\"Linux\">\n"
              "\t\t\t<caption>A</caption>\n"
              "\t\t\t<needschange>true</needschange>\n"
              "\t\t</a>\n"
              "\t\t<b platform=\"Linux\">\n"
              "\t\t\t<caption>\xC3\x84</caption>\n"
              "\t\t\t<severity>Low</severity>\n"
              "\t\t\t<originalvalue>7200 \xE2\x80\x94 zu lang</originalvalue>\n"
              "\t\t\t<needschange>true</needschange>\n"
              "\t\t</b>\n"
              "\t</bestpracticelist>\n"
              "\t<driverblacklist>\n"
              "\t\t<d>\n"
              "\t\t\t<name>floppy</name>\n"
              "\t\t</d>\n"
              "\t</driverblacklist>\n"
              "\t<lastruntime>03-02-2015 02:05:09</lastruntime>\n"
              "\t<os>Debian GNU/Linux</os>\n"
              "\t<machinename>host1</machinename>\n"
              "\t<domain>example.org</domain>\n"
              "\t<archtype>x86_64</archtype>\n"
              "</host>\n");
}

TEST(WriteBack, NoCurrentElementWritesNothing) {
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    // GetFirstBestPractice is not called after the load, so there is no current element. The
    // record built by hand below must not land in the list's first element instead.
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", "<host><bestpracticelist><a/></bestpracticelist></host>")),
                                 error));
    const std::string before = save(doc);
    BestPractice bp;
    bp.setNeedsChange(true);
    doc.UpdateBestPracticeResult(&bp);
    EXPECT_EQ(save(doc), before);
}

TEST(Save, KeepsTheOriginalsModeAndLeavesNoTemporaryFile) {
    DocumentDir dir;
    for (mode_t mode : {0600, 0640, 0644}) {
        const std::string file = dir.write("d.xml", "<host/>");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        BestPracticesXML doc;
        std::wstring error;
        ASSERT_TRUE(doc.LoadDocument(wide(file), error));
        doc.UpdateHostInfo(L"a", L"b", L"c", L"d");
        ASSERT_TRUE(doc.SaveDocument(wide(file), &error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(Save, FailureNamesTheFileAndTheReason) {
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", "<host/>")), error));
    const std::wstring target = wide((dir.path / "gone" / "d.xml").string());
    EXPECT_FALSE(doc.SaveDocument(target, &error));
    EXPECT_EQ(error, L"Cannot save " + target + L": No such file or directory");
}

// Runs `body` in a child process with its own mount namespace and a 64 KiB
// tmpfs on `folder`; the child's result is its exit status (77 = cannot).
int inFullTmpfs(const std::string& folder, int (*body)(const std::string&)) {
    ForkedChild child([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            return 77;
        return body(folder);
    });
    const int status = child.wait();
    return status < 0 ? 100 : status;
}

// Runs in the forked child, where a failed EXPECT would not reach the parent's test result, so
// each step has its own return code: 2 load failed, 3 save succeeded, 4 other message, 5 original
// changed, 6 wrong number of files.
int saveIntoFullDisk(const std::string& folder) {
    const std::string file = folder + "/d.xml";
    const std::string original = "<host><bestpracticelist><a><caption>keep me</caption></a></bestpracticelist></host>";
    std::ofstream(file, std::ios::binary) << original;
    {
        // Fill every block that is left.
        std::FILE* f = std::fopen((folder + "/filler").c_str(), "wb");
        const std::string block(4096, 'x');
        // The flush after each 4096-byte block pushes it out of the stdio buffer, so a full disk
        // shows up at once and ends the loop.
        while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        if (f) std::fclose(f);
    }
    BestPracticesXML doc;
    std::wstring error;
    if (!doc.LoadDocument(wide(file), error)) return 2;
    BestPracticesXML::SetChildValue(doc.document().child("host"), "os", std::string(20000, 'o'));
    if (doc.SaveDocument(wide(file), &error)) return 3;
    if (error != L"Cannot save " + wide(file) + L": No space left on device") {
        std::fprintf(stderr, "message: %ls\n", error.c_str());
        return 4;
    }
    if (readAll(file) != original) return 5;
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    return entries == 2 ? 0 : 6;  // the document and the filler, no temporary left
}

TEST(Save, FullDiskLeavesTheOriginalWhole) {
    DocumentDir dir;
    const int r = inFullTmpfs(dir.path.string(), &saveIntoFullDisk);
    if (r == 77) GTEST_SKIP() << "needs a private mount namespace (CAP_SYS_ADMIN) for a full tmpfs";
    EXPECT_EQ(r, 0);
}

TEST(Lock, ASecondRunWaitsForTheFirst) {
    DocumentDir dir;
    const std::wstring file = wide(dir.write("d.xml", "<host/>"));
    std::wstring error;
    {
        // The inner scope ends the first object before the third one tries. Two objects in one
        // process exclude each other just as two runs do, so no second process is needed.
        BestPracticesXML first;
        ASSERT_TRUE(first.LockForUpdate(file, error)) << error;
        EXPECT_TRUE(std::filesystem::exists(dir.path / "d.xml.lock"));
        BestPracticesXML second;
        EXPECT_FALSE(second.LockForUpdate(file, error, std::chrono::milliseconds(20)));
        EXPECT_EQ(error, L"Another run still holds the lock file " + file + L".lock");
    }
    BestPracticesXML third;  // the first one's end released it
    EXPECT_TRUE(third.LockForUpdate(file, error, std::chrono::milliseconds(20))) << error;
}

TEST(Lock, NoLockFileBesideWhatIsNoDocument) {
    DocumentDir dir;
    std::filesystem::create_directories(dir.path / "folder");
    ::mkfifo((dir.path / "pipe").c_str(), 0644);
    for (const std::string name : {"missing.xml", "folder", "pipe"}) {
        BestPracticesXML doc;
        std::wstring error;
        // True here means that the run may go on, not that it holds a lock: what is no regular
        // file gets no lock file beside it, and reporting the problem is left to the load.
        EXPECT_TRUE(doc.LockForUpdate(wide((dir.path / name).string()), error)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.path / (name + ".lock"))) << name;
    }
}

TEST(Lock, ALockFileThatCannotBeMadeIsNamed) {
    DocumentDir dir;
    const std::wstring file = wide(dir.write("d.xml", "<host/>"));
    std::filesystem::create_directories(dir.path / "d.xml.lock" / "x");  // a folder where the lock file goes
    BestPracticesXML doc;
    std::wstring error;
    EXPECT_FALSE(doc.LockForUpdate(file, error));
    EXPECT_TRUE(error.starts_with(L"Cannot create the lock file " + file + L".lock: ")) << error;
}

// Lock files as a local user could plant them where the lock goes (here the
// test plants them as root: the folder must pass, so only root could). Each
// is refused at once with its reason; none blocks, none is followed.
TEST(Lock, PlantedLockFilesAreRefusedAndNothingIsFollowed) {
    DocumentDir dir;
    const std::wstring file = wide(dir.write("d.xml", "<host/>"));
    // The test never creates the target. A lock file opened through the link would create it,
    // which the check at the end of each round would show.
    const std::string lock = (dir.path / "d.xml.lock").string(), target = (dir.path / "target").string();
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::wstring why;
        bool needsRoot = false;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, L"it is not a regular file"},
        {"a link", [&] { std::filesystem::create_symlink(target, lock); }, L"it is a symbolic link"},
        {"another account's file", [&] {
             // An empty regular file, so its owner is the one thing that differs from a usable
             // lock file. Giving a file away needs root, hence needsRoot.
             std::ofstream(lock).flush();
             ASSERT_EQ(::chown(lock.c_str(), 54321, 54321), 0);
         }, L"it belongs to another account", true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.what);
        std::filesystem::remove(lock);
        c.plant();
        BestPracticesXML doc;
        std::wstring error;
        EXPECT_FALSE(doc.LockForUpdate(file, error, std::chrono::milliseconds(20)));
        EXPECT_EQ(error, L"Cannot create the lock file " + file + L".lock: " + c.why);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// A folder others may write gets no lock file: nothing is ever saved there.
TEST(Lock, NoLockFileInAFolderOthersMayWrite) {
    DocumentDir dir;
    std::filesystem::permissions(dir.path, std::filesystem::perms(01777));
    const std::wstring file = wide(dir.write("d.xml", "<host/>"));
    BestPracticesXML doc;
    std::wstring error;
    EXPECT_TRUE(doc.LockForUpdate(file, error)) << error;
    // LockForUpdate succeeds although no lock is held, so a caller that needs to know must ask
    // locked(). Loading still works in such a folder; it is the save that is refused.
    EXPECT_FALSE(doc.locked());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "d.xml.lock"));
    ASSERT_TRUE(doc.LoadDocument(file, error));
    EXPECT_FALSE(doc.SaveDocument(file, &error));
    EXPECT_EQ(error, L"Cannot save " + file + L": folder " + wide(dir.path.string()) +
                         L" does not pass: it is writable by everyone");
    // The bytes are unchanged: a save would have added the XML declaration in front.
    EXPECT_EQ(readAll(dir.path / "d.xml"), "<host/>");
}

// Root's lock is root's alone; one another account opened while it was
// still readable by all (and holds) makes the run give up after its wait
// with a clear message, never hang.
TEST(Lock, RootsLockIsRootsAloneAndAHolderIsNamedAfterTheWait) {
    if (::geteuid() != 0) GTEST_SKIP() << "root's lock files: needs root";
    DocumentDir dir;
    const std::wstring file = wide(dir.write("d.xml", "<host/>"));
    const std::string lock = (dir.path / "d.xml.lock").string();
    {
        BestPracticesXML doc;
        std::wstring error;
        ASSERT_TRUE(doc.LockForUpdate(file, error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // as an older run left it
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // The holder, paused with the lock, ends with the test whatever happens.
    ForkedChild holder([&] {
        ::close(ready[0]);
        const int fd = ::setgroups(0, nullptr) == 0 && ::setresgid(54321, 54321, 54321) == 0 &&
                               ::setresuid(54321, 54321, 54321) == 0
                           ? ::open(lock.c_str(), O_RDONLY)
                           : -1;
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
        ::pause();
        return 0;
    });
    ::close(ready[1]);
    char ok = 0;
    const ssize_t got = ::read(ready[0], &ok, 1);
    ::close(ready[0]);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(ok, 'y') << "account 54321 could not open and lock " << lock;
    BestPracticesXML doc;
    std::wstring error;
    EXPECT_FALSE(doc.LockForUpdate(file, error, std::chrono::milliseconds(50)));
    EXPECT_EQ(error, L"Another run still holds the lock file " + file + L".lock");
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // taken back from the others
}

}  // namespace
