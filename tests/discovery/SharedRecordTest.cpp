// The capture driver's service record when processes share one settings
// tree on disk: a process whose use begins while another's is in progress
// takes the record as it is, the record stays until the last use ends, and
// the last one undoes what the first changed, whichever process that was.
// The other process is played by a sharing of its own over the same folder
// (its locks are separate open files, so they exclude as another process's
// would); a process that dies is a forked child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "discovery/KTOUtility.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/Sync.h"
#include "platform/Utf8.h"
#include "tests/model/TraceCapture.h"

namespace {

namespace pf = kto::platform;
namespace fs = std::filesystem;
using Change = pf::ServiceUse::Change;

const std::string kNpfKey = "SYSTEM\\CurrentControlSet\\Services\\NPF";
const std::wstring kOurs = L"/opt/kto/";
const std::wstring kOurDriver = L"/opt/kto/npf.sys";
const std::wstring kOtherDriver = L"/opt/other/npf.sys";

class SharedRecord : public ::testing::Test {
protected:
    SharedRecord() {
        char dir[] = "/tmp/kto-shared-record.XXXXXX";
        root = ::mkdtemp(dir) ? dir : "";
        fs::create_directories(root + "/registry");
        tree = pf::makeDirectoryRegistry(root + "/registry");
        services = std::make_unique<pf::SimServiceManager>(tree.get());
        files.addDirectory("/opt/kto");
        files.writeFileAtomic("/opt/kto/npf.sys", "ours");
        files.addDirectory("/opt/other");
        files.writeFileAtomic("/opt/other/npf.sys", "theirs");
        previousServices = pf::setServiceManager(services.get());
        previousSync = pf::setSync(sync.get());
    }
    ~SharedRecord() override {
        pf::setServiceManager(previousServices);
        pf::setSync(previousSync);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // What another process does with its sharing of the record.
    std::unique_ptr<pf::ServiceSharing> other() {
        return pf::makeFolderServiceSharing(root + "/registry", "NPF");
    }
    void otherBegins(pf::ServiceSharing& s, const pf::ServiceUse& first) {
        ASSERT_EQ(s.lock(std::chrono::milliseconds(100)), 0);
        EXPECT_EQ(s.join(&first), 0);
        s.unlock();
    }
    bool otherEnds(pf::ServiceSharing& s) {
        EXPECT_EQ(s.lock(std::chrono::milliseconds(100)), 0);
        const bool last = s.leave();
        s.unlock();
        return last;
    }
    void writeRecord(const std::wstring& imagePath) {
        ASSERT_EQ(pf::writeString(*tree, kNpfKey, "ImagePath", imagePath), 0);
    }
    std::wstring imagePath() {
        std::wstring p;
        return pf::readString(*tree, kNpfKey, "ImagePath", p) == 0 ? p : L"<none>";
    }
    bool useInProgress() { return fs::exists(root + "/registry/NPF.use"); }
    int install() {
        std::wstring text;
        const int r = CKTOUtilities::InstallWinPCap(kOurs, text);
        EXPECT_TRUE(r == 1 || !text.empty());
        return r;
    }

    std::string root;
    std::unique_ptr<pf::Registry> tree;
    std::unique_ptr<pf::SimServiceManager> services;
    std::unique_ptr<pf::Sync> sync = pf::makeLinuxSync();
    pf::SimFiles files;
    pf::ScopedBackend<pf::Files> f_{files, &pf::setFiles};
    pf::ServiceManager* previousServices = nullptr;
    pf::Sync* previousSync = nullptr;
};

// Another process registered the record for its use: ours takes it as it
// is, and leaves it in place at its end, since the other still uses it.
TEST_F(SharedRecord, AUseThatBeginsDuringAnothersLeavesTheRecordToIt) {
    auto theirs = other();
    writeRecord(kOurDriver);
    otherBegins(*theirs, {Change::Created, {}});
    kto::test::TraceCapture traces;
    ASSERT_EQ(install(), 1);
    EXPECT_EQ(imagePath(), kOurDriver);
    EXPECT_TRUE(services->running("NPF"));
    CKTOUtilities::UninstallWinPCap();
    EXPECT_EQ(imagePath(), kOurDriver) << "removed under the other process's feet";
    EXPECT_TRUE(useInProgress());
    EXPECT_TRUE(otherEnds(*theirs)) << "ours ended: the other was the last";
    const auto lines = traces.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"NPF service left in place for another process"), 1);
}

