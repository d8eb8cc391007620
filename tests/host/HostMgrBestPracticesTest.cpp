// The host manager's best-practice run and apply, hot fixes and blacklisted
// drivers: real documents on disk, the sim host provider, the real
// best-practices object (recorded, with scripted COM failures where needed).
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>

#include "bestpractices/BestPracticesXML.h"
#include "errors/HostErrors.h"
#include "host/HostMgr.h"
#include "host/component/BestPracticesOps.h"
#include "host/component/ComError.h"
#include "host/component/ComRuntime.h"
#include "host/component/Registration.h"
#include "host/component/SimHostProvider.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/Sync.h"
#include "tests/ForkedChild.h"
#include "tests/bestpractices/DocumentFiles.h"
#include "tests/model/TraceCapture.h"

namespace {

using namespace kto::com;
using kto::test::DocumentDir;
using kto::test::readAll;
using kto::test::wide;
using nlohmann::json;
namespace fs = std::filesystem;
namespace pf = kto::platform;

// The real best-practices object with every call recorded; an identifier in
// `failures` fails with its code instead.
class RecordedBestPractices final : public DispatchObject {
public:
    bool implements(const Guid& iid) const override { return real_->implements(iid); }
    HRESULT invoke(DispId id, DispArgs& args, Variant* result, ExceptionInfo* error) override {
        // Recorded before the failure check, so a call that is scripted to fail appears in the
        // list too.
        ids.push_back(id);
        if (id >= 1 && id <= 20 && id != 15 && id != 16 && id != 17 && !args.empty() && args[0].s)
            texts[id] = *args[0].s;
        // A scripted failure never reaches the real object. If it hits a setter, the real object
        // lacks that value, which is how the tests produce a half-loaded entry.
        if (auto it = failures.find(id); it != failures.end()) return it->second;
        return real_->invoke(id, args, result, error);
    }
    std::vector<DispId> ids;
    std::map<DispId, std::wstring> texts;
    std::map<DispId, HRESULT> failures;

private:
    DispatchRef real_ = makeBestPracticesObject();
};

// The pieces are put together as they are, without escaping, so callers must pass text that is
// already valid XML.
std::string bp(const std::string& attrs, const std::string& caption, const std::string& body = {}) {
    return "<bp " + attrs + "><caption>" + caption + "</caption>" + body + "</bp>";
}

// A registry best practice on "Software\Brannock Storage\<value>".
std::string regBp(const std::string& attrs, const std::string& caption, const std::string& value,
                  const std::string& acceptable, const std::string& root = "HKLM") {
    // The required value is always 15, so a successful apply shows as "15" in the registry,
    // whichever value the entry names. The acceptable range differs by caller: 60 fails "5-20",
    // while 3 passes "1-5".
    return bp(attrs, caption,
              "<sourceinfo type=\"registry\" datatype=\"integer\"><registryentry root=\"" + root +
                  "\" source=\"Software\\Brannock Storage\" key=\"" + value + "\"/></sourceinfo>"
                  "<acceptablevalue datatype=\"integer\">" + acceptable + "</acceptablevalue>"
                  "<requiredvalue>15</requiredvalue>");
}

// `lists` goes in beside the best-practice list, not inside it; the driver and package tests use
// it for their own elements.
std::string document(const std::string& entries, const std::string& lists = {}) {
    return "<?xml version=\"1.0\"?>\n<host><bestpracticelist>" + entries + "</bestpracticelist>" + lists + "</host>";
}

std::vector<std::wstring> captions(const IktoBestPracticesList& list) {
    std::vector<std::wstring> out;
    for (const auto& p : list) out.push_back(p ? p->getCaption() : L"<null>");
    return out;
}

// Combines a sim host provider and sim registry with the real best-practices object and a document
// in a temporary directory. `com` is declared before the entries and the recorded object, so the
// thread stays initialised until those are gone. Each call of manager() builds a new manager, but
// all of them are given the same recorded object.
class HostMgrBestPractices : public ::testing::Test {
protected:
    HostMgrBestPractices() {
        setProvider(json::object());
        // 60 lies outside the range "5-20" and, on the next line, 3 lies inside "1-5", so the
        // tests get one value that needs a change and one that does not.
        pf::writeString(reg, "Software\\Brannock Storage", "Timeout", L"60");
        pf::writeString(reg, "Software\\Brannock Storage", "Retries", L"3");
    }
    void setProvider(json section) {
        providerEntry.reset();
        // Every provider gets a log of its own, so expectations on `log` cover only the calls
        // since the last setProvider.
        log = std::make_shared<SimCallLog>();
        providerEntry.emplace(kHostProviderProgId, [section, l = log] {
            return makeHostProviderObject(makeSimHostProvider(section, l));
        });
    }
    // Writes the document and remembers its narrow path in `path`. The mode is set explicitly,
    // because a umask that leaves the file writable by its group would get the document refused. A
    // second call with the default name overwrites the first document.
    std::wstring file(const std::string& xml, const std::string& name = "bp.xml") {
        path = dir.write(name, xml);
        ::chmod(path.c_str(), 0644);
        return wide(path);
    }
    std::unique_ptr<CHostMgr> manager() {
        auto m = std::make_unique<CHostMgr>();
        m->Initialize();
        return m;
    }
    // The result of the read is ignored; if the value does not exist the text stays empty.
    std::wstring regValue(const char* name) {
        std::wstring v;
        pf::readString(reg, "Software\\Brannock Storage", name, v);
        return v;
    }

