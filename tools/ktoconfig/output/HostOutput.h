#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// What the host commands share: the failure text of a host code, its exit
// status, and the initiator port as people read it.
namespace kto::cli {

// The library's message; else the host error table's text for the code;
// else the status's own text; never empty.
std::string hostFailureText(int32_t code, const std::wstring& message);

// The error object of a host code: the code once, the text without it.
nlohmann::json hostErrorObject(int32_t code, const std::wstring& message);

// "ktoconfig: error: WHAT: <text> (0xHEX)" on stderr, the code said once
// even when the text names it too.
void printHostError(int32_t code, const std::wstring& message, const std::string& what = "");

// 0 for success; 2 for input the host functions refused (an empty target
// name or portal address); 1 for everything the host or its initiator did.
// Only codes that report success or failure go here: the "1 = yes" answers
// of the yes/no questions are answers, not failures.
int hostExitCodeFor(int32_t code);

// The initiator port bound to; none for the all-ports number, which the
// JSON leaves out and the tables read as "any".
std::optional<uint32_t> boundInitiatorPort(uint32_t port);
inline constexpr const char* kAnyInitiatorPortText = "any";

}  // namespace kto::cli
