#pragma once
// Settings that pass validation for a controller configured through the lab:
// management and eth0 addresses, gateway and DNS all on 10.<net>.0.0/24, so
// each caller keeps a subnet of its own.
#include <string>

#include "model/TarnelController.h"

namespace kto::test {

inline void applyLabSettings(CKTOTarnelController& c, int net, const wchar_t* zelName, const wchar_t* password) {
    const std::wstring prefix = L"10." + std::to_wstring(net) + L".0.";
    c.setMgmtIp4Address(prefix + L"10");
    c.setEth0Ip4Address(prefix + L"11");
    c.setEth0Ip4Netmask(L"255.255.255.0");
    c.setEth0Ip4Gateway(prefix + L"1");
    c.setPrimaryDns(prefix + L"53");
    c.setZelName(zelName);
    c.setPassword(password);
}

}  // namespace kto::test
