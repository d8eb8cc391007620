/*
 * Gives a test its own folder under the trusted scratch location, writes documents into it and
 * reads files back as raw bytes for exact comparison.
 */
#pragma once
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/TrustedScratch.h"

namespace kto::test {

// A private folder per test for documents (mode 0755); removed with
// everything in it.
struct DocumentDir {
    std::filesystem::path path;
    explicit DocumentDir(const std::string& prefix = "kto-bp-") {
        static std::atomic<int> counter{0};
        // The process id separates programs running at once, the counter the folders within one:
        // kto-bp-4711-0, then kto-bp-4711-1.
        path = trustedScratch() / (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    ~DocumentDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = (path / name).string();
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

inline std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Widens byte by byte without decoding UTF-8, so only ASCII text keeps its characters.
inline std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace kto::test
