#pragma once
#include <filesystem>
#include <system_error>

namespace kto::test {

// Where tests keep files a program must trust: beside the test program, in
// the build tree, whose folders only their owner may write. The system's
// temporary folder is writable by everyone, so nothing in it is trusted.
inline std::filesystem::path trustedScratch() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::temp_directory_path() : self.parent_path();
}

}  // namespace kto::test
