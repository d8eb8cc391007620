#pragma once
#include <string>

// Whether a file may tell this process what to run: only its owner may write
// it, and its owner is root or the account this process runs as (the check
// sudo and cron make of their own files).
namespace kto::platform {

// Empty when the file passes; otherwise why it does not (or why it could not
// be checked), in words for a message.
std::wstring untrustedFileReason(const std::string& path);

}  // namespace kto::platform
