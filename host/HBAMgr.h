#pragma once
#include <cstdint>
#include <string>

#include "host/IktoHostHba.h"

// Lists the host's storage adapters: the component's first, then one entry
// per distinct SAS address. Initialises the thread for the component while
// it lives.
class CHBAMgr {
public:
    CHBAMgr();
    virtual ~CHBAMgr();
    CHBAMgr(const CHBAMgr&) = delete;
    CHBAMgr& operator=(const CHBAMgr&) = delete;

    // Appends to `hbas`; 0 on success, 1 with `message` saying what failed
    // (adapters appended before the failure stay).
    int32_t GetHostHBAs(IktoHostHbaList& hbas, std::wstring& message);

private:
    bool m_comInitialized = false;
};
