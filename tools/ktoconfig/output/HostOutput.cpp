#include "tools/ktoconfig/output/HostOutput.h"

#include "errors/HostErrors.h"
#include "host/IscsiMgr.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

namespace {
constexpr int32_t kTargetNameEmpty = KTO_HOST_ERR_TARGET_NAME_EMPTY;
constexpr int32_t kPortalAddressEmpty = KTO_HOST_ERR_PORTAL_ADDRESS_EMPTY;
constexpr uint32_t kAnyInitiatorPort = 0xFFFFFFFFu;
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

nlohmann::json hostErrorObject(int32_t code, const std::wstring& message) {
    return errorObject(code, libraryReason(hostFailureText(code, message), code));
}

void printHostError(int32_t code, const std::wstring& message, const std::string& what) {
    printError(whatAndWhy(what, libraryReason(hostFailureText(code, message), code)), code);
}

int hostExitCodeFor(int32_t code) {
    if (code == 0) return kExitOk;
    if (code == kTargetNameEmpty || code == kPortalAddressEmpty) return kExitUsage;
    return kExitFailed;
}

std::optional<uint32_t> boundInitiatorPort(uint32_t port) {
    if (port == kAnyInitiatorPort) return std::nullopt;
    return port;
}

}  // namespace kto::cli
