#pragma once
#include <cstdint>

namespace kto::platform {

// 32 unpredictable bits for names of temporary files and folders and for
// identifiers, from the kernel's generator: one system call, where
// std::random_device's set-up probes the CPU first (costly in a VM).
uint32_t randomWord() noexcept;

}  // namespace kto::platform
