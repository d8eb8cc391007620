#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Iscsi.h"
#include "platform/linux/Libiscsi.h"

// Turning the initiator's arguments into what open-iscsi and libiscsi take,
// after the checks that keep outside text out of argv positions it could
// change the meaning of.
namespace kto::platform::iscsi_args {

// A portal as a numeric IPv4 or IPv6 address and a port, or kInvalidArgument.
uint32_t portal(const std::wstring& address, uint32_t port, std::string& host, uint16_t& outPort, std::string& why);
// iscsiadm's portal argument: "ADDR:PORT" or "ADDR:PORT,TPGT" (IPv6 in brackets).
std::string portalArg(const std::string& host, uint16_t port, std::optional<int64_t> tpgt = std::nullopt);
// The CHAP credentials a login asks for, if any (options already checked).
std::optional<libiscsi::Chap> chap(const IscsiLoginOptions* options);
// A target name checked and narrowed, or kInvalidArgument.
uint32_t target(const std::wstring& name, std::string& narrow, std::string& why);

}  // namespace kto::platform::iscsi_args
