#pragma once
#include <string>
#include <string_view>

// Whether a file may tell this process what to run: only its owner may write
// it, and its owner is root or the account this process runs as (the check
// sudo and cron make of their own files).
namespace kto::platform {

// Empty when the file passes; otherwise why it does not (or why it could not
// be checked), in words for a message.
std::wstring untrustedFileReason(const std::string& path);

// The same check for bytes a caller has already parsed from `path`: the file
// is checked and read back through one descriptor and must still hold
// exactly `loaded`, so a file swapped between the caller's read and the
// check does not pass.
std::wstring untrustedContentReason(const std::string& path, std::string_view loaded);

}  // namespace kto::platform
