// Host bus adapters: the component's adapters, then the SAS addresses read
// through a stand-in SAS library the tests build, block by block.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/HBAMgr.h"
#include "host/Page5.h"
#include "host/component/ComRuntime.h"
#include "host/component/HostProvider.h"
#include "host/component/Registration.h"
#include "host/component/SimHostProvider.h"
#include "platform/Module.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"
#include "tests/model/TraceCapture.h"
#include "tests/platform/AsAnotherUser.h"

namespace {

using nlohmann::json;
namespace com = kto::com;
namespace fs = std::filesystem;

// Scripts the SAS library and reads back what it was sent. This depends on dlopen giving the same
// loaded image for the same file, so that the values set here are the ones the code under test
// meets.
struct Standin {
    // A failed open leaves null here, which SetUp checks before anything else is called.
    void* handle = ::dlopen(KTO_SAS_STANDIN, RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F fn(const char* name) const {
        // F must be the exact signature of the exported function; neither compiler nor linker can
        // check it against the library.
        return reinterpret_cast<F>(::dlsym(handle, name));
    }
    void reset() const { fn<void (*)()>("standin_reset")(); }
    // The count is passed separately from the identifiers, so a case can claim 0xFFFF controllers
    // and supply 64.
    void init(uint32_t result, uint16_t count, std::vector<uint32_t> ids) const {
        fn<void (*)(uint32_t, uint16_t, const uint32_t*, size_t)>("standin_set_init")(result, count, ids.data(),
                                                                                       ids.size());
    }
    // Entries as SAS addresses; written least significant byte first as the library does.
    void page(uint32_t controller, std::vector<uint64_t> entries, uint32_t result = 0, int claimedPairs = -1,
              uint16_t pageLength = 0) const {
        std::vector<uint8_t> bytes;
        // 0x0102030405060708 is stored as 08 07 06 05 04 03 02 01, so the reader has to reverse
        // each entry to get the address back.
        for (uint64_t e : entries)
            for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(e >> (8 * i)));
        // A negative claim means the true number, two entries to a pair: six entries give 3. A
        // claim of 0 or more is written as given, even if the entries do not bear it out.
        const uint8_t pairs = static_cast<uint8_t>(claimedPairs >= 0 ? claimedPairs : entries.size() / 2);
        // The last argument counts entries of 8 bytes, not bytes.
        fn<void (*)(uint32_t, uint32_t, uint8_t, uint16_t, const uint8_t*, size_t)>("standin_set_page")(
            controller, result, pairs, pageLength, bytes.data(), entries.size());
    }
    // Returns the i-th block of a kind: 0 is initialise, 1 page read, 2 pass-through, 3 the page
    // request. A negative answer from the library means there is no such block and becomes an
    // empty vector. The largest block the tests expect is 40 bytes, so 64 leaves room.
    std::vector<uint8_t> record(int kind, size_t i) const {
        std::vector<uint8_t> out(64);
        const long n = fn<long (*)(int, size_t, uint8_t*, size_t)>("standin_record")(kind, i, out.data(), out.size());
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }
    // Counts by asking until an empty answer comes, so it relies on record giving an empty vector
    // past the end.
    size_t records(int kind) const {
        size_t n = 0;
        while (!record(kind, n).empty()) ++n;
        return n;
    }
};

struct Row {
    std::wstring type, name, desc;
    bool operator==(const Row&) const = default;
};
// Lets gtest print rows as text when a comparison fails; the wide strings must become UTF-8 for
// its narrow stream.
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << kto::platform::toUtf8(r.type + L"|" + r.name + L"|" + r.desc);
}

