// The service manager: records in the settings tree, what starting a
// kernel-driver service checks, and the Linux backend's capture-right test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;

// Follows a service from its record in the registry tree through start, stop and removal. A
// manager opens a ServiceControl, which creates or opens a Service, and the Service is then
// started, stopped or removed. The SimFixture tests run on simulated trees and files, while the
// LinuxServiceManager tests use real folders and change user only in forked children, which report
// through their exit status. npfConfig builds the shared configuration, in which only the image
// path varies and fields it leaves alone keep their defaults.
ServiceConfig npfConfig(std::wstring imagePath) {
    ServiceConfig c;
    c.name = "NPF";
    c.displayName = L"Netgroup Packet Filter";
    c.imagePath = std::move(imagePath);
    return c;
}

// Member order matters: the tree and the files are declared before the members that refer to them,
// so they are built first and destroyed last.
struct SimFixture : ::testing::Test {
    SimRegistry tree;
    SimFiles files;
    SimServiceManager services{&tree};
    // start looks for the driver through the installed Files backend, so the simulated one has to
    // be in place before a service starts.
    ScopedBackend<Files> f_{files, &setFiles};

    std::unique_ptr<ServiceControl> open() {
        std::unique_ptr<ServiceControl> c;
        EXPECT_EQ(services.open(c), 0);
        return c;
    }
};

TEST_F(SimFixture, CreateWritesTheRecordAndRefusesASecond) {
    auto control = open();
    std::unique_ptr<Service> s;
    ASSERT_EQ(control->createService(npfConfig(L"/opt/kto/npf.sys"), s), 0);
    std::wstring path, name;
    uint32_t type = 0, start = 0;
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\NPF";
    EXPECT_EQ(readString(tree, key, "ImagePath", path), 0);
    EXPECT_EQ(path, L"/opt/kto/npf.sys");
    EXPECT_EQ(readString(tree, key, "DisplayName", name), 0);
    EXPECT_EQ(name, L"Netgroup Packet Filter");
    // npfConfig sets neither Type nor Start, so these two values come from the defaults in
    // ServiceConfig.
    EXPECT_EQ(readDword(tree, key, "Type", type), 0);
    EXPECT_EQ(type, kServiceKernelDriver);
    EXPECT_EQ(readDword(tree, key, "Start", start), 0);
    EXPECT_EQ(start, kServiceDemandStart);

    std::unique_ptr<Service> second;
    // The second create uses another path, so an overwritten record would show in the ImagePath
    // read below.
    EXPECT_EQ(control->createService(npfConfig(L"/elsewhere/npf.sys"), second), EEXIST);
    EXPECT_EQ(readString(tree, key, "ImagePath", path), 0);
    EXPECT_EQ(path, L"/opt/kto/npf.sys") << "a refused create must not touch the existing record";

    EXPECT_EQ(s->remove(), 0);
    // Removing the service deletes its key as well, which is why opening it by name then gives
    // ENOENT.
    EXPECT_EQ(tree.keyExists(key), ENOENT);
    std::unique_ptr<Service> gone;
    EXPECT_EQ(control->openService("NPF", gone), ENOENT);
}

