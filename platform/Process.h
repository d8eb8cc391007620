#pragma once
#include <cstdint>

// Ids of the calling process and thread, as the system numbers them.
namespace kto::platform {

uint32_t currentProcessId();
uint32_t currentThreadId();

// The network namespace the calling thread is in (0 when it cannot be
// told): an interface name means a different device in another one.
uint64_t currentNetworkNamespace();

// True when the program was started with more rights than whoever started it
// (set-user-id, file capabilities): nothing is then taken from places that
// person could choose, such as the program's own folder.
bool startedWithRaisedRights();

}  // namespace kto::platform
