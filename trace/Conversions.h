#pragma once
#include <cstdint>
#include <string>

// Text conversions shared by the record codecs, the setup request and the
// best-practice document. Both follow the process locale, which the library
// never sets (so the "C" locale applies unless the host program chose one).

// Multibyte text to wide; `out` becomes empty when the text does not convert.
void NarrowToWide(const char* in, std::wstring& out);

// Wide text to multibyte; empty when a character cannot be represented.
std::string WideToNarrow(const std::wstring& in);

// The 8 bytes at `bytes`, in order, as 16 lower-case hex digits.
std::wstring BytesToHexString(const uint8_t* bytes);
