/*
 * Reads SAS addresses through a storage library that is loaded at run time and driven by a single
 * entry point taking raw command blocks. The free functions build these blocks and decode the
 * replies; CPage5 holds the entry point, the controller list and the addresses gathered. Init has
 * to succeed first: it resolves the entry point and has the controller list filled.
 * getPortAddresses then requests one page per listed controller and merges the results into sets.
 */
#include "host/Page5.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/DynamicLibrary.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace kto::sas {

namespace {

constexpr const char* kLibraryName = "libstorelibir-3.so";
constexpr const char* kEntryName = "ProcessLibCommandIR3";
constexpr size_t kEntryCountOffset = 0x23;
constexpr size_t kEntriesOffset = 0x2F;
constexpr size_t kPageLengthOffset = 4;

// Little-endian fields at any offset (none of them is aligned for its width).
template <class T>
void put(uint8_t* at, T value) {
    // Low byte first: the 16-bit value 8096, which is 0x1FA0, is stored as A0 1F.
    for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}
template <class T>
T get(const uint8_t* at) {
    uint64_t v = 0;
    // The byte is widened before the shift; as a plain int, a fourth byte of 0x80 or more would be
    // shifted into the sign bit.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
    return static_cast<T>(v);
}
uint64_t addressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// The block carries only the address of the list, so the caller's buffer must have
// kControllerListSize bytes and stay in place until the command has run.
Command initializeCommand(const void* controllerList) {
    Command c{};
    c[0] = 0;  // command type: library
    c[1] = 0;  // initialise
    put<uint32_t>(&c[28], kControllerListSize);
    put<uint64_t>(&c[32], addressOf(controllerList));
    return c;
}

// The size at 28 and the address at 32 use the same slots as in initializeCommand, but describe
// the pass-through block, which in turn points to the page buffer. The 8-byte address ends exactly
// at the block's 40 bytes.
Command pageReadCommand(uint32_t controllerId, const void* passThrough) {
    Command c{};
    c[0] = 6;
    c[1] = 3;
    put<uint32_t>(&c[4], controllerId);
    put<uint32_t>(&c[28], kPassThroughSize);
    put<uint64_t>(&c[32], addressOf(passThrough));
    return c;
}

PassThrough pageReadPassThrough(const void* pageBuffer) {
    PassThrough p{};
    put<uint32_t>(&p[0], kPageBufferSize);
    put<uint32_t>(&p[4], 0x07040000u);
    p[12] = 2;
    put<uint64_t>(&p[28], addressOf(pageBuffer));
    return p;
}

void writePageRequest(std::span<uint8_t, kPageBufferSize> b) {
    // The caller reuses one buffer for all controllers, so the previous reply has to be wiped
    // before the next request.
    std::fill(b.begin(), b.end(), uint8_t{0});
    put<uint16_t>(&b[0], 0x0101);
    // The request states the whole buffer as its length; pageEntries reads the same field from the
    // reply to bound its entries.
    put<uint16_t>(&b[kPageLengthOffset], kPageBufferSize);
    b[6] = 0x18;
    b[22] = 5;  // page number
    b[23] = 9;
    put<uint32_t>(&b[24], 0);
}

std::vector<uint32_t> controllerIds(std::span<const uint8_t, kControllerListSize> list, size_t* claimed) {
    const size_t count = get<uint16_t>(&list[0]);
    if (claimed) *claimed = count;
    std::vector<uint32_t> ids;
    // The count comes from the library and is capped at the 64 identifiers that fit. With a count
    // of 70, claimed is 70 and 64 are read, the last from bytes 256 to 259.
    for (size_t i = 0; i < std::min(count, kMaxControllers); ++i) ids.push_back(get<uint32_t>(&list[4 + 4 * i]));
    return ids;
}

PageEntries pageEntries(std::span<const uint8_t, kPageBufferSize> page) {
    PageEntries out;
    // The byte counts pairs of a port entry and a device entry, so 8 there means 16 entries.
    out.claimed = 2 * static_cast<size_t>(page[kEntryCountOffset]);
    const size_t length = std::min<size_t>(get<uint16_t>(&page[kPageLengthOffset]), kPageBufferSize);
    // Only whole entries count: a length of 120 leaves 73 bytes after the offset, which is 9
    // entries. The comparison keeps the unsigned subtraction from wrapping when the length is 47
    // or less.
    const size_t fits = length > kEntriesOffset ? (length - kEntriesOffset) / 8 : 0;
    out.read = std::min(out.claimed, fits);
    for (size_t k = 0; k < out.read; ++k) {
        SasAddress a;
        std::reverse_copy(&page[kEntriesOffset + 8 * k], &page[kEntriesOffset + 8 * k + 8], a.begin());
        // An empty entry is skipped but still uses up its k, so the even and odd roles of the
        // entries after it do not shift.
        if (std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0; })) continue;
        (k % 2 == 0 ? out.ports : out.devices).push_back(a);
    }
    return out;
}

}  // namespace kto::sas

namespace pf = kto::platform;

