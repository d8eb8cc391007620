/*
 * Translates how an iscsiadm run or a libiscsi login ended into an initiator status and a phrase
 * for people. Two constant tables hold the known codes, and a code missing from them falls back to
 * a general failure, so each lookup gives an answer. For a whole run, the ways it can end without
 * a usable exit code are ruled out before the exit code is looked up. There is no state, so calls
 * may come in any order.
 */
#include "platform/linux/IscsiStatusMap.h"

#include <span>

#include "platform/Iscsi.h"

namespace kto::platform::iscsi_map {

using namespace iscsi;

namespace {

// One table line. The meaning points to a string literal, so a Mapped copied out of the table
// stays valid for the life of the program.
struct Row {
    int code;
    Mapped mapped;
};

// Returns the first row with this code, or nullptr, which the callers turn into their own
// fallback. The pointer leads into the table passed in, so that table must outlive it; both tables
// here are static.
const Mapped* find(std::span<const Row> rows, int code) {
    for (const Row& r : rows)
        if (r.code == code) return &r.mapped;
    return nullptr;
}

constexpr Row kIscsiadmExits[] = {
    {0, {kSuccess, "done"}},
    {1, {kNonSpecificError, "iscsiadm failed"}},
    {2, {kInvalidSessionId, "the session was not found"}},
    {3, {kOutOfMemory, "iscsiadm ran out of memory"}},
    {4, {kConnectionFailed, "the connection to the portal failed"}},
    {5, {kLoginFailed, "the login failed"}},
    {6, {kNonSpecificError, "the node database could not be read or written"}},
    {7, {kInvalidArgument, "iscsiadm refused an argument"}},
    {8, {kConnectionFailed, "the connection to the portal timed out"}},
    {9, {kInitiatorError, "iscsid or the kernel reported an internal error"}},
    {10, {kNonSpecificError, "the logout failed"}},
    {11, {kConnectionFailed, "the portal did not answer in time"}},
    {12, {kServiceNotActive, "the kernel has no iSCSI transport (iscsi_tcp is not loaded)"}},
    {13, {kAccessDenied, "not permitted to manage the iSCSI initiator"}},
    {14, {kNonSpecificError, "the iSCSI transport cannot do this"}},
    {15, {kTargetAlreadyLoggedIn, "a session to the target exists already"}},
    {16, {kNonSpecificError, "iscsid refused the request"}},
    {17, {kNonSpecificError, "no iSNS service"}},
    {18, {kServiceNotActive, "iscsid did not answer"}},
    {19, {kLoginFailed, "the target refused the login for good"}},
    {20, {kServiceNotActive, "iscsid is not running"}},
    {21, {kTargetNotFound, "no such node, portal or session record"}},
    {22, {kNonSpecificError, "a sysfs object was not found"}},
    {23, {kNonSpecificError, "the iSCSI host was not found"}},
    {24, {kAuthenticationFailure, "the target refused the CHAP credentials"}},
    {25, {kNonSpecificError, "the iSNS query failed"}},
    {26, {kNonSpecificError, "the iSNS registration failed"}},
    {27, {kNonSpecificError, "the operation is not supported"}},
    {28, {kServiceUnavailable, "the device or resource is busy"}},
    {29, {kServiceUnavailable, "the operation failed for now"}},
    {30, {kInvalidArgument, "unknown discovery type"}},
    {31, {kNonSpecificError, "iscsiadm's child ended"}},
    {32, {kConnectionFailed, "the session is not connected"}},
};

// Keyed by status class << 8 | status detail.
constexpr Row kLoginStatuses[] = {
    {0x0000, {kSuccess, "logged in"}},
    {0x0101, {kTargetMovedTemporarily, "the target moved temporarily"}},
    {0x0102, {kTargetMovedPermanently, "the target moved permanently"}},
    {0x0200, {kInitiatorError, "the target reported an initiator error"}},
    {0x0201, {kAuthenticationFailure, "the target refused the CHAP credentials"}},
    {0x0202, {kAuthorizationFailure, "the initiator may not log in to the target"}},
    {0x0203, {kTargetNotFound, "the portal does not have the target"}},
    {0x0204, {kTargetNotFound, "the target was removed"}},
    {0x0205, {kLoginFailed, "the target does not support this iSCSI version"}},
    {0x0206, {kTooManyConnections, "the session has its most connections"}},
    {0x0207, {kLoginFailed, "the login lacked a parameter the target needs"}},
    {0x0208, {kLoginFailed, "the connection cannot join the session"}},
    {0x0209, {kLoginFailed, "the target does not support this session type"}},
    {0x020A, {kInvalidSessionId, "the session does not exist"}},
    {0x020B, {kLoginFailed, "the request is not valid during login"}},
    {0x0300, {kTargetError, "the target reported an error"}},
    {0x0301, {kServiceUnavailable, "the target's service is unavailable"}},
    {0x0302, {kOutOfResources, "the target is out of resources"}},
};

}  // namespace

Mapped fromIscsiadmExit(int exitCode) {
    if (const Mapped* m = find(kIscsiadmExits, exitCode)) return *m;
    return {kNonSpecificError, "iscsiadm failed with an unknown exit code"};
}

// An exact match on class and detail wins. Otherwise the class alone decides: 0x0105 is in no row,
// 0x0105 >> 8 is 1, and the login is reported as redirected. An unlisted detail of class 0 falls
// to the default and counts as a failed login, since only 0x0000 means success.
Mapped fromLoginStatus(int classAndDetail) {
    if (const Mapped* m = find(kLoginStatuses, classAndDetail)) return *m;
    switch (classAndDetail >> 8) {
    case 1: return {kTargetMovedTemporarily, "the target redirected the login"};
    case 2: return {kInitiatorError, "the target reported an initiator error"};
    case 3: return {kTargetError, "the target reported an error"};
    default: return {kLoginFailed, "the login failed"};
    }
}

uint32_t fromIscsiadmRun(const CommandRequest& request, const CommandResult& result, std::string& why) {
    // This must come before the exit code is used: a program that never started has no exit code
    // of its own, and a zero left in that field would read as success.
    if (!result.started) {
        why = "open-iscsi's iscsiadm cannot run: " + result.error;
        return kServiceNotActive;
    }
    if (result.timedOut) {
        why = result.error;
        return kConnectionFailed;
    }
    const Mapped m = fromIscsiadmExit(result.exitStatus);
    if (m.status == kSuccess) {
        // Clears what an earlier call may have left, so a success carries no old error text.
        why.clear();
        return kSuccess;
    }
    // iscsiadm's own last line says which record or portal it was about.
    std::string last;
    // Finds the last line that is not blank. For "one\ntwo\n" `end` is 6, the newline before it is
    // at 3, and substr(4, 3) gives "two". With no earlier newline the line starts at 0, and with
    // blank output `last` stays empty and is left out of the message.
    if (const size_t end = result.err.find_last_not_of("\n "); end != std::string::npos) {
        const size_t newline = result.err.rfind('\n', end);
        const size_t from = newline == std::string::npos ? 0 : newline + 1;
        last = result.err.substr(from, end - from + 1);
    }
    why = std::string(m.meaning) + " (" + describeCommand(request) + ": exit " + std::to_string(result.exitStatus) +
          (last.empty() ? "" : ", " + last) + ")";
    return m.status;
}

}  // namespace kto::platform::iscsi_map