// Joins the two sources of GetHostHBAs: the component, replaced through entry, and the SAS
// library, found through the module folder. Tests script both, then call run.
class HostBusAdapters : public ::testing::Test {
protected:
    // The library keeps its script and its records for as long as it is loaded, so they are
    // cleared before each test. If the assertion fails, gtest does not run the test body.
    void SetUp() override {
        ASSERT_NE(standin.handle, nullptr) << ::dlerror();
        standin.reset();
    }
    // Component adapters as the sim provider gives them.
    void component(json hbas) {
        // A plain assignment would build the new guard first and destroy the old one afterwards,
        // and the old one's restore would then undo the new registration.
        entry.reset();  // restore before replacing again
        // The JSON is captured by value because the factory runs later, when the component is
        // created, after this function has returned.
        entry = std::make_unique<com::ScopedClassEntry>(com::kHostProviderProgId, [hbas] {
            return com::makeHostProviderObject(com::makeSimHostProvider({{"hbas", hbas}}));
        });
    }
    // Rows are collected whatever the result, so that tests can see the adapters delivered before
    // a failure.
    int32_t run(std::vector<Row>& rows, std::wstring& message) {
        IktoHostHbaList hbas;
        CHBAMgr mgr;
        const int32_t r = mgr.GetHostHBAs(hbas, message);
        for (const auto& h : hbas) rows.push_back({h->getHBAType(), h->getName(), h->getDesc()});
        return r;
    }

    Standin standin;
    kto::platform::SimModule module{fs::path(KTO_SAS_STANDIN).parent_path().string()};
    // Must be declared after module: members are destroyed in reverse order, so the backend is put
    // back before the module it points to is gone.
    kto::platform::ScopedBackend<kto::platform::Module> moduleGuard{module, &kto::platform::setModule};
    std::unique_ptr<com::ScopedClassEntry> entry;
    kto::test::TraceCapture trace;
};

// Six entries, four rows. "ISCSI" in capitals is skipped while "iscsi" is kept, a null type reads
// as an empty string, and the last two entries together yield a single empty row.
const json kComponentAdapters = json::array({json::array({"FC", "0x21000024ff000001", "QLE2692"}),
                                             json::array({"ISCSI", "iqn.x", "iSCSI host host3"}),
                                             json::array({"iscsi", "iqn.y", "lower case"}),
                                             json::array({nullptr, "", "no type"}), nullptr, json::array()});
const std::vector<Row> kComponentRows = {{L"FC", L"0x21000024ff000001", L"QLE2692"},
                                         {L"iscsi", L"iqn.y", L"lower case"},
                                         {L"", L"", L"no type"},
                                         {L"", L"", L""}};

TEST_F(HostBusAdapters, ComponentAdaptersThenOneEntryPerDistinctSasAddress) {
    component(kComponentAdapters);
    standin.init(0, 2, {7, 9});
    // Controller 7: ports and device names; controller 9 repeats a device name.
    standin.page(7, {0x5000c50012345670, 0x5000c50012345678, 0x0, 0x0, 0x500605b0000000a0, 0x500605b0000000a8});
    // Entries alternate between port and device name. Controller 7 gives the names ending 678 and
    // 0a8, its zero pair gives nothing, and the 0a8 repeated here adds no row. Since there are
    // device names, none of the port addresses is listed.
    standin.page(9, {0x500605b0000000a1, 0x500605b0000000a8});
    std::vector<Row> rows;
    // A marker: a call that succeeds must leave the caller's message alone.
    std::wstring message = L"unchanged";
    ASSERT_EQ(run(rows, message), 0);
    std::vector<Row> want = kComponentRows;
    want.push_back({L"SAS", L"5000c50012345678", L"SAS Device Name"});
    want.push_back({L"SAS", L"500605b0000000a8", L"SAS Device Name"});
    EXPECT_EQ(rows, want);
    EXPECT_EQ(message, L"unchanged");
    EXPECT_TRUE(trace.contains(L"ISCSI iSCSI host host3 (skipping)", 2));
    EXPECT_TRUE(trace.contains(L"FC HBA: 0x21000024ff000001", 2));
    EXPECT_TRUE(trace.contains(L"SAS DEVICE NAME: 5000c50012345678", 2));
}