// The other process pointed another installation's service at its driver
// and ends first: ours is the last, and puts back that installation's own
// path (never the driver path it found in the record).
TEST_F(SharedRecord, TheLastUseRestoresTheOtherInstallationsOwnPath) {
    auto theirs = other();
    writeRecord(L"\\??\\" + kOurDriver);
    otherBegins(*theirs, {Change::PathChanged, kOtherDriver});
    ASSERT_EQ(install(), 1);
    EXPECT_FALSE(otherEnds(*theirs)) << "ours still uses it";
    EXPECT_EQ(imagePath(), L"\\??\\" + kOurDriver);
    CKTOUtilities::UninstallWinPCap();
    EXPECT_EQ(imagePath(), kOtherDriver);
    EXPECT_FALSE(useInProgress());
}

// A process that died during its use never keeps the record in place: the
// next use ends as the last and undoes what the dead one changed; and when
// the dead one's record has gone meanwhile, the next use installs afresh.
TEST_F(SharedRecord, AUseOfAProcessThatDiedNeverPinsTheRecord) {
    for (const bool recordGone : {false, true}) {
        SCOPED_TRACE(recordGone ? "record gone since" : "record still there");
        writeRecord(kOurDriver);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto dying = other();
            dying->lock(std::chrono::milliseconds(100));
            const pf::ServiceUse created{Change::Created, {}};
            _exit(dying->join(&created));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(useInProgress());
        if (recordGone) tree->deleteKey(kNpfKey);

        ASSERT_EQ(install(), 1);
        EXPECT_EQ(imagePath(), kOurDriver);
        CKTOUtilities::UninstallWinPCap();
        EXPECT_EQ(tree->keyExists(kNpfKey), ENOENT) << "the record outlived its last use";
        EXPECT_FALSE(useInProgress());
    }
}

// A process alone traces every line as it would with records of its own,
// and leaves the same record behind: none, or the other installation's.
TEST_F(SharedRecord, ALoneProcessTracesAndLeavesWhatItWouldWithRecordsOfItsOwn) {
    auto run = [&](pf::Registry& records, bool otherInstallation) {
        if (otherInstallation) {
            EXPECT_EQ(pf::writeString(records, kNpfKey, "ImagePath", kOtherDriver), 0);
        }
        kto::test::TraceCapture traces;
        EXPECT_EQ(install(), 1);
        CKTOUtilities::UninstallWinPCap();
        std::vector<std::wstring> out;
        for (const auto& l : traces.lines())
            out.push_back(std::to_wstring(l.level) + L"|" + l.function + L"|" + l.message);
        std::wstring left;
        out.push_back(pf::readString(records, kNpfKey, "ImagePath", left) == 0 ? left : L"<no record>");
        return out;
    };
    for (const bool otherInstallation : {false, true}) {
        SCOPED_TRACE(otherInstallation ? "another installation's record" : "no record");
        const auto shared = run(*tree, otherInstallation);
        EXPECT_FALSE(useInProgress());
        pf::SimRegistry own;
        pf::SimServiceManager ownServices(&own);
        pf::ScopedBackend<pf::ServiceManager> s_{ownServices, &pf::setServiceManager};
        EXPECT_EQ(shared, run(own, otherInstallation));
        EXPECT_EQ(shared.back(), otherInstallation ? kOtherDriver : L"<no record>");
        EXPECT_GE(shared.size(), 3u) << "the install traced";
    }
}

// One process's install holds the lock every release and install waits for.
TEST_F(SharedRecord, InstallsAndReleasesExcludeEachOther) {
    auto a = other();
    auto b = other();
    ASSERT_EQ(a->lock(std::chrono::milliseconds(0)), 0);
    EXPECT_EQ(b->lock(std::chrono::milliseconds(20)), ETIMEDOUT);
    a->unlock();
    EXPECT_EQ(b->lock(std::chrono::milliseconds(0)), 0);
    b->unlock();
}

}  // namespace
