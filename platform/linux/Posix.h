#pragma once
#include <string>
#include <string_view>

// File helpers shared by the Linux backends. Errors are errno values.
namespace kto::platform::posix {

int readFile(const std::string& path, std::string& out);
// Reads what is left of the open file.
int readAll(int fd, std::string& out);
// Writes a temporary file beside `path`, syncs it (unless !flush) and
// renames it into place: a reader sees the old content or the new, never
// part of it. Without the sync a crash may lose the latest write.
int writeFileAtomic(const std::string& path, std::string_view data, bool flush = true);
// The same for the file `name` in the folder open as `folderFd`.
int writeFileAtomicAt(int folderFd, const std::string& name, std::string_view data, bool flush = true);
// Temporary files carry this prefix in their name.
inline constexpr std::string_view kTempPrefix = ".kto-tmp.";

}  // namespace kto::platform::posix