TEST_F(HostBusAdapters, CommandBlocksAreLaidOutByteForByte) {
    component(json::array());
    // Four different bytes, so that a wrong byte order would show in the page read block, which
    // expects 44 33 22 11.
    standin.init(0, 1, {0x11223344});
    // The device name is zero, so the row checked at the end comes from the port address. Its last
    // byte, 08, has the low three bits clear already and stays the same.
    standin.page(0x11223344, {0x0102030405060708, 0x0});
    std::vector<Row> rows;
    std::wstring message;
    ASSERT_EQ(run(rows, message), 0);
    const std::vector<uint8_t> init = standin.record(0, 0), read = standin.record(1, 0), pass = standin.record(2, 0),
                               request = standin.record(3, 0);
    // The sizes are asserted, not just expected, because the checks below index into the blocks.
    ASSERT_EQ(init.size(), 40u);
    ASSERT_EQ(read.size(), 40u);
    ASSERT_EQ(pass.size(), 36u);
    ASSERT_EQ(request.size(), 32u);
    // Covers from up to but not including to, so that neighbouring checks can share a boundary.
    const auto zeroes = [](const std::vector<uint8_t>& b, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    // Initialise: type 0, command 0, data size 260, the list's address.
    EXPECT_EQ(init[0], 0);
    EXPECT_EQ(init[1], 0);
    EXPECT_TRUE(zeroes(init, 2, 28));
    // 260 is 0x0104, stored least significant byte first.
    EXPECT_EQ(std::vector<uint8_t>(init.begin() + 28, init.begin() + 32), (std::vector<uint8_t>{0x04, 0x01, 0, 0}));
    // The address differs from run to run, so the check is that it is set at all.
    EXPECT_FALSE(zeroes(init, 32, 40));
    // Page read: type 6, command 3, the controller id, data size 36.
    EXPECT_EQ(read[0], 6);
    EXPECT_EQ(read[1], 3);
    EXPECT_TRUE(zeroes(read, 2, 4));
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 4, read.begin() + 8), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_TRUE(zeroes(read, 8, 28));
    EXPECT_EQ(std::vector<uint8_t>(read.begin() + 28, read.begin() + 32), (std::vector<uint8_t>{36, 0, 0, 0}));
    // Pass-through: reply size 8096, 0x07040000, 2 at 12, buffer address at 28 (unaligned).
    EXPECT_EQ(std::vector<uint8_t>(pass.begin(), pass.begin() + 8),
              (std::vector<uint8_t>{0xA0, 0x1F, 0, 0, 0x00, 0x00, 0x04, 0x07}));
    EXPECT_TRUE(zeroes(pass, 8, 12));
    EXPECT_EQ(pass[12], 2);
    EXPECT_TRUE(zeroes(pass, 13, 28));
    // Offset 28 is no multiple of 8. A struct with natural alignment would move the pointer to 32
    // and grow to 40 bytes, so the block has to be packed to 36.
    EXPECT_FALSE(zeroes(pass, 28, 36));
    // Request: 0x0101, length 8096, 0x18, page 5, 9, zeroes elsewhere.
    const std::vector<uint8_t> head = {0x01, 0x01, 0, 0, 0xA0, 0x1F, 0x18, 0};
    // The length 8096 is 0x1FA0 and appears as A0 1F at offset 4, the same value as the reply size
    // in the pass-through block.
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 8), head);
    EXPECT_TRUE(zeroes(request, 8, 22));
    EXPECT_EQ(request[22], 5);
    EXPECT_EQ(request[23], 9);
    EXPECT_TRUE(zeroes(request, 24, 32));
    EXPECT_EQ(rows, (std::vector<Row>{{L"SAS", L"0102030405060708", L"SAS Device Name"}}));
}

TEST_F(HostBusAdapters, DeviceNamesFallBackToPortAddressesWithTheLowBitsCleared) {
    component(json::array());
    standin.init(0, 1, {1});
    // Every device name is zero. The last digits f, c, 9 and e all become 8 once the low three
    // bits are cleared, so four ports end as one address. Duplicates must therefore be dropped
    // after the clearing, not before.
    standin.page(1, {0x5000000000000abf, 0, 0x5000000000000abc, 0, 0x5000000000000ab9, 0, 0x5000000000000abe, 0});
    std::vector<Row> rows;
    std::wstring message;
    ASSERT_EQ(run(rows, message), 0);
    EXPECT_EQ(rows, (std::vector<Row>{{L"SAS", L"5000000000000ab8", L"SAS Device Name"}}));
}