    pf::SimRegistry reg;
    pf::ScopedBackend<pf::Registry> useRegistry{reg, &pf::setRegistry};
    // 1422972309 is 3 February 2015, 14:05:09 UTC. The run test expects it in the document as
    // "03-02-2015 02:05:09", so the day comes first and the hour is on a twelve-hour clock.
    pf::SimClock clock{1422972309};
    pf::ScopedBackend<pf::Clock> useClock{clock, &pf::setClock};
    ScopedInitialize com;
    std::shared_ptr<SimCallLog> log;
    std::optional<ScopedClassEntry> providerEntry;
    // Kept by the test as well as by the factory, so a test can script failures and read the
    // recorded identifiers while managers come and go.
    std::shared_ptr<RecordedBestPractices> bpObject = std::make_shared<RecordedBestPractices>();
    ScopedClassEntry bpEntry{kBestPracticesProgId, [o = bpObject] { return DispatchRef(o); }};
    DocumentDir dir;
    std::string path;
};

// An empty path makes the manager look in the settings tree. The three stages are no value, a
// value that is too long, and a usable one; the first two give 10020.
TEST_F(HostMgrBestPractices, PathFromTheSettingsTreeOr10020) {
    kto::test::TraceCapture traces;
    IktoBestPracticesList list;
    std::wstring message;
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, L"", message, true), 10020);
    EXPECT_EQ(message, hostErrorText(10020));
    EXPECT_TRUE(traces.contains(L"Xml file path is empty. Reading from the default location", 2));
    EXPECT_TRUE(traces.contains(L"Failed to read default path location from registry - .", 1));
    // The run was requested, but without a path it ends before the host is asked anything.
    EXPECT_TRUE(log->calls().empty());

    IktoHostHotFixesList fixes;
    IktoHostDriversList drivers;
    // 130 characters, one more than the 129 that fit, so the setting exists but cannot be used.
    pf::writeString(reg, "Software\\Wow6432Node\\Brannock Storage", "BestPracticesDocumentPath",
                    std::wstring(130, L'x'));  // longer than the value the reader takes
    EXPECT_EQ(manager()->GetHotFixes(fixes, L"", message), 10020);

    const std::wstring doc = file(document(regBp("platform=\"Linux\"", "T", "Timeout", "5-20")));
    pf::writeString(reg, "Software\\Wow6432Node\\Brannock Storage", "BestPracticesDocumentPath", doc);
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, L"", message, false), 0);
    EXPECT_EQ(captions(list), std::vector<std::wstring>{L"T"});
    EXPECT_EQ(manager()->GetBlackListedDrivers(drivers, L"", message), 0);
}

// An absent file, a directory and a text that is not XML give the same code and message to the
// caller. Only the trace tells the three causes apart.
TEST_F(HostMgrBestPractices, UnloadableDocumentsGive10021) {
    kto::test::TraceCapture traces;
    const std::pair<std::wstring, std::wstring> cases[] = {
        {wide((dir.path / "none.xml").string()), L"File was not found"},
        {wide(dir.path.string()), L"Error reading from file/stream"},
        {file("not xml at all"), L"Unknown error"},
    };
    for (const auto& [doc, why] : cases) {
        IktoBestPracticesList list;
        IktoHostHotFixesList fixes;
        IktoHostDriversList drivers;
        std::wstring message;
        EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 10021);
        EXPECT_EQ(message, hostErrorText(10021));
        EXPECT_EQ(manager()->GetHotFixes(fixes, doc, message), 10021);
        EXPECT_EQ(manager()->GetBlackListedDrivers(drivers, doc, message), 10021);
        EXPECT_TRUE(traces.contains(L"Failed to load the BestPractices XML: " + why, 1)) << why;
    }
    // Loading comes first: neither the host provider nor the best-practices object has been called
    // in any of the cases.
    EXPECT_TRUE(log->calls().empty());
    EXPECT_TRUE(bpObject->ids.empty());
}

TEST_F(HostMgrBestPractices, ListingWithoutARunTouchesNothing) {
    // A and B show that the platform is compared without regard to case. D names a version, and
    // the version is not asked for without a run, so D is left out. E has no platform and is left
    // out as well.
    const std::string xml = document(regBp("platform=\"Linux\"", "A", "Timeout", "5-20") +
                                     regBp("platform=\"linux\"", "B", "Timeout", "5-20") +
                                     regBp("platform=\"Windows\"", "C", "Timeout", "5-20") +
                                     regBp("platform=\"Linux\" os=\"12\"", "D", "Timeout", "5-20") +
                                     regBp("", "E", "Timeout", "5-20"));
    const std::wstring doc = file(xml);
    IktoBestPracticesList list;
    std::wstring message;
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, false), 0);
    // "Windows" entries are skipped on this host and "linux" ones apply.
    EXPECT_EQ(captions(list), (std::vector<std::wstring>{L"A", L"B"}));
    EXPECT_TRUE(log->calls().empty());
    EXPECT_TRUE(bpObject->ids.empty());
    EXPECT_EQ(readAll(path), xml);
    // Listing takes no lock, and the file beside the document proves it by its absence.
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
}

