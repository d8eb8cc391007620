#pragma once
// ktoconfig's machine-readable output: the mode the command line asked for,
// the one document a command prints, and the error object every failure
// carries.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace kto::cli {

enum class JsonMode { Off, Document, Lines };

// --json or --json-lines among the arguments (before a "--"). Known before
// parsing, so even a usage error is answered in the asked form.
JsonMode jsonModeOf(int argc, const char* const* argv);
void setJsonMode(JsonMode mode);
JsonMode jsonMode();

// "0x000003F2": the code as unsigned 32-bit, 8 upper-case hex digits.
std::string hexCode(int32_t code);
// {"code": N, "hex": "0x…", "message": "…"}
nlohmann::json errorObject(int32_t code, const std::string& message);

// The command's one JSON document on stdout.
void printDocument(const nlohmann::json& document);
// One event line on stdout, flushed at once (--json-lines).
void printEventLine(const nlohmann::json& event);

// The first error a command reported (printError records it): its code,
// 0 when it had none of the library's.
void recordError(int32_t code, const std::string& message);

// At the program's end: a failed command that printed no document (or no
// final event) gets the error document or a "failed" event, so stdout
// always holds one answer. Returns the exit status unchanged.
int finishJson(int exitStatus, std::ostream& out);

// For tests: forget what was printed and recorded.
void resetJsonState();

}  // namespace kto::cli
