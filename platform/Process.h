#pragma once
#include <cstdint>

// Ids of the calling process and thread, as the system numbers them.
namespace kto::platform {

uint32_t currentProcessId();
uint32_t currentThreadId();

}  // namespace kto::platform