// What starting checks, and the detail that says what is missing.
TEST_F(SimFixture, StartChecksDriverFileAndCaptureRight) {
    struct Case {
        const char* what;
        std::wstring imagePath;
        bool fileThere;
        bool right;
        int expected;
        std::string detailHas;
    };
    const Case cases[] = {
        {"all there", L"/opt/kto/npf.sys", true, true, 0, ""},
        {"nt prefix names the same file", L"\\??\\/opt/kto/npf.sys", true, true, 0, ""},
        {"file missing", L"/opt/kto/npf.sys", false, true, ENOENT, "driver file /opt/kto/npf.sys"},
        {"right missing", L"/opt/kto/npf.sys", true, false, EPERM, "CAP_NET_RAW"},
        {"both missing names the file first", L"/opt/kto/npf.sys", false, false, ENOENT, "/opt/kto/npf.sys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own tree, files and manager, so neither a record nor a running service
        // carries over to the next.
        SimRegistry t;
        SimFiles simFiles;
        SimServiceManager sm(&t);
        ScopedBackend<Files> use(simFiles, &setFiles);
        simFiles.addDirectory("/opt/kto");
        if (c.fileThere) simFiles.writeFileAtomic("/opt/kto/npf.sys", "driver");
        sm.setCaptureRight(c.right);
        std::unique_ptr<ServiceControl> control;
        ASSERT_EQ(sm.open(control), 0);
        std::unique_ptr<Service> s;
        // Creating succeeds even when the file or the right is missing; both are checked only at
        // start.
        ASSERT_EQ(control->createService(npfConfig(c.imagePath), s), 0);
        std::string detail;
        EXPECT_EQ(s->start(detail), c.expected);
        EXPECT_EQ(sm.running("NPF"), c.expected == 0);
        if (c.expected == 0) EXPECT_EQ(detail, "");
        else EXPECT_NE(detail.find(c.detailHas), std::string::npos) << detail;
    }
}

TEST_F(SimFixture, StopReportsTheStateAfterwards) {
    files.addDirectory("/d");
    files.writeFileAtomic("/d/npf.sys", "x");
    auto control = open();
    std::unique_ptr<Service> s;
    ASSERT_EQ(control->createService(npfConfig(L"/d/npf.sys"), s), 0);
    ServiceStatus st;
    EXPECT_EQ(s->stop(st), ESRCH) << "stopping a stopped service";
    std::string detail;
    ASSERT_EQ(s->start(detail), 0);
    EXPECT_EQ(s->start(detail), EALREADY);
    // Makes the following stops fail with EBUSY until the error is set back to 0 below.
    services.fail(SimServiceManager::Op::Stop, EBUSY);
    EXPECT_EQ(s->stop(st), EBUSY);
    // The status is filled in even though stop failed, and it shows the service still running.
    EXPECT_EQ(st.currentState, kServiceRunning);
    services.fail(SimServiceManager::Op::Stop, 0);
    EXPECT_EQ(s->stop(st), 0);
    EXPECT_EQ(st.currentState, kServiceStopped);
    EXPECT_FALSE(services.running("npf")) << "names match without case";
}

TEST_F(SimFixture, FailedCreateLeavesNoHalfRecord) {
    // A tree that refuses the third value write.
    struct Refusing : Registry {
        // Holds the real data; every call but the third writeValue is passed on to it.
        SimRegistry inner;
        int writes = 0;
        int keyExists(std::string_view k) override { return inner.keyExists(k); }
        int lastWriteTime(std::string_view k, uint64_t& t) override { return inner.lastWriteTime(k, t); }
        int readValue(std::string_view k, std::string_view n, std::string& d) override {
            return inner.readValue(k, n, d);
        }
        int writeValue(std::string_view k, std::string_view n, std::string_view d) override {
            // The count rises before the test, so writes one and two reach the inner tree and the
            // third gives ENOSPC. By then the record is half written.
            return ++writes == 3 ? ENOSPC : inner.writeValue(k, n, d);
        }
        int createKey(std::string_view k) override { return inner.createKey(k); }
        int deleteValue(std::string_view k, std::string_view n) override { return inner.deleteValue(k, n); }
        int deleteKey(std::string_view k) override { return inner.deleteKey(k); }
        int subKeys(std::string_view k, std::vector<std::string>& o) override { return inner.subKeys(k, o); }
        int valueNames(std::string_view k, std::vector<std::string>& o) override { return inner.valueNames(k, o); }
    } refusing;
    SimServiceManager sm(&refusing);
    std::unique_ptr<ServiceControl> control;
    ASSERT_EQ(sm.open(control), 0);
    std::unique_ptr<Service> s;
    EXPECT_EQ(control->createService(npfConfig(L"/d/npf.sys"), s), ENOSPC);
    // Asked through the same wrapper: the key must be gone, so the failed create has to undo the
    // two writes that succeeded.
    EXPECT_EQ(refusing.keyExists("SYSTEM\\CurrentControlSet\\Services\\NPF"), ENOENT);
}

// The Linux backend over a directory tree: the real file check and the real
// packet-socket test.
TEST(LinuxServiceManager, StartsWithFileAndRightInADirectoryTree) {
    // Starting needs the right to open a packet socket, so without it the start below could not
    // return 0.
    if (packetCaptureRight() != 0) GTEST_SKIP() << "this process may not open a packet socket";
    const fs::path root = fs::temp_directory_path() / ("kto-svc-" + std::to_string(::getpid()));
    fs::create_directories(root / "lib");
    auto dirTree = makeDirectoryRegistry((root / "registry").string());
    // makeLinuxServiceManager takes no tree, so the directory tree is installed as the current
    // registry before the manager is opened.
    ScopedBackend<Registry> useTree(*dirTree, &setRegistry);
    auto backend = makeLinuxServiceManager();
    const fs::path driver = root / "lib" / "npf.sys";

    std::unique_ptr<ServiceControl> control;
    ASSERT_EQ(backend->open(control), 0);
    EXPECT_EQ(control->recordsNote(), "") << "root may write the machine's tree";
    std::unique_ptr<Service> s;
    ASSERT_EQ(control->createService(npfConfig(L"\\??\\" + driver.wstring()), s), 0);
    EXPECT_TRUE(fs::exists(root / "registry" / "SYSTEM" / "CurrentControlSet" / "Services" / "NPF"));
    std::string detail;
    // The record exists but the driver file does not yet, so start fails and its detail must name
    // the path without the prefix.
    EXPECT_EQ(s->start(detail), ENOENT);
    EXPECT_NE(detail.find(driver.string()), std::string::npos) << detail;
    // The file's content plays no part here: any existing file lets start succeed. The temporary
    // stream closes at the end of the statement.
    std::ofstream(driver) << "placeholder";
    detail.clear();
    EXPECT_EQ(s->start(detail), 0) << detail;
    ServiceStatus st;
    EXPECT_EQ(s->stop(st), 0);
    EXPECT_EQ(s->remove(), 0);
    fs::remove_all(root);
}

// Without CAP_NET_RAW (an unprivileged user) the packet socket is refused.
TEST(LinuxServiceManager, CaptureRightMissingForAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change it. Setting the real, effective and saved user ids together also makes the kernel
        // clear the effective and permitted capabilities, CAP_NET_RAW among them. Status 99 marks
        // a failed change of user.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
        ::_exit(packetCaptureRight() == EPERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A user who may not write the machine's tree keeps the records in this
// process, copied from the machine's, and is told so.
TEST(LinuxServiceManager, UnwritableTreeFallsBackToAPrivateCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    const fs::path root = fs::temp_directory_path() / ("kto-svc-ro-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto dirTree = makeDirectoryRegistry((root / "registry").string());
    // Written while still root, so the folders belong to root and the child, once it is another
    // user, cannot write to them.
    ASSERT_EQ(writeString(*dirTree, serviceKey("NPF"), "ImagePath", L"/lib/other/npf.sys"), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
        // Installed after the fork, so only the child's registry setting changes.
        ScopedBackend<Registry> useTree(*dirTree, &setRegistry);
        auto backend = makeLinuxServiceManager();
        std::unique_ptr<ServiceControl> control;
        // The errno value is shifted by 10 to keep it apart from the codes 3 to 5 below, so ENOENT
        // (2) leaves as 12; values above 90 are reported as 90.
        if (const int e = backend->open(control)) ::_exit(e > 90 ? 90 : 10 + e);
        if (control->recordsNote().find("cannot be written") == std::string::npos) ::_exit(3);
        std::wstring path;
        // The private copy must start with the machine's values, so the path written before the
        // fork has to be readable through it.
        if (readString(control->records(), serviceKey("NPF"), "ImagePath", path) != 0 || path != L"/lib/other/npf.sys")
            ::_exit(4);
        // Writing to the copy must succeed although the tree on disk refuses this user; the parent
        // checks afterwards that the original path is still there.
        if (writeString(control->records(), serviceKey("NPF"), "ImagePath", L"/mine/npf.sys") != 0) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    // The parent waits for the child to end before it reads the tree, so a stray write by the
    // child would be seen.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::wstring path;
    EXPECT_EQ(readString(*dirTree, serviceKey("NPF"), "ImagePath", path), 0);
    EXPECT_EQ(path, L"/lib/other/npf.sys") << "the machine's record is untouched";
    fs::remove_all(root);
}

}  // namespace
}  // namespace kto::platform