// Follows one run from start to end: which entries apply, which calls are made and in what order,
// and what is then found in the saved file.
TEST_F(HostMgrBestPractices, RunAnalysesRecordsAndSaves) {
    setProvider({{"osVersion", "Bookworm"}, {"hostName", "h1"}, {"domain", "d.test"}, {"architecture", "AMD64"}});
    // Two of the four entries apply. "BOOKWORM" matches the scripted "Bookworm" without regard to
    // case, and an entry that names no version applies to every version.
    const std::wstring doc = file(document(
        regBp("platform=\"Linux\" os=\"BOOKWORM\"", "Timeout", "Timeout", "5-20") +
        regBp("platform=\"Windows\"", "Other platform", "Timeout", "5-20") +
        regBp("platform=\"Linux\" os=\"11\"", "Other version", "Timeout", "5-20") +
        regBp("platform=\"Linux\"", "Retries", "Retries", "1-5")));
    IktoBestPracticesList list;
    std::wstring message;
    ASSERT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 0) << message;
    ASSERT_EQ(captions(list), (std::vector<std::wstring>{L"Timeout", L"Retries"}));
    EXPECT_EQ(list[0]->getOriginalValue(), L"60");
    // 60 is outside 5 to 20, so a change is needed; the second entry's 3 is inside 1 to 5.
    EXPECT_TRUE(list[0]->needsChange());
    EXPECT_EQ(list[1]->getOriginalValue(), L"3");
    EXPECT_FALSE(list[1]->needsChange());
    // The host is described once for the whole run, not once per entry.
    EXPECT_EQ(log->ids(), (std::vector<DispId>{op::osName, op::osVersion, op::hostName, op::domain, op::architecture}));
    // 16 opens an entry, the setters follow, and 15 judges it last. An identifier out of place
    // would mean that an entry is judged before all its values are set.
    std::vector<DispId> perRecord{16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18, 19, 20, 15};
    std::vector<DispId> both = perRecord;
    both.insert(both.end(), perRecord.begin(), perRecord.end());
    EXPECT_EQ(bpObject->ids, both);

    // The document is read again from disk with a separate object, so the checks see what was
    // saved and not what the manager held in memory.
    BestPracticesXML saved;
    std::wstring error;
    ASSERT_TRUE(saved.LoadDocument(doc, error));
    const pugi::xml_node host = saved.document().child("host");
    EXPECT_STREQ(host.child_value("lastruntime"), "03-02-2015 02:05:09");
    // The section scripts no system name, so this is the sim provider's default.
    EXPECT_STREQ(host.child_value("os"), "Debian GNU/Linux");
    EXPECT_STREQ(host.child_value("machinename"), "h1");
    EXPECT_STREQ(host.child_value("domain"), "d.test");
    EXPECT_STREQ(host.child_value("archtype"), "AMD64");
    auto first = saved.GetFirstBestPractice();
    EXPECT_EQ(first->getOriginalValue(), L"60");
    EXPECT_TRUE(first->needsChange());
    // The reader walks through all the entries in the file, also those that do not apply. The
    // second is checked here and the third is stepped over to reach the last one.
    auto skipped = saved.GetNextBestPractice();
    EXPECT_EQ(skipped->getOriginalValue(), L"");  // not for this host: untouched
    saved.GetNextBestPractice();
    auto last = saved.GetNextBestPractice();
    EXPECT_EQ(last->getOriginalValue(), L"3");
    EXPECT_FALSE(last->needsChange());
}

// With no successful analysis there is nothing new to save, so the file must stay as it was, byte
// for byte, even though the run itself returns 0.
TEST_F(HostMgrBestPractices, RunWhoseAnalysesAllFailLeavesTheFileAlone) {
    kto::test::TraceCapture traces;
    // The first entry fails on its registry root and the second on its absent source. The second
    // also carries results of an earlier run, to show that a failed analysis does not wipe them.
    const std::string xml = document(
        regBp("platform=\"Linux\"", "Wrong root", "Timeout", "5-20", "HKCU") +
        bp("platform=\"Linux\"", "No source", "<needschange>TRUE</needschange><originalvalue>7</originalvalue>"));
    const std::wstring doc = file(xml);
    IktoBestPracticesList list;
    std::wstring message;
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 0);
    EXPECT_EQ(readAll(path), xml);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[1]->needsChange());  // as the document said
    EXPECT_EQ(list[1]->getOriginalValue(), L"7");
    // Both entries fail and share one message, so the later text replaces the earlier one. Each
    // entry's own reason is kept in its analysisError.
    EXPECT_EQ(message, L"unknown source type '' (registry or command)");  // the last failure
    EXPECT_TRUE(traces.contains(L"ProcessBestPractice(Wrong root) failed: registry root 'HKCU' is not supported: "
                                L"only HKLM is", 1));
    EXPECT_EQ(std::dynamic_pointer_cast<BestPractice>(list[0])->analysisError(),
              L"registry root 'HKCU' is not supported: only HKLM is");
}

