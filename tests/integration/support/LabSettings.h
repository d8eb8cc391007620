#pragma once
// Settings that pass validation for a controller configured through the lab:
// management and eth0 addresses, gateway and DNS all on the /26 numbered net
// (0 to 3) of 198.51.100.0/24, so each caller keeps a subnet of its own.
#include <string>

#include "model/TarnelController.h"

namespace kto::test {

inline void applyLabSettings(CKTOTarnelController& c, int net, const wchar_t* zelName, const wchar_t* password) {
    const int base = 64 * (net & 3);
    auto at = [base](int host) { return L"198.51.100." + std::to_wstring(base + host); };
    c.setMgmtIp4Address(at(10));
    c.setEth0Ip4Address(at(11));
    c.setEth0Ip4Netmask(L"255.255.255.192");
    c.setEth0Ip4Gateway(at(1));
    c.setPrimaryDns(at(53));
    c.setZelName(zelName);
    c.setPassword(password);
}

}  // namespace kto::test
