#pragma once
// Login options asking for CHAP, as the host builds them. The options point
// into `user` and `secret`: keep both alive while the options are used.
#include <string>

#include "platform/Iscsi.h"

namespace kto::platform {

inline IscsiLoginOptions chapOptions(const std::string& user, const std::string& secret) {
    IscsiLoginOptions o;
    o.informationSpecified = 0xE7;
    o.authType = iscsi::kAuthChap;
    o.maximumConnections = 4;
    o.username = user.data();
    o.usernameLength = static_cast<uint32_t>(user.size());
    o.password = secret.data();
    o.passwordLength = static_cast<uint32_t>(secret.size());
    return o;
}

}  // namespace kto::platform