// Separates the levels of failure. An error while one entry is loaded or judged concerns that
// entry and the run still returns 0; an error while the host is being described ends the run with
// 1.
TEST_F(HostMgrBestPractices, ComErrorsOfTheAnalysis) {
    kto::test::TraceCapture traces;
    const std::string xml = document(regBp("platform=\"Linux\"", "T", "Timeout", "5-20"));
    const std::wstring doc = file(xml);
    // 15 is the judging call, so the setters have already gone through when the failure comes.
    bpObject->failures[15] = hr::fail;
    IktoBestPracticesList list;
    std::wstring message;
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 0);
    EXPECT_EQ(message, pf::hresultText(hr::fail));
    EXPECT_TRUE(traces.contains(L"CHostMgr::ProcessBestPractice > ProcessBestPractice(T) failed: " + message, 1));
    EXPECT_EQ(readAll(path), xml);

    // A setter fails: the component holds half an entry, so nothing is
    // judged with it, and the entry's failure is the setter's.
    bpObject->failures = {{3, hr::invalidArgument}};
    // Emptied so that the count of evaluate calls below covers this run alone.
    bpObject->ids.clear();
    list.clear();
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 0);
    EXPECT_EQ(message, pf::hresultText(hr::invalidArgument));
    EXPECT_TRUE(traces.contains(L"CHostMgr::LoadCOMBestPractice > LoadCOMBestPractice(T) failed: " +
                                    pf::hresultText(hr::invalidArgument), 1));
    EXPECT_EQ(std::count(bpObject->ids.begin(), bpObject->ids.end(), bpop::evaluate), 0);
    EXPECT_EQ(readAll(path), xml);

    // The system name is the first thing a run asks the host for, so the run fails before it
    // reaches an entry.
    setProvider({{"osName", {{"comError", "0x80004005"}}}});
    list.clear();
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 1);
    EXPECT_TRUE(traces.contains(L"CHostMgr::GetBestPracticeRunResults > RunBestPracticesAnalyzer failed: " +
                                    pf::hresultText(hr::fail), 1));
}

TEST_F(HostMgrBestPractices, FailedSaveIsReportedAndTheOriginalKept) {
    const std::string xml = document(regBp("platform=\"Linux\"", "T", "Timeout", "5-20"));
    const std::wstring doc = file(xml);
    pf::SimFiles files;  // the disk is full where the document lies
    files.addDirectory(dir.path.string());
    // Stored before the failure is scripted, because this write needs the path as well.
    ASSERT_EQ(files.writeFileAtomic(path, xml), 0);
    files.failOpen(path, ENOSPC);
    pf::ScopedBackend<pf::Files> useFiles(files, &pf::setFiles);
    IktoBestPracticesList list;
    std::wstring message;
    // The analysis went through and only the save failed. The result is 1, but the list is filled,
    // so a caller can still show what was found.
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 1);
    EXPECT_EQ(message, L"Cannot save " + doc + L": No space left on device");
    EXPECT_EQ(files.contents(path), xml);
    EXPECT_EQ(list.size(), 1u);  // the results are still handed back
}

TEST_F(HostMgrBestPractices, ARunWaitsForTheDocumentsLock) {
    kto::test::TraceCapture traces;
    const std::string xml = document(regBp("platform=\"Linux\"", "T", "Timeout", "5-20"));
    const std::wstring doc = file(xml);
    pf::SimSync sync;
    // Makes the wait on the lock belonging to bp.xml time out at once, as if another run still
    // held it.
    sync.forceResult("bp.xml", pf::WaitResult::TimedOut);
    pf::ScopedBackend<pf::Sync> useSync(sync, &pf::setSync);
    IktoBestPracticesList list;
    std::wstring message;
    // The same code as for a document that cannot be loaded. The appended reason is what tells the
    // two situations apart.
    EXPECT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 10021);
    EXPECT_TRUE(traces.contains(L"Failed to load the BestPractices XML: Another run still holds the lock file " + doc +
                                    L".lock", 1));
    // The document itself loads: the message must say what stood in the way.
    EXPECT_EQ(message, hostErrorText(10021) + L" Another run still holds the lock file " + doc + L".lock");
    EXPECT_TRUE(bpObject->ids.empty());
    EXPECT_EQ(readAll(path), xml);
}

// ---- A document as an unprivileged local user can plant it -----------------

constexpr uid_t kAttacker = 54321;  // neither root nor this account

// Runs `plant` as the attacker: a child that gave up root first. False when
// any step failed.
bool asAttacker(const std::function<void()>& plant) {
    return kto::test::asAccount(kAttacker, [&] {
        plant();
        return true;
    });
}

// The Linux lock backend, with `between` run as the lock file is opened: the
// attacker's moment between the lock and the load.
class SyncWithAMoment final : public pf::Sync {
public:
    explicit SyncWithAMoment(std::function<void()> between) : between_(std::move(between)) {}
    // Passed straight on: the inserted step belongs only to the lock that is opened through a
    // folder descriptor.
    int openMutex(const std::string& name, const std::string& folder, std::unique_ptr<pf::NamedMutex>& out) override {
        return real_->openMutex(name, folder, out);
    }
    int openMutexIn(int fd, const std::string& folder, const std::string& name,
                    std::unique_ptr<pf::NamedMutex>& out) override {
        // exchange empties the member before the function is called, so the step happens once even
        // if the lock is opened again. It runs before the real lock file is opened, at a point
        // where the caller already holds the folder as `fd`.
        if (between_) std::exchange(between_, nullptr)();
        return real_->openMutexIn(fd, folder, name, out);
    }

private:
    std::function<void()> between_;
    std::unique_ptr<pf::Sync> real_ = pf::makeLinuxSync();
};

