#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace kto {

// The SHA-256 digest of the bytes given. A pure function: it reads exactly
// the span and keeps no state, so a key fingerprint needs no crypto library
// start-up (its configuration files and provider search).
using Sha256Digest = std::array<uint8_t, 32>;
Sha256Digest sha256(std::span<const uint8_t> data);

}  // namespace kto
