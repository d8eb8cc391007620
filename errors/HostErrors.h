#pragma once
#include <cstdint>
#include <string>

// The fixed English message of a host error code (10000..10033); the empty
// text for any other code.
const std::wstring& hostErrorText(int32_t code);
