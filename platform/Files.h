#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// Files the library writes: the shared log (appended by many processes, one
// write per line so lines never mix) and documents replaced whole.
// Errors are errno values (0 = success).
namespace kto::platform {

class AppendFile {
public:
    virtual ~AppendFile() = default;
    // Appends the bytes at the end of the file in one write.
    virtual int append(const char* data, size_t size) = 0;
};

class Files {
public:
    virtual ~Files() = default;
    // Opens `path` for appending, creating it when missing.
    virtual int openAppend(const std::string& path, std::unique_ptr<AppendFile>& out) = 0;
    virtual bool isDirectory(const std::string& path) = 0;
    virtual int readFile(const std::string& path, std::string& out) = 0;
    // Replaces the file whole: written to a temporary file beside it, then renamed.
    virtual int writeFileAtomic(const std::string& path, std::string_view data) = 0;
};

Files& files();
Files* setFiles(Files* f);  // nullptr restores the default

std::unique_ptr<Files> makeLinuxFiles();
std::unique_ptr<Files> makeSimFiles();

// Files in memory. Folders exist only once added.
class SimFiles final : public Files {
public:
    int openAppend(const std::string& path, std::unique_ptr<AppendFile>& out) override;
    bool isDirectory(const std::string& path) override;
    int readFile(const std::string& path, std::string& out) override;
    int writeFileAtomic(const std::string& path, std::string_view data) override;

    void addDirectory(const std::string& path);
    std::string contents(const std::string& path) const;
    // Every later open of `path` fails with `error` (0 clears it).
    void failOpen(const std::string& path, int error);

private:
    friend class SimAppendFile;
    mutable std::mutex m_;
    std::set<std::string> dirs_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> openErrors_;
};

}  // namespace kto::platform
