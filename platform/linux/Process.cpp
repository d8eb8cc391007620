#include <unistd.h>

#include "platform/Process.h"

namespace kto::platform {

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }
uint32_t currentThreadId() { return static_cast<uint32_t>(::gettid()); }

}  // namespace kto::platform
