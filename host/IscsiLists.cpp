/*
 * Runs the initiator's two-call reports for portals, target names and sessions, and keeps each
 * answer in a buffer the list object owns. The first call learns the size and the second fills the
 * buffer. Readers must look at `status` first, since a count or size can be nonzero after a
 * failure.
 */
#include "host/IscsiLists.h"

#include <new>

#include "host/IscsiMgr.h"
#include "trace/ArvTrace.h"

namespace iscsi = kto::platform::iscsi;

IscsiTargetPortalList::IscsiTargetPortalList(kto::platform::Iscsi& initiator) {
    status = initiator.reportSendTargetPortals(count, nullptr);
    // Any other status is final: either an error or an answer that needed no buffer. `records`
    // then stays null.
    if (status != iscsi::kInsufficientBuffer) return;
    const uint32_t first = count;
    // The non-throwing form turns a shortage of memory into a status, so the constructor does not
    // throw for it.
    records.reset(new (std::nothrow) kto::platform::IscsiTargetPortalInfo[count]);
    if (!records) {
        status = iscsi::kNotEnoughMemory;
        return;
    }
    status = initiator.reportSendTargetPortals(count, records.get());
    if (status == iscsi::kInsufficientBuffer)
        KTO_TRACE(2, "IscsiTargetPortalList::IscsiTargetPortalList",
                  L"ReportIScsiSendTargetPortals first reported %d portals, now reports %d portals",
                  static_cast<int>(first), static_cast<int>(count));
    // The records hold what the second call wrote, never more than was allocated.
    if (status == 0 && count > first) count = first;
}

uint32_t IscsiTargetList::RefreshTargets() {
    // Old names are dropped first, so a failed refresh cannot leave a stale list behind.
    names.reset();
    size = 0;
    status = iscsi_.reportTargets(true, size, nullptr);
    if (status == iscsi::kInsufficientBuffer) {
        const uint32_t first = size;
        names.reset(new (std::nothrow) wchar_t[size]);
        if (!names) {
            status = iscsi::kNotEnoughMemory;
            return status;
        }
        status = iscsi_.reportTargets(false, size, names.get());
        if (status == iscsi::kInsufficientBuffer)
            KTO_TRACE(2, "IscsiTargetList::RefreshTargets",
                      L"ReportIScsiTargets first required 0x%x bytes, now requires 0x%x bytes", first, size);
        // Names are kept only after success, and IsTargetDiscoverable takes a null buffer as no
        // list.
        if (status != 0) names.reset();
        else if (size > first) size = first;
    }
    traceIscsiNotices(iscsi_, "IscsiTargetList::RefreshTargets");
    return status;
}

bool IscsiTargetList::IsTargetDiscoverable(const std::wstring& targetName) const {
    static const char* const kFn = "IscsiTargetList::IsTargetDiscoverable";
    if (!names) {
        KTO_TRACE(1, kFn, L"NULL target list");
        return false;
    }
    bool found = false;
    const bool ended = walkNames(names.get(), size, [&](const std::wstring& listed) {
        // Compares as many characters as the listed name has: listed "iqn.a" matches a requested
        // "iqn.a.1", but not the reverse. Returning false ends the walk at the first match.
        found = targetName.compare(0, listed.size(), listed) == 0;
        return !found;
    });
    if (!ended) KTO_TRACE(1, kFn, L"Exceeded target buffer size");
    return found;
}

IscsiSessionList::IscsiSessionList(kto::platform::Iscsi& initiator) {
    static const char* const kFn = "IscsiSessionList::IscsiSessionList";
    status = initiator.getSessionList(size, count, nullptr);
    if (status == iscsi::kInsufficientBuffer) {
        const uint32_t first = size;
        // The size is in bytes and the division rounds down, so this is the number of whole
        // sessions that fit and the ceiling for `count` below.
        const size_t records = size / sizeof(kto::platform::IscsiSessionInfo);
        sessions.reset(new (std::nothrow) kto::platform::IscsiSessionInfo[records]);
        if (!sessions) {
            status = iscsi::kNotEnoughMemory;
        } else {
            status = initiator.getSessionList(size, count, sessions.get());
            if (status == iscsi::kInsufficientBuffer)
                KTO_TRACE(2, kFn, L"GetIScsiSessionList first required 0x%x bytes, now requires 0x%x bytes", first, size);
            // Never more sessions than the buffer holds.
            if (status == 0 && count > records) count = static_cast<uint32_t>(records);
        }
    }
    KTO_TRACE(2, kFn, L"GetIScsiSessionList.Bugcatcher check: m_Status 0x%x m_Size %d m_Count %d", status,
              static_cast<int>(size), static_cast<int>(count));
}
