/*
 * Tracks whether a run has given its JSON answer, and supplies one for a failure that gave none.
 * The process-wide state holds the asked mode, the answered mark and the first recorded error. The
 * print functions set the mark and finishJson reads it all at the end, so setJsonMode must come
 * first: while the mode is Off, finishJson adds nothing.
 */
#include "tools/ktoconfig/output/Json.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/ktoconfig/output/Events.h"

namespace kto::cli {
namespace {

struct JsonState {
    JsonMode mode = JsonMode::Off;
    bool answered = false;  // a document or a final event is on stdout
    bool hasError = false;
    int32_t code = 0;
    std::string message;
};

JsonState& state() {
    static JsonState s;
    return s;
}

bool isFinalEvent(const nlohmann::json& event) {
    const auto it = event.find("event");
    return it != event.end() && it->is_string() && (*it == "done" || *it == "failed");
}

}  // namespace

JsonMode jsonModeOf(int argc, const char* const* argv) {
    JsonMode mode = JsonMode::Off;
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        // Lines wins over Document in either order, so this returns at once while --json only sets
        // the mode and scans on.
        if (std::strcmp(argv[i], "--json-lines") == 0) return JsonMode::Lines;
        if (std::strcmp(argv[i], "--json") == 0) mode = JsonMode::Document;
    }
    return mode;
}

void setJsonMode(JsonMode mode) { state().mode = mode; }
JsonMode jsonMode() { return state().mode; }

std::string hexCode(int32_t code) {
    char text[16];
    // The cast makes -1 print as 0xFFFFFFFF; ten characters and the terminator fit in 16.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
    return text;
}

nlohmann::json errorObject(int32_t code, const std::string& message) {
    return {{"code", code}, {"hex", hexCode(code)}, {"message", message}};
}

void printDocument(const nlohmann::json& document) {
    std::cout << document.dump(2) << '\n' << std::flush;
    // Set only after the write: dump() throws on invalid UTF-8, and finishJson can then still
    // answer.
    state().answered = true;
}

void printEventLine(const nlohmann::json& event) {
    std::cout << event.dump() << '\n' << std::flush;
    // Step events do not count as the answer, so a run that breaks off after some still gets its
    // "failed" event.
    if (isFinalEvent(event)) state().answered = true;
}

void recordError(int32_t code, const std::string& message) {
    JsonState& s = state();
    if (s.hasError) return;
    s.hasError = true;
    s.code = code;
    s.message = message;
}

int finishJson(int exitStatus, std::ostream& out) {
    JsonState& s = state();
    if (exitStatus == 0 || s.answered || s.mode == JsonMode::Off) return exitStatus;
    // Without a library code the program's own exit status stands in.
    const int32_t code = s.hasError && s.code != 0 ? s.code : exitStatus;
    // With nothing recorded, exit status 2 gives code 2 and "failed (exit status 2)".
    const std::string message = s.hasError ? s.message : "failed (exit status " + std::to_string(exitStatus) + ")";
    if (s.mode == JsonMode::Lines)
        out << failedEvent(code, message).dump() << '\n';
    else
        out << nlohmann::json{{"error", errorObject(code, message)}}.dump(2) << '\n';
    out.flush();
    s.answered = true;
    return exitStatus;
}

void resetJsonState() { state() = JsonState{}; }

}  // namespace kto::cli