// A command entry whose program, if it ever ran, would leave `marker`, and
// a registry entry that would be read and set to 15.
std::string plantedEntries(const fs::path& marker, const std::string& program = "/usr/bin/touch") {
    // Both entries carry needschange "true", so an apply would act on them even though no analysis
    // has succeeded. The program is named as the source and as the set command, so running it in
    // either role would leave the marker.
    return bp("platform=\"Linux\"", "Cmd",
              "<sourceinfo type=\"command\"><commandentry command=\"" + program + "\" param=\"" + marker.string() +
                  "\"/></sourceinfo><acceptablevalue>y</acceptablevalue><setinfo><commandentry command=\"" + program +
                  "\" param=\"" + marker.string() + "\"/></setinfo><needschange>true</needschange>") +
           bp("platform=\"Linux\"", "Reg",
              "<sourceinfo type=\"registry\" datatype=\"integer\"><registryentry root=\"HKLM\" "
              "source=\"Software\\Brannock Storage\" key=\"Timeout\"/></sourceinfo>"
              "<acceptablevalue datatype=\"integer\">5-20</acceptablevalue><requiredvalue>15</requiredvalue>"
              "<needschange>true</needschange>");
}

void writeFile(const fs::path& p, const std::string& text, mode_t mode) {
    // The stream is a temporary and is closed at the end of this statement, so the content is
    // complete before the mode is set. Setting it explicitly makes it independent of the umask.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, fs::perms(mode));
}

// Goes through five places where a document is refused because of its owner, its mode, its folder
// or a link. Each time the entries are still listed, but with the refusal as their reason, and
// neither the run nor the apply has any effect.
TEST_F(HostMgrBestPractices, NothingOfAnUntrustedDocumentIsReadRunOrChanged) {
    if (::geteuid() != 0) GTEST_SKIP() << "the attacker is another account: becoming it needs root";
    const fs::path home = dir.path / "home", sticky = dir.path / "sticky", group = dir.path / "group",
                   trusted = dir.path / "trusted", marker = dir.path / "ran";
    for (const fs::path& f : {home, sticky, group, trusted}) fs::create_directories(f);
    // 01777 is writable by everyone with the sticky bit set, as on a shared temporary directory.
    // The sticky bit does not make the folder acceptable.
    fs::permissions(sticky, fs::perms(01777));
    ASSERT_EQ(::chown(home.c_str(), kAttacker, kAttacker), 0);
    const std::string xml = document(plantedEntries(marker));
    writeFile(trusted / "bp.xml", xml, 0644);
    // The wording used when the folder is at fault and not the document; for a fault of the
    // document itself the case gives the bare reason.
    auto folderOf = [](const fs::path& f, const wchar_t* why) {
        return L"folder " + wide(f.string()) + L" does not pass: " + why;
    };
    struct Case {
        const char* what;
        fs::path doc;
        std::function<void()> plant;
        std::wstring why;
    } cases[] = {
        {"the attacker's own folder", home / "d" / "bp.xml",
         [&] { ASSERT_TRUE(asAttacker([&] { fs::create_directory(home / "d"); writeFile(home / "d" / "bp.xml", xml, 0644); })); },
         L"it is owned by user 54321, neither root nor this account"},
        {"root's document in the attacker's folder", home / "root.xml", [&] { writeFile(home / "root.xml", xml, 0644); },
         folderOf(home, L"it is owned by user 54321, neither root nor this account")},
        {"a sticky folder everyone may write", sticky / "bp.xml", [&] { writeFile(sticky / "bp.xml", xml, 0644); },
         folderOf(sticky, L"it is writable by everyone")},
        {"a document its group may write", group / "bp.xml", [&] { writeFile(group / "bp.xml", xml, 0664); },
         L"it is writable by its group"},
        {"a link to root's trusted document", home / "bp.xml",
         [&] { ASSERT_TRUE(asAttacker([&] { fs::create_symlink(trusted / "bp.xml", home / "bp.xml"); })); },
         L"it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const std::wstring doc = wide(c.doc.string());
        // One text serves two places: the analysis error after the run and the reason for not
        // applying.
        const std::wstring refusal = L"Nothing of " + doc + L" is read, run or changed: " + c.why;
        IktoBestPracticesList list;
        std::wstring message;
        // A refusal is not an error of the run: it returns 0 with both entries in the list, and
        // the caller has to look at the entries to learn of it.
        ASSERT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 0) << message;
        ASSERT_EQ(list.size(), 2u);
        for (const auto& p : list) EXPECT_EQ(std::dynamic_pointer_cast<BestPractice>(p)->analysisError(), refusal);
        // Apply works from the list alone, without a path, so the refusal has to travel with the
        // entries.
        EXPECT_EQ(manager()->ApplyHostBestPractices(list, message, false), 10028);
        for (const auto& p : list) EXPECT_EQ(p->getFailedToApplyReason(), refusal);
        // Nothing read (no value copied into the document), run, set or written.
        EXPECT_TRUE(bpObject->ids.empty());
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(regValue("Timeout"), L"60");
        EXPECT_EQ(readAll(c.doc.string()), xml);
        EXPECT_FALSE(fs::exists(c.doc.string() + ".lock"));
        // Matters for the link case: the file the link points to must stay unchanged and get no
        // lock file either.
        EXPECT_EQ(readAll((trusted / "bp.xml").string()), xml);
        EXPECT_FALSE(fs::exists(trusted / "bp.xml.lock"));
    }
}

