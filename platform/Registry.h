#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The machine's settings tree. Key paths are relative to the local-machine
// root and separated by backslashes ("Software\Arvonics\LogD"); names match
// without regard to ASCII case. Linux: a directory tree under
// $KTO_REGISTRY_ROOT (default /var/lib/ktoconfig4/registry), key = folder,
// value = file, last-write time = the folder's mtime. Paths are confined to
// the root: empty components, ".", "..", '/', a leading backslash and NUL
// are refused with EINVAL. Errors are errno values (0 = success, ENOENT =
// no such key or value).
namespace kto::platform {

class Registry {
public:
    virtual ~Registry() = default;
    virtual int keyExists(std::string_view key) = 0;
    // Last-write time of the key as a file time (100 ns units since 1601-01-01 UTC).
    virtual int lastWriteTime(std::string_view key, uint64_t& fileTime) = 0;
    virtual int readValue(std::string_view key, std::string_view name, std::string& data) = 0;
    // Creates the key (and its parents) when missing; replaces the value whole.
    virtual int writeValue(std::string_view key, std::string_view name, std::string_view data) = 0;
    virtual int createKey(std::string_view key) = 0;
    virtual int deleteValue(std::string_view key, std::string_view name) = 0;
    // Removes the key with everything below it.
    virtual int deleteKey(std::string_view key) = 0;
    virtual int subKeys(std::string_view key, std::vector<std::string>& out) = 0;
    virtual int valueNames(std::string_view key, std::vector<std::string>& out) = 0;
    // The folder that holds the tree on disk, where the processes sharing it
    // keep their locks; empty for a tree in this process's memory.
    virtual std::string folder() const { return {}; }
};

Registry& registry();
Registry* setRegistry(Registry* r);  // nullptr restores the default

std::unique_ptr<Registry> makeLinuxRegistry();
std::unique_ptr<Registry> makeSimRegistry();
// The Linux backend over any root folder (tests use a temporary one).
std::unique_ptr<Registry> makeDirectoryRegistry(std::string root);
// `tree` with the value PROCESSOR_ARCHITECTURE under
// "SYSTEM\CurrentControlSet\Control\Session Manager\Environment" read
// from uname and read-only (the Linux backend is the directory tree so wrapped).
std::unique_ptr<Registry> makeArchitectureOverlay(std::unique_ptr<Registry> tree);

// Splits a key path into its components; false when it leaves the root or is empty.
bool splitKeyPath(std::string_view key, std::vector<std::string>& parts);
// A value name is one component ("" is the key's default value).
bool validValueName(std::string_view name);

// Typed values: strings are stored as UTF-8 text, numbers as decimal text.
int readString(Registry& r, std::string_view key, std::string_view name, std::wstring& out);
int writeString(Registry& r, std::string_view key, std::string_view name, std::wstring_view value);
// EINVAL when the stored text is not a 32-bit unsigned number.
int readDword(Registry& r, std::string_view key, std::string_view name, uint32_t& out);
int writeDword(Registry& r, std::string_view key, std::string_view name, uint32_t value);

// Seconds since 1970 to a file time.
inline uint64_t fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds = 0) {
    return static_cast<uint64_t>(seconds) * 10000000u + nanoseconds / 100u + 116444736000000000ull;
}

// Keys in memory; last-write times come from platform::clock().
class SimRegistry final : public Registry {
public:
    int keyExists(std::string_view key) override;
    int lastWriteTime(std::string_view key, uint64_t& fileTime) override;
    int readValue(std::string_view key, std::string_view name, std::string& data) override;
    int writeValue(std::string_view key, std::string_view name, std::string_view data) override;
    int createKey(std::string_view key) override;
    int deleteValue(std::string_view key, std::string_view name) override;
    int deleteKey(std::string_view key) override;
    int subKeys(std::string_view key, std::vector<std::string>& out) override;
    int valueNames(std::string_view key, std::vector<std::string>& out) override;

private:
    struct Key {
        std::string name;                          // as first written
        uint64_t stamp = 0;
        std::map<std::string, std::string> values;  // lower-case name -> data
        std::map<std::string, std::string> valueCase;
    };
    int find(std::string_view key, std::string& id);
    void touch(const std::string& id);
    std::mutex m_;
    std::map<std::string, Key> keys_;  // lower-case joined path -> key
};

}  // namespace kto::platform
