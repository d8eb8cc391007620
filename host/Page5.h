#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

// The SAS addresses of the host's SAS controllers, read through the SAS
// storage library (libstorelibir-3.so, loaded at run time when present).
namespace kto::sas {

using SasAddress = std::array<uint8_t, 8>;  // most significant byte first

inline constexpr size_t kCommandSize = 40;
inline constexpr size_t kControllerListSize = 260;
inline constexpr size_t kPassThroughSize = 36;
inline constexpr size_t kPageBufferSize = 8096;
// Identifiers from byte 4 of the list: as many as its 260 bytes hold.
inline constexpr size_t kMaxControllers = (kControllerListSize - 4) / 4;

using Command = std::array<uint8_t, kCommandSize>;
using PassThrough = std::array<uint8_t, kPassThroughSize>;

// The command blocks, little-endian, addresses as 8-byte values.
Command initializeCommand(const void* controllerList);
Command pageReadCommand(uint32_t controllerId, const void* passThrough);
PassThrough pageReadPassThrough(const void* pageBuffer);
// Zeroes the buffer and writes the page 5 request into it.
void writePageRequest(std::span<uint8_t, kPageBufferSize> buffer);

// The controller identifiers of a filled list; `claimed` gets the count the
// library wrote, which may be more than the list can hold.
std::vector<uint32_t> controllerIds(std::span<const uint8_t, kControllerListSize> list, size_t* claimed = nullptr);

struct PageEntries {
    std::vector<SasAddress> ports;    // even entries
    std::vector<SasAddress> devices;  // odd entries
    size_t claimed = 0;               // entries the page says it holds
    size_t read = 0;                  // entries that lay within the page
};
// The non-zero entries of a reply page, reversed to most significant byte
// first. The page's own length (offset 4, as the library leaves it) bounds
// what is read, so an entry count that runs past the data reads no further.
PageEntries pageEntries(std::span<const uint8_t, kPageBufferSize> page);

}  // namespace kto::sas

// Reads the SAS addresses once per object; the library stays loaded.
class CPage5 {
public:
    CPage5() = default;
    virtual ~CPage5() = default;
    CPage5(const CPage5&) = delete;
    CPage5& operator=(const CPage5&) = delete;

    // Loads and initialises the library; false (traced) when it cannot.
    bool Init();
    // The device names of every controller (from the port addresses with
    // their low 3 bits cleared when the pages name no device). Throws
    // std::runtime_error when a page cannot be read.
    void getPortAddresses(std::set<kto::sas::SasAddress>& out);

private:
    using Entry = uint32_t (*)(void*);
    void loadLibrary();
    void initializeLibrary();

    Entry m_entry = nullptr;
    alignas(8) uint8_t m_controllerList[kto::sas::kControllerListSize] = {};
    std::set<kto::sas::SasAddress> m_deviceNames;
    std::set<kto::sas::SasAddress> m_portAddresses;
    void* m_library = nullptr;
};
