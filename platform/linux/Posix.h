#pragma once
#include <string>
#include <string_view>

// File helpers shared by the Linux backends. Errors are errno values.
namespace kto::platform::posix {

int readFile(const std::string& path, std::string& out);
// Writes a temporary file beside `path`, syncs it and renames it into place.
int writeFileAtomic(const std::string& path, std::string_view data);
// Temporary files carry this prefix in their name.
inline constexpr std::string_view kTempPrefix = ".kto-tmp.";

}  // namespace kto::platform::posix