// Trouble with the SAS library does not fail the call: the code is 0 in every row, the message
// stays untouched and the component's adapters are still listed.
TEST_F(HostBusAdapters, LibraryFaults) {
    struct Case {
        const char* name;
        bool present;
        uint32_t initResult;
        uint16_t count;
        std::vector<uint32_t> ids;
        int32_t code;
        size_t sasRows;
        size_t pageReads;
        const wchar_t* trace;
    };
    std::vector<uint32_t> many(64);
    for (uint32_t i = 0; i < 64; ++i) many[i] = 100 + i;
    const Case cases[] = {
        {"absent", false, 0, 0, {}, 0, 0, 0, L"Error occurred while initializing the SAS library"},
        {"init fails", true, 0x17, 1, {1}, 0, 0, 0, L"failed to initialize library: 0x17"},
        {"no controllers", true, 0, 0, {}, 0, 0, 0, nullptr},
        // The list holds 64 identifiers, whatever count the library writes.
        {"count 0xFFFF", true, 0, 0xFFFF, many, 0, 64, 64, L"The SAS library reports 65535 controllers; its list holds 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records add up across calls, and the number of page reads is compared for each row.
        standin.reset();
        component(kComponentAdapters);
        fs::path empty = fs::temp_directory_path() / ("kto-no-sas-" + std::to_string(::getpid()));
        fs::create_directories(empty);
        // An empty folder stands for a missing library.
        if (!c.present) module.setFolder(empty.string());
        standin.init(c.initResult, c.count, c.ids);
        // Every controller gets its own device name, so none is dropped as a duplicate: 64
        // controllers must give 64 rows.
        for (uint32_t id : c.ids) standin.page(id, {0x5000000000000000ull + id, 0x5000000000001000ull + id});
        std::vector<Row> rows;
        std::wstring message = L"unchanged";
        EXPECT_EQ(run(rows, message), c.code);
        EXPECT_EQ(message, L"unchanged");
        // Must end the test on a mismatch, since the next line takes the first four rows.
        ASSERT_EQ(rows.size(), kComponentRows.size() + c.sasRows);
        EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 4), kComponentRows);
        // One page read for each identifier the list can hold: 64, not the 65535 claimed.
        EXPECT_EQ(standin.records(1), c.present ? c.pageReads : 0u);
        // The capture runs through the whole table, so every row with a trace needs a text that
        // the other rows do not produce.
        if (c.trace) {
            EXPECT_TRUE(trace.contains(c.trace, 1)) << c.name;
        }
        module.setFolder(fs::path(KTO_SAS_STANDIN).parent_path().string());
        fs::remove_all(empty);
    }
}

