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
// CHAP credentials open-iscsi's record files keep as given: its parser drops
// spaces and tabs at either end of a value and reads "<empty>" as nothing, so
// such a user name or secret is refused instead of silently changed.
// kInvalidArgument with `why` naming the field (never its text).
uint32_t recordable(const IscsiLoginOptions* options, std::string& why);
// A target name checked and narrowed, or kInvalidArgument.
uint32_t target(const std::wstring& name, std::string& narrow, std::string& why);

}  // namespace kto::platform::iscsi_args
