#pragma once
#include <cstdint>
#include <string>

// What the initiator backends share: setting this thread's last error.
namespace kto::platform::iscsi_backend {

// Returns `status`, keeping `why` as the thread's last error.
uint32_t fail(uint32_t status, std::string why);
// Returns 0 and clears the thread's last error.
uint32_t ok();

}  // namespace kto::platform::iscsi_backend