// A SAS library someone else could have put beside the program is never
// loaded: the attacker's folder, folders or files others may write, a link
// into a planted file. The same file in a folder of root's is.
TEST_F(HostBusAdapters, PlantedSasLibraryIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    // The planted files are full copies of a library that loads, so a refusal must come from
    // ownership or permissions and not from the contents.
    std::ifstream in(KTO_SAS_STANDIN, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    const fs::path base = fs::temp_directory_path() / ("kto-sas-plant-" + std::to_string(::getpid()));
    const fs::path theirs = base / "theirs", open = base / "open", groupFile = base / "group", links = base / "links",
                   mine = base / "mine";
    for (const auto& d : {base, open, groupFile, links, mine}) fs::create_directories(d);
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The mode is set with chmod after writing, because the umask would take bits away from a
    // newly created file.
    const auto put = [&](const fs::path& file, mode_t mode) {
        std::ofstream(file, std::ios::binary) << bytes;
        return ::chmod(file.c_str(), mode) == 0;
    };
    ASSERT_TRUE(::chmod(base.c_str(), 0777) == 0);  // the attacker may make its folder here, as in /tmp
    ASSERT_TRUE(kto::attack::asAnotherUser(
        [&] { return ::mkdir(theirs.c_str(), 0755) == 0 && put(theirs / "libstorelibir-3.so", 0755); }));
    // Closed again before the cases run, leaving base writable by its owner alone, as the folder
    // that must load needs to sit below it.
    ASSERT_TRUE(::chmod(base.c_str(), 0711) == 0);
    // The file itself belongs to root with mode 0755, so the open folder is the one reason to
    // refuse it.
    ASSERT_TRUE(put(open / "libstorelibir-3.so", 0755) && ::chmod(open.c_str(), 0777) == 0);
    ASSERT_TRUE(put(groupFile / "libstorelibir-3.so", 0775));
    // The link and its folder belong to root, yet the expected reason names user 65534: the owner
    // that counts is that of the file behind the link.
    ASSERT_EQ(::symlink((theirs / "libstorelibir-3.so").c_str(), (links / "libstorelibir-3.so").c_str()), 0);
    ASSERT_TRUE(put(mine / "libstorelibir-3.so", 0755));
    struct Case {
        fs::path folder;
        const wchar_t* traced;  // nullptr: it is loaded
    };
    const Case cases[] = {
        {theirs, L"belongs to user 65534, not to root"},
        {open, L"may be written by others than its owner"},
        {groupFile, L"libstorelibir-3.so may be written by others than its owner"},
        {links, L"belongs to user 65534, not to root"},
        {mine, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        module.setFolder(c.folder.string());
        // Without this, a refusal from an earlier case could satisfy the search below.
        trace.clear();
        CPage5 page;
        EXPECT_EQ(page.Init(), c.traced == nullptr);
        if (!c.traced) continue;
        std::wstring said;
        for (const auto& m : trace.messages(1)) said += m + L"\n";
        const std::wstring beside = (c.folder / "libstorelibir-3.so").wstring() + L" is not loaded: ";
        EXPECT_NE(said.find(beside), std::wstring::npos) << kto::platform::toUtf8(said);
        // The search for the reason starts at the refusal of this folder's file, so a reason
        // traced before it does not count.
        EXPECT_NE(said.find(c.traced, said.find(beside)), std::wstring::npos) << kto::platform::toUtf8(said);
        EXPECT_TRUE(trace.contains(L"Failed to load library.", 1));
    }
    // The folder is set back before the tree is deleted, so that the module does not point into a
    // removed path.
    module.setFolder(fs::path(KTO_SAS_STANDIN).parent_path().string());
    fs::remove_all(base);
}

TEST_F(HostBusAdapters, APageShorterThanItsCountClaimsIsReadOnlyAsFarAsItsLength) {
    component(json::array());
    standin.init(0, 1, {3});
    // Claims 100 pairs; its length covers the first two entries only. What
    // lies past it is stale and never read.
    standin.page(3, {0x5000000000000011, 0x5000000000000022, 0x5000000000000033, 0x5000000000000044}, 0, 100,
                 0x2F + 2 * 8);
    std::vector<Row> rows;
    std::wstring message;
    ASSERT_EQ(run(rows, message), 0);
    // Entries start at 0x2F, so a length of 0x2F + 16 holds two of them: the port ending 11 and
    // the device name ending 22. The second pair is in the buffer, and a row ending 44 would show
    // that the claim of 100 pairs had been followed.
    EXPECT_EQ(rows, (std::vector<Row>{{L"SAS", L"5000000000000022", L"SAS Device Name"}}));
    EXPECT_TRUE(trace.contains(L"Controller 3: the page claims 200 entries, its data holds 2", 1));
}

// Each failure must return 1, replace the message and leave a level 1 trace, whether it starts in
// the component, its registration or the SAS library.
TEST_F(HostBusAdapters, FailuresEndTheCallWithAMessageThatSaysWhat) {
    struct Case {
        const char* name;
        json hbas;          // the component's answer
        bool unregistered;  // no component at all
        uint32_t pageResult;
        std::wstring message;
        // Adapters read before the failure stay in the list. The broken enumerator delivers one
        // first, and a failed page read comes after the component's adapter was added.
        size_t rows;
        const wchar_t* trace;
    };
    const Case cases[] = {
        {"component says no", {{"answer", false}, {"error", "sysfs unreadable"}}, false, 0, L"sysfs unreadable", 0,
         L"CHBAMgr::GetHostHBAs > GetHostHBAs failed: sysfs unreadable"},
        {"COM error", {{"comError", "0x80070005"}}, false, 0, L"Access is denied.", 0,
         L"CHBAMgr::GetHostHBAs > caught _com_error exception: 0x80070005"},
        {"broken enumerator", {{"items", json::array({json::array({"FC", "a", "b"})})}, {"endCode", "0x80004005"}},
         false, 0, L"Unspecified error", 1, L"CHBAMgr::GetHostHBAs > caught _com_error exception: 0x80004005"},
        {"not registered", json::array(), true, 0, L"Invalid class string", 0,
         L"CHBAMgr::GetHostHBAs > caught HRESULT exception: 0x800401f3"},
        {"page read fails", json::array({json::array({"FC", "a", "b"})}), false, 0x7,
         L"Listing the host bus adapters failed: failed to get page5 data: 0x7", 1,
         L"CHBAMgr::GetHostHBAs > unknown exception occurred: 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.reset();
        entry.reset();
        component(c.hbas);
        std::unique_ptr<com::ScopedClassEntry> gone;
        // Registered on top of entry with no factory. It is released at the end of the pass,
        // before entry is reset in the next one, so the two restores run in reverse order.
        if (c.unregistered) gone = std::make_unique<com::ScopedClassEntry>(com::kHostProviderProgId, nullptr);
        standin.init(0, 1, {5});
        // This page would give a SAS row if it were read. The row counts show that after a
        // component failure it is not.
        standin.page(5, {0x5000000000000001, 0x5000000000000002}, c.pageResult);
        std::vector<Row> rows;
        std::wstring message = L"unchanged";
        EXPECT_EQ(run(rows, message), 1);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(rows.size(), c.rows);
        EXPECT_TRUE(trace.contains(c.trace, 1));
    }
}

TEST(Page5Codec, EntriesAreBoundedByThePageAndSkipZeroes) {
    auto page = std::make_unique<std::array<uint8_t, kto::sas::kPageBufferSize>>();
    // The request also puts 8096 into the length field at offset 4. The first half of the test
    // relies on this: all 510 claimed entries lie within that length.
    kto::sas::writePageRequest(*page);
    (*page)[0x23] = 255;  // every claimed entry fits the buffer: all read, zeroes skipped
    (*page)[0x2F] = 1;
    (*page)[0x2F + 8 * 509] = 2;
    // 255 pairs make 510 entries. Entry 0 is even and so a port; entry 509 is odd and so a device
    // name, the last one claimed. The other 508 are zero and are counted as read but not returned.
    kto::sas::PageEntries e = kto::sas::pageEntries(*page);
    EXPECT_EQ(e.claimed, 510u);
    EXPECT_EQ(e.read, 510u);
    ASSERT_EQ(e.ports.size(), 1u);
    ASSERT_EQ(e.devices.size(), 1u);
    // The value was written to the first byte of the entry and is found in the last, since
    // addresses are returned most significant byte first.
    EXPECT_EQ(e.ports[0][7], 1);
    EXPECT_EQ(e.devices[0][7], 2);
    // None of these lengths holds a whole entry: the first one ends at 0x2F + 8, one byte more
    // than the longest length tried.
    for (uint16_t length : {uint16_t{0}, uint16_t{0x2F}, uint16_t{0x2F + 7}}) {
        std::memcpy(page->data() + 4, &length, 2);
        EXPECT_EQ(kto::sas::pageEntries(*page).read, 0u) << length;
    }
}

}  // namespace
