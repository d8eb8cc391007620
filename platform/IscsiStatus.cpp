/*
 * Keeps the reason for the last iSCSI failure and maps status codes to fixed texts. Backends end a
 * call through fail() or ok(), which set or clear the reason, and lastIscsiError() reads it back.
 * The reason is held per thread, so it needs no lock but must be read on the thread that made the
 * call, before another call replaces it. The status texts do not depend on it.
 */
#include <mutex>

#include "platform/Iscsi.h"
#include "platform/IscsiBackend.h"

namespace kto::platform {

namespace {
thread_local std::string lastError;

struct Text {
    uint32_t status;
    const wchar_t* text;
};
// Searched from the top and the first match wins, so a second row for the same status would never
// be reached.
constexpr Text kTexts[] = {
    {iscsi::kFail, L"Unspecified error"},
    {iscsi::kInvalidArgument, L"The parameter is incorrect."},
    {iscsi::kServiceNotActive, L"The iSCSI initiator service is not available on this host."},
    {iscsi::kAccessDenied, L"Access is denied."},
    {iscsi::kOutOfMemory, L"Not enough memory resources are available to complete this operation."},
    {iscsi::kNonSpecificError, L"A non-specific error occurred."},
    {iscsi::kLoginFailed, L"Login failed."},
    {iscsi::kConnectionFailed, L"Connection failed."},
    {iscsi::kTargetMovedTemporarily, L"The target has moved temporarily."},
    {iscsi::kTargetMovedPermanently, L"The target has moved permanently."},
    {iscsi::kInitiatorError, L"The initiator reported an error."},
    {iscsi::kAuthenticationFailure, L"Authentication failure."},
    {iscsi::kAuthorizationFailure, L"Authorization failure."},
    {iscsi::kTooManyConnections, L"The maximum number of connections of the session has been reached."},
    {iscsi::kTargetError, L"The target reported an error."},
    {iscsi::kServiceUnavailable, L"The target's service is unavailable."},
    {iscsi::kOutOfResources, L"The target is out of resources."},
    {iscsi::kSessionAlreadyExists, L"The session already exists."},
    {iscsi::kInvalidSessionId, L"The session id is not valid."},
    {iscsi::kTargetNotFound, L"The target was not found."},
    {iscsi::kTargetAlreadyLoggedIn, L"The target has already been logged in via an iSCSI session."},
};
}  // namespace

// A status without a row, kSuccess among them, gives an empty string.
std::wstring iscsiStatusText(uint32_t status) {
    for (const auto& t : kTexts)
        if (t.status == status) return t.text;
    return {};
}

// Returns a copy, which later calls cannot change.
std::string lastIscsiError() { return lastError; }

namespace iscsi_backend {
// Hands `status` back so that a caller can set the reason and return in one statement, as
// answerNames does.
uint32_t fail(uint32_t status, std::string why) {
    lastError = std::move(why);
    return status;
}
uint32_t ok() {
    // Without this, a reason from an earlier failure would still show after a success.
    lastError.clear();
    return iscsi::kSuccess;
}
}  // namespace iscsi_backend

}  // namespace kto::platform