bool CPage5::Init() {
    try {
        // The order matters: loadLibrary sets m_entry, which initializeLibrary calls. Both trace
        // their own failures before throwing, so the handler below adds only a general line.
        loadLibrary();
        initializeLibrary();
        return true;
    } catch (...) {
        KTO_TRACE(2, "CPage5::Init", L"Unknown exception occurred while Initializing the SAS library");
        return false;
    }
}

void CPage5::loadLibrary() {
    const char* fn = "CPage5::loadLibrary";
    // By absolute path only, never through a search order someone else may steer.
    std::string error;
    m_library = pf::dynamicLibraries().load(pf::systemLibraryFolder() + "/" + kto::sas::kLibraryName, error);
    // With raised rights the first failure is final, and only the error text grows.
    if (!m_library && pf::startedWithRaisedRights()) {
        error += "; it is not looked for beside this program, which runs with more rights than whoever started it";
    } else if (!m_library) {
        // Beside this library's own file, where an installation may ship it.
        const std::string folder = pf::module().ownFolder();
        if (folder.empty()) {
            KTO_TRACE(1, fn, L"Unable to read ModuleFilePath : %d", 0);
        } else {
            std::string besides;
            m_library = pf::dynamicLibraries().load(folder + "/" + kto::sas::kLibraryName, besides);
            // Both reasons are kept, so the trace below tells why each of the two places failed.
            error += "; " + besides;
        }
    }
    if (!m_library) {
        KTO_TRACE(1, fn, L"%hs", error.c_str());  // the loader's reason, naming the file
        KTO_TRACE(1, fn, L"Failed to load library.");
        throw std::runtime_error("failed to load library");
    }
    m_entry = reinterpret_cast<Entry>(pf::dynamicLibraries().symbol(m_library, kto::sas::kEntryName));
    if (!m_entry) {
        KTO_TRACE(1, fn, L"Failed to fetch entry point for library.");
        throw std::runtime_error("failed to fetch entry point for library");
    }
}

void CPage5::initializeLibrary() {
    // A list that the library leaves untouched then gives a count of 0, not the controllers of an
    // earlier call.
    std::memset(m_controllerList, 0, sizeof m_controllerList);
    kto::sas::Command cmd = kto::sas::initializeCommand(m_controllerList);
    const uint32_t r = m_entry(cmd.data());
    if (r != 0) {
        KTO_TRACE(1, "CPage5::initializeLibrary", L"failed to initialize library: 0x%x", r);
        // Without an entry point getPortAddresses sends no commands to a library that did not
        // initialise.
        m_entry = nullptr;
        throw std::runtime_error(pf::toUtf8(kto::wformat(L"failed to initialize library: 0x%x", r)));
    }
}

void CPage5::getPortAddresses(std::set<kto::sas::SasAddress>& out) {
    const char* fn = "CPage5::getPortAddresses";
    size_t claimed = 0;
    const std::vector<uint32_t> ids = kto::sas::controllerIds(std::span<const uint8_t, kto::sas::kControllerListSize>(m_controllerList), &claimed);
    if (claimed > ids.size())
        KTO_TRACE(1, fn, L"The SAS library reports %d controllers; its list holds %d", static_cast<int>(claimed),
                  static_cast<int>(ids.size()));
    // Once port addresses are held, later calls skip the library and answer from the sets.
    if (m_entry && !ids.empty() && m_portAddresses.empty()) {
        m_deviceNames.clear();
        const auto page = std::make_unique<std::array<uint8_t, kto::sas::kPageBufferSize>>();
        for (uint32_t id : ids) {
            kto::sas::writePageRequest(*page);
            kto::sas::PassThrough pass = kto::sas::pageReadPassThrough(page->data());
            // The command points to pass and pass points to the page, so all three must live until
            // m_entry returns.
            kto::sas::Command cmd = kto::sas::pageReadCommand(id, pass.data());
            const uint32_t r = m_entry(cmd.data());
            if (r != 0) {
                KTO_TRACE(1, fn, L"failed to get page5 data: 0x%x", r);
                throw std::runtime_error(pf::toUtf8(kto::wformat(L"failed to get page5 data: 0x%x", r)));
            }
            const kto::sas::PageEntries e = kto::sas::pageEntries(*page);
            if (e.read < e.claimed)
                KTO_TRACE(1, fn, L"Controller %u: the page claims %d entries, its data holds %d", id,
                          static_cast<int>(e.claimed), static_cast<int>(e.read));
            m_portAddresses.insert(e.ports.begin(), e.ports.end());
            m_deviceNames.insert(e.devices.begin(), e.devices.end());
        }
    }
    // Used only when no page named a device. The last byte is the least significant, so ports
    // ending in A0 to A7 all become A0 and the set keeps one name for them. The loop works on
    // copies, so m_portAddresses stays as read.
    if (m_deviceNames.empty())
        for (kto::sas::SasAddress a : m_portAddresses) {
            a[7] &= 0xF8;
            m_deviceNames.insert(a);
        }
    out = m_deviceNames;
}