// The reported attack: the document's folder swapped for a link to a folder
// holding a trusted document while the lock is held. The lock, the load and
// the save go through the folder opened first, so the results land in the
// folder that was checked and the other document is not touched.
TEST_F(HostMgrBestPractices, TheSaveGoesIntoTheFolderTheDocumentWasReadFrom) {
    // `moved` is where the original folder ends up, and `other` is what its old name leads to
    // after the swap.
    const fs::path d = dir.path / "d", moved = dir.path / "d.moved", other = dir.path / "other";
    fs::create_directories(d);
    fs::create_directories(other);
    const std::string mine = document(regBp("platform=\"Linux\"", "T", "Timeout", "5-20"));
    const std::string theirs = document(regBp("platform=\"Linux\"", "Other", "Retries", "1-5"));
    writeFile(d / "bp.xml", mine, 0644);
    writeFile(other / "bp.xml", theirs, 0644);
    // By the time this runs the manager has opened the folder, so the rename changes only what the
    // name leads to and not the folder it holds.
    SyncWithAMoment sync([&] {
        fs::rename(d, moved);
        fs::create_directory_symlink(other, d);
    });
    pf::ScopedBackend<pf::Sync> useSync(sync, &pf::setSync);
    IktoBestPracticesList list;
    std::wstring message;
    ASSERT_EQ(manager()->GetBestPracticeRunResults(list, wide((d / "bp.xml").string()), message, true), 0) << message;
    // The caption T comes from the original document; "Other" would show that the load had
    // followed the new link.
    ASSERT_EQ(captions(list), std::vector<std::wstring>{L"T"});
    EXPECT_EQ(readAll((other / "bp.xml").string()), theirs);
    EXPECT_FALSE(fs::exists(other / "bp.xml.lock"));
    // The result is looked for under the new name of the original folder. 60 is the Timeout value,
    // so the entry was really analysed and saved there.
    EXPECT_NE(readAll((moved / "bp.xml").string()).find("<originalvalue>60</originalvalue>"), std::string::npos);
    EXPECT_TRUE(fs::exists(moved / "bp.xml.lock"));
}

// A document swapped between the lock and the load is judged as the file
// that was read: a group-writable one put in its place names no program
// that runs, and nothing is saved over it.
TEST_F(HostMgrBestPractices, ADocumentSwappedAfterTheLockIsJudgedAsItIsRead) {
    const fs::path marker = dir.path / "ran";
    const std::string swapped = document(plantedEntries(marker));
    const std::wstring doc = file(document(regBp("platform=\"Linux\"", "Reg", "Timeout", "5-20")));
    SyncWithAMoment sync([&] {
        // Written under another name and then renamed over the document, so the path leads to a
        // different file with mode 0664 and not to the old one with new content.
        writeFile(dir.path / "new.xml", swapped, 0664);
        fs::rename(dir.path / "new.xml", path);
    });
    pf::ScopedBackend<pf::Sync> useSync(sync, &pf::setSync);
    IktoBestPracticesList list;
    std::wstring message;
    ASSERT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 0) << message;
    // The locked document has one entry and the new one has two, so this shows which of them was
    // read.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<BestPractice>(list[0])->analysisError(),
              L"Nothing of " + doc + L" is read, run or changed: it is writable by its group");
    EXPECT_TRUE(bpObject->ids.empty());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(readAll(path), swapped);
}

// A trusted document naming a program others could change: that entry is
// refused with the reason, the rest of the document runs.
TEST_F(HostMgrBestPractices, ProgramsOthersCouldChangeDoNotRun) {
    const fs::path open = dir.path / "open", marker = dir.path / "ran";
    fs::create_directories(open);
    // The copied program lies in a folder where everyone may replace files, and that alone is the
    // reason for the refusal.
    fs::permissions(open, fs::perms(01777));
    fs::copy_file("/usr/bin/touch", open / "touch");
    const std::string program = (open / "touch").string();
    // The source is a plain registry value and only the set command names the program. The entry
    // can therefore be analysed, and the refusal comes when it is applied.
    const std::string setByLooseProgram =
        bp("platform=\"Linux\"", "Set",
           "<sourceinfo type=\"registry\" datatype=\"integer\"><registryentry root=\"HKLM\" "
           "source=\"Software\\Brannock Storage\" key=\"Retries\"/></sourceinfo>"
           "<acceptablevalue datatype=\"integer\">5-20</acceptablevalue><setinfo><commandentry command=\"" +
               program + "\" param=\"" + marker.string() + "\"/></setinfo>");
    const std::wstring doc = file(document(plantedEntries(marker, program) + setByLooseProgram));
    const std::wstring why = L"program " + wide(program) + L" is not run: folder " + wide(open.string()) +
                             L" does not pass: it is writable by everyone";
    IktoBestPracticesList list;
    std::wstring message;
    ASSERT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, true), 0) << message;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<BestPractice>(list[0])->analysisError(), why);
    EXPECT_EQ(list[1]->getOriginalValue(), L"60");  // the registry entry is analysed
    EXPECT_EQ(list[2]->getOriginalValue(), L"3");
    // 3 is below the range 5 to 20. Without a needed change the apply below would have no reason
    // to try the program.
    ASSERT_TRUE(list[2]->needsChange());
    // One refused entry is enough for 10028, but it does not hold back the others: Timeout is
    // still set to 15.
    EXPECT_EQ(manager()->ApplyHostBestPractices(list, message, false), 10028);
    EXPECT_EQ(list[0]->getFailedToApplyReason(), why);
    EXPECT_FALSE(list[1]->getFailedToApply());
    EXPECT_EQ(list[2]->getFailedToApplyReason(), why);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(regValue("Timeout"), L"15");
}

