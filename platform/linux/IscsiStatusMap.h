#pragma once
#include <cstdint>
#include <string>

#include "platform/Command.h"

// The one place that says which initiator status an open-iscsi or libiscsi
// outcome becomes. A host without the kernel transport or iscsid gets a
// status that is not retried, with a message naming what is missing.
namespace kto::platform::iscsi_map {

struct Mapped {
    uint32_t status;
    const char* meaning;  // what went wrong, in words
};

// iscsiadm's exit codes (0 maps to success).
Mapped fromIscsiadmExit(int exitCode);
// A login response's status class and detail as libiscsi reports them
// (class << 8 | detail).
Mapped fromLoginStatus(int classAndDetail);

// A whole iscsiadm run: not started, timed out, or its exit code. `why`
// gets the meaning, the command and the last line iscsiadm wrote on stderr.
uint32_t fromIscsiadmRun(const CommandRequest& request, const CommandResult& result, std::string& why);

}  // namespace kto::platform::iscsi_map
