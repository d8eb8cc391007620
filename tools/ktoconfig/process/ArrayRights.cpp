#include "tools/ktoconfig/process/ArrayRights.h"

#include <string>

#include "platform/Privileges.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

namespace {
bool mayUseArrays() { return platform::runsAsRoot() || platform::inGroup(kArrayGroup); }
}  // namespace

void settleArrayRights() {
    if (!mayUseArrays()) platform::dropCapabilities();
}

void requireArrayRights() {
    if (mayUseArrays()) return;
    printError(std::string("array commands need root or membership of group ") + kArrayGroup + " (sudo adduser USER " +
               kArrayGroup + ")");
    throw ArrayRightsRefused();
}

}  // namespace kto::cli