// Takes one list through a selective apply, a full apply, a COM failure of the apply call and a
// failing setter, and checks that the document stays as it was.
TEST_F(HostMgrBestPractices, ApplyAllOrSelectedAndNeverWrites) {
    kto::test::TraceCapture traces;
    const std::string xml = document(regBp("platform=\"Linux\"", "Timeout", "Timeout", "5-20") +
                                     regBp("platform=\"Linux\"", "Retries", "Retries", "5-20") +
                                     regBp("platform=\"Linux\"", "Bad root", "Other", "5-20", "HKCU"));
    const std::wstring doc = file(xml);
    IktoBestPracticesList list;
    std::wstring message;
    ASSERT_EQ(manager()->GetBestPracticeRunResults(list, doc, message, false), 0);
    // The list comes from a listing without a run, so nothing has been judged yet, and the flag
    // that makes apply act is set by hand.
    for (const auto& p : list) std::dynamic_pointer_cast<BestPractice>(p)->setNeedsChange(true);
    const std::string before = readAll(path);

    list[1]->applyChange(true);
    // Shifts the later entries by one: from here on Retries is list[2] and "Bad root" is list[3].
    list.insert(list.begin() + 1, nullptr);
    // With true only entries marked through applyChange are handled, here Retries. The null entry
    // is traced and passed over and does not spoil the result.
    EXPECT_EQ(manager()->ApplyHostBestPractices(list, message, true), 0) << message;
    EXPECT_EQ(regValue("Timeout"), L"60");  // not requested
    EXPECT_EQ(regValue("Retries"), L"15");
    EXPECT_TRUE(traces.contains(L"Unexpected error. NULL BestPractice found.", 1));

    // With false all entries that need a change are tried. The last one fails and gives the call
    // its 10028, while the two before it are applied.
    EXPECT_EQ(manager()->ApplyHostBestPractices(list, message, false), 10028);
    EXPECT_EQ(message, hostErrorText(10028));
    EXPECT_EQ(regValue("Timeout"), L"15");
    EXPECT_FALSE(list[0]->getFailedToApply());
    EXPECT_FALSE(list[2]->getFailedToApply());
    EXPECT_TRUE(list[3]->getFailedToApply());
    EXPECT_EQ(list[3]->getFailedToApplyReason(), L"registry root 'HKCU' is not supported: only HKLM is");
    EXPECT_TRUE(traces.contains(L"ApplyHostBestPractices(Bad root) failed: registry root 'HKCU' is not supported: "
                                L"only HKLM is", 1));
    EXPECT_EQ(readAll(path), before);

    // 17 is the apply call. Its COM code is returned as it is and not turned into 10028, so
    // callers can meet both kinds of result.
    bpObject->failures[17] = hr::outOfMemory;
    EXPECT_EQ(manager()->ApplyHostBestPractices(list, message, false), hr::outOfMemory);
    EXPECT_EQ(message, pf::hresultText(hr::outOfMemory));

    // A setter fails: nothing is applied with half an entry, and it is said.
    bpObject->failures = {{3, hr::invalidArgument}};
    bpObject->ids.clear();
    // The earlier apply left 15 here. Going back to 60 makes it visible if anything is still
    // applied.
    pf::writeString(reg, "Software\\Brannock Storage", "Timeout", L"60");
    EXPECT_EQ(manager()->ApplyHostBestPractices(list, message, false), 10028);
    EXPECT_EQ(std::count(bpObject->ids.begin(), bpObject->ids.end(), bpop::apply), 0);
    EXPECT_EQ(regValue("Timeout"), L"60");
    EXPECT_TRUE(list[0]->getFailedToApply());
    EXPECT_EQ(list[0]->getFailedToApplyReason(), pf::hresultText(hr::invalidArgument));
}

// Reports the packages that the document requires for this version and the host does not have.
// Both the version and the package names are compared without regard to case.
TEST_F(HostMgrBestPractices, MissingHotFixesForThisVersion) {
    // The null element stands among the installed packages to show that the comparison copes with
    // it.
    setProvider({{"osVersion", "Bookworm"},
                 {"hotFixes", json::array({json::array({"MULTIPATH-TOOLS", "d", "c", "2024-01-01"}), nullptr})}});
    // Only sg3-utils is left: multipath-tools is installed, "old" is for version 11, and "never"
    // names no version, which here means it is not reported at all.
    const std::wstring doc = file(document("",
        "<requiredhotfixlist><h os=\"bookworm\"><Id>multipath-tools</Id></h><h os=\"Bookworm\"><Id>sg3-utils</Id>"
        "<description>SCSI tools</description></h><h><Id>never</Id></h><h os=\"11\"><Id>old</Id></h>"
        "</requiredhotfixlist>"));
    IktoHostHotFixesList fixes;
    std::wstring message;
    ASSERT_EQ(manager()->GetHotFixes(fixes, doc, message), 0) << message;
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0]->getId(), L"sg3-utils");
    EXPECT_EQ(fixes[0]->getDescription(), L"SCSI tools");
    EXPECT_EQ(log->ids(), (std::vector<DispId>{op::osVersion, op::hotFixes}));

    fixes.clear();
    // A document without a list of required packages is a success with nothing to report. This
    // call also overwrites bp.xml, the file that `doc` names.
    EXPECT_EQ(manager()->GetHotFixes(fixes, file(document("")), message), 0);
    EXPECT_TRUE(fixes.empty());

    setProvider({{"hotFixes", {{"answer", false}, {"error", "dpkg-query is not installed"}}}});
    // `doc` no longer holds a list of required packages, but the host is still asked and its
    // refusal is returned as 1.
    EXPECT_EQ(manager()->GetHotFixes(fixes, doc, message), 1);
    EXPECT_EQ(message, L"dpkg-query is not installed");
}

