/*
 * Turns a host result code and its message into the failure text, the error line and the exit
 * status of the host commands, with printHostError adding the code to what hostFailureText returns
 * unless it is already there.
 */
#include "tools/ktoconfig/output/HostOutput.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "errors/HostErrors.h"
#include "host/IscsiMgr.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

namespace {
constexpr int32_t kTargetNameEmpty = 10002;
constexpr int32_t kPortalAddressEmpty = 10004;
constexpr uint32_t kAnyInitiatorPort = 0xFFFFFFFFu;

std::string codeText(int32_t code) { return code >= 0 ? std::to_string(code) : hexCode(code); }

// Whether the text already says the status in hexadecimal, in any case or width.
bool namesStatus(const std::string& text, int32_t code) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The two forms differ only for codes with leading zeros, such as 0x1a and 0x0000001a.
    char shortForm[16], longForm[16];
    std::snprintf(shortForm, sizeof shortForm, "0x%x", static_cast<uint32_t>(code));
    std::snprintf(longForm, sizeof longForm, "0x%08x", static_cast<uint32_t>(code));
    for (const char* form : {shortForm, longForm}) {
        for (size_t at = lower.find(form); at != std::string::npos; at = lower.find(form, at + 1)) {
            const size_t end = at + std::strlen(form);
            // The match must end where the hexadecimal digits end: 0x1a is not named by a text
            // that says 0x1ab, so the search goes on behind it.
            if (end == lower.size() || !std::isxdigit(static_cast<unsigned char>(lower[end]))) return true;
        }
    }
    return false;
}
}  // namespace



// Each source is asked only when the one before gave nothing. Code 0 skips the last two, so it can
// come back without text.
std::string hostFailureText(int32_t code, const std::wstring& message) {
    std::string text = safeText(message);
    if (text.empty()) text = safeText(hostErrorText(code));
    if (text.empty() && code != 0) text = safeText(iscsiStatusMessage(static_cast<uint32_t>(code)));
    if (text.empty() && code != 0) text = "the host call failed";
    return text;
}

void printHostError(int32_t code, const std::wstring& message) {
    const std::string text = hostFailureText(code, message);
    // Only negative codes are looked for in the text, as those are the ones printed in
    // hexadecimal; 10002 is always added as "(code 10002)".
    printError(code < 0 && namesStatus(text, code) ? text : text + " (code " + codeText(code) + ")");
}

int hostExitCodeFor(int32_t code) {
    if (code == 0) return kExitOk;
    if (code == kTargetNameEmpty || code == kPortalAddressEmpty) return kExitUsage;
    return kExitFailed;
}

std::string initiatorPortText(uint32_t port) { return port == kAnyInitiatorPort ? "any" : std::to_string(port); }

}  // namespace kto::cli
