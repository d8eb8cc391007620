#pragma once
// Moves the test process into a private mount namespace with empty tmpfs
// mounts over /etc/iscsi and /run/lock, so iscsiadm's databases and lock are
// the test's own and the machine's files are never touched.
#include <string>

namespace kto::test {

// Empty on success (the initiator name file is written), else why it cannot be.
std::string enterPrivateIscsiDb(const std::string& initiatorName);

}  // namespace kto::test
