/*
 * Builds, copies and releases the adapter records that form a singly linked list. Text passes
 * through cut on construction, so later copies carry it over as it is.
 */
#include "link/AdapterEntry.h"

// A string_view built from a null pointer is undefined, so null becomes "" before delegating.
AdapterEntry::AdapterEntry(const kto::link::MacAddress& mac, const char* adapterName_, const char* deviceName_,
                           const char* description_)
    : AdapterEntry(mac, std::string_view(adapterName_ ? adapterName_ : ""),
                   std::string_view(deviceName_ ? deviceName_ : ""),
                   std::string_view(description_ ? description_ : "")) {}

AdapterEntry::AdapterEntry(const kto::link::MacAddress& mac, std::string_view adapterName_,
                           std::string_view deviceName_, std::string_view description_)
    : macAddress(mac), adapterName(cut(adapterName_)), deviceName(cut(deviceName_)), description(cut(description_)) {}

AdapterEntry::AdapterEntry(const AdapterEntry& other)
    : macAddress(other.macAddress),
      adapterName(other.adapterName),
      deviceName(other.deviceName),
      description(other.description) {}

// The target keeps the tail it already owned in next.
AdapterEntry& AdapterEntry::operator=(const AdapterEntry& other) {
    if (this != &other) {
        macAddress = other.macAddress;
        adapterName = other.adapterName;
        deviceName = other.deviceName;
        description = other.description;
    }
    return *this;
}

// Each record's next is moved out before the record is deleted, so its own destructor finds an
// empty tail.
AdapterEntry::~AdapterEntry() {
    // Unlink one record at a time so a long list does not recurse.
    std::unique_ptr<AdapterEntry> rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

std::string AdapterEntry::cut(std::string_view text) {
    if (text.size() <= kMaxText) return std::string(text);
    // text[n] is the first byte dropped. If a two-byte character fills bytes 254 and 255, n steps
    // back to 254 and the whole character goes.
    size_t n = kMaxText;
    // Step back over continuation bytes so a multi-byte character is not split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}
