#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 <-> wide (UTF-32 on this platform) conversions, independent of the
// process locale. Invalid input (a lone surrogate, a value past U+10FFFF, a
// malformed byte sequence) becomes U+FFFD so nothing is silently dropped.
namespace kto::platform {

std::string toUtf8(std::wstring_view text);
std::wstring fromUtf8(std::string_view text);

// Converts into a caller's buffer without allocating. Returns the number of
// bytes written (no terminator), or npos when the result does not fit in cap.
inline constexpr size_t kNoFit = static_cast<size_t>(-1);
size_t toUtf8Into(std::wstring_view text, char* out, size_t cap);

}  // namespace kto::platform
