#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Iscsi.h"

// The initiator's report calls with their two-call buffer protocol: ask with
// no buffer, allocate what the answer says is needed, ask again.

// The send-targets portals, reported at construction.
class IscsiTargetPortalList {
public:
    explicit IscsiTargetPortalList(kto::platform::Iscsi& iscsi);
    uint32_t count = 0;
    uint32_t status = 0x80004005;
    std::unique_ptr<kto::platform::IscsiTargetPortalInfo[]> records;
};

// The target names the initiator knows: names, each terminated, ended by an
// empty one.
class IscsiTargetList {
public:
    explicit IscsiTargetList(kto::platform::Iscsi& iscsi) : iscsi_(iscsi) {}
    // Asks every send-targets portal again, then reads the names.
    uint32_t RefreshTargets();
    // True when a listed name is the start of targetName (a requested name
    // may be longer than the one discovered).
    bool IsTargetDiscoverable(const std::wstring& targetName) const;

    uint32_t size = 0;  // in characters
    uint32_t status = 0x80004005;
    std::unique_ptr<wchar_t[]> names;

private:
    kto::platform::Iscsi& iscsi_;
};

// The initiator's sessions, reported at construction.
class IscsiSessionList {
public:
    explicit IscsiSessionList(kto::platform::Iscsi& iscsi);
    uint32_t count = 0;
    uint32_t size = 0;  // in bytes
    uint32_t status = 0x80004005;
    std::unique_ptr<kto::platform::IscsiSessionInfo[]> sessions;
};

// Reads a report's name buffer (names ended by an empty one) without
// passing `size` characters. Calls `take` for each name in order; false when
// the names ran past the buffer before the empty one.
template <class Take>
bool walkNames(const wchar_t* buffer, uint32_t size, Take&& take) {
    uint32_t pos = 0;
    while (pos < size) {
        const wchar_t* name = buffer + pos;
        uint32_t len = 0;
        while (pos + len < size && name[len] != L'\0') ++len;
        if (pos + len >= size) return false;  // no terminator inside the buffer
        if (len == 0) return true;
        if (!take(std::wstring(name, len))) return true;
        pos += len + 1;
    }
    return false;
}