// Reports the drivers on the host that match an entry of the blacklist by name and, where the
// entry gives them, by system and version.
TEST_F(HostMgrBestPractices, BlacklistedDriversPresent) {
    kto::test::TraceCapture traces;
    // Pairs of the same name differ in letter case or version, so the result shows which parts are
    // compared.
    setProvider({{"osName", "Debian GNU/Linux"},
                 {"drivers", json::array({json::array({"floppy", "/lib/floppy.ko", "1.0"}),
                                          json::array({"FLOPPY", "", "2.0"}), json::array({"bnx2i", "", "1.2"}),
                                          json::array({"bnx2i", "", "1.3"}), json::array({"qla", "", ""}),
                                          json::array({"e1000", "", ""})})}});
    // floppy gives no version and so matches 1.0 and 2.0, while bnx2i matches 1.2 and not 1.3. An
    // entry without a system applies to every host, unlike a required package without one. e1000
    // is listed for another system and is left out.
    const std::wstring doc = file(document("",
        "<driverblacklist><d os=\"debian gnu/linux\"><name>floppy</name></d><d><name>bnx2i</name>"
        "<version>1.2</version></d><d os=\"Ubuntu\"><name>e1000</name></d><d><name>qla</name></d>"
        "</driverblacklist>"));
    IktoHostDriversList drivers;
    std::wstring message;
    ASSERT_EQ(manager()->GetBlackListedDrivers(drivers, doc, message), 0) << message;
    std::vector<std::wstring> found;
    // Empty fields keep their separating blanks, so the expected texts "FLOPPY 2.0 " and "qla  "
    // end in blanks on purpose.
    for (const auto& d : drivers) found.push_back(d->getName() + L" " + d->getVersion() + L" " + d->getPath());
    EXPECT_EQ(found, (std::vector<std::wstring>{L"floppy 1.0 /lib/floppy.ko", L"FLOPPY 2.0 ", L"bnx2i 1.2 ",
                                                L"qla  "}));
    // The blacklist entry names a system, but the driver handed back does not carry it.
    EXPECT_EQ(drivers[0]->getOS(), L"");
    EXPECT_EQ(log->ids(), (std::vector<DispId>{op::osName, op::drivers}));

    setProvider({{"drivers", {{"answer", false}, {"error", "no modules"}}}});
    EXPECT_EQ(manager()->GetBlackListedDrivers(drivers, doc, message), 1);
    EXPECT_EQ(message, L"no modules");
    // The refused query must not empty or extend the list the caller passed in.
    EXPECT_EQ(drivers.size(), 4u);  // as it was

    setProvider({{"drivers", {{"comError", "0x80004005"}}}});
    EXPECT_EQ(manager()->GetBlackListedDrivers(drivers, doc, message), 1);
    EXPECT_TRUE(traces.contains(L"COM Exception occurred while fetching black listed drivers: " + pf::hresultText(hr::fail),
                                1));
}

// The machine's own host provider and a real program: a value read from a
// file the test made, and a real set command changing that file.
TEST(HostMgrBestPracticesOnLinux, RealCommandSourceAndSetCommand) {
    // With a profile set, the manager would get the sim host and the test would no longer run
    // against the real one.
    if (std::getenv("KTO_HOST_PROFILE")) GTEST_SKIP() << "a host profile selects the sim host here";
    DocumentDir dir;
    const std::string conf = dir.write("iscsid.conf", "node.session.timeo.replacement_timeout = 120\n");
    // The key picks the setting's value out of what cat prints. In the set command {value} is
    // replaced by the required value 15 before sed rewrites the line in the same file.
    const std::string xml = document(bp(
        "platform=\"Linux\"", "Replacement timeout",
        "<sourceinfo type=\"command\" datatype=\"integer\"><commandentry command=\"/usr/bin/cat\" param=\"" + conf +
            "\" key=\"node.session.timeo.replacement_timeout\"/></sourceinfo>"
            "<acceptablevalue datatype=\"integer\">5-20</acceptablevalue><requiredvalue>15</requiredvalue>"
            "<setinfo><commandentry command=\"/usr/bin/sed\" param=\"-i -e "
            "s/^node.session.timeo.replacement_timeout.*/node.session.timeo.replacement_timeout={value}/ " +
            conf + "\"/></setinfo>"));
    const std::string path = dir.write("bp.xml", xml);
    ::chmod(path.c_str(), 0644);
    // Declared before the manager, so the thread's initialisation outlasts the manager's objects.
    ScopedInitialize com;
    CHostMgr mgr;
    mgr.Initialize();
    IktoBestPracticesList list;
    std::wstring message;
    ASSERT_EQ(mgr.GetBestPracticeRunResults(list, wide(path), message, true), 0) << message;
    ASSERT_EQ(list.size(), 1u);
    // 120 is outside 5 to 20, which is why the entry needs the change that is applied below.
    EXPECT_EQ(list[0]->getOriginalValue(), L"120");
    EXPECT_TRUE(list[0]->needsChange());
    EXPECT_NE(readAll(path).find("<originalvalue>120</originalvalue>"), std::string::npos);
    EXPECT_EQ(mgr.ApplyHostBestPractices(list, message, false), 0) << message;
    // The sed pattern covers the whole line, so the blanks around the equals sign are gone as
    // well; an edit of the number alone would have kept them.
    EXPECT_EQ(readAll(conf), "node.session.timeo.replacement_timeout=15\n");
}

}  // namespace
