#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "link/Frame.h"

// One host Ethernet adapter usable for discovery: what a link needs to open
// it and what a controller keeps about the adapter it was found on. The
// adapter probe returns them as a singly linked list, owned through `next`.
struct AdapterEntry {
    static constexpr size_t kMaxText = 255;  // longer texts are cut

    kto::link::MacAddress macAddress{};
    std::string adapterName;  // the operating system's interface name
    std::string deviceName;   // the capture device name to open
    std::string description;
    std::unique_ptr<AdapterEntry> next;

    AdapterEntry() = default;
    // A null text gives an empty field.
    AdapterEntry(const kto::link::MacAddress& mac, const char* adapterName, const char* deviceName,
                 const char* description);
    AdapterEntry(const kto::link::MacAddress& mac, std::string_view adapterName,
                 std::string_view deviceName, std::string_view description);

    // A copy is the record alone: `next` is never copied.
    AdapterEntry(const AdapterEntry& other);
    AdapterEntry& operator=(const AdapterEntry& other);
    AdapterEntry(AdapterEntry&&) noexcept = default;
    AdapterEntry& operator=(AdapterEntry&&) noexcept = default;
    // Deletes the rest of the list from here on, without recursion.
    ~AdapterEntry();

    // Cuts text to kMaxText bytes, never inside a UTF-8 sequence.
    static std::string cut(std::string_view text);
};
