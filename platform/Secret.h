#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// A secret's bytes (a password, a CHAP secret, a record text holding one):
// overwritten before their memory is given back, also when they grow into
// a larger buffer. Moves leave the source empty; copies do not exist. In a
// program that owns its process (ownTheProcess), the process is neither
// dumped nor open to a debugger's attach while any Secret lives; a library
// in someone else's program leaves that program's choice alone.
namespace kto::platform {

class Secret {
public:
    Secret();
    explicit Secret(std::string&& bytes) noexcept;  // the source is wiped
    Secret(const char* bytes, size_t size);
    ~Secret();
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    const std::string& utf8() const { return bytes_; }
    const char* c_str() const { return bytes_.c_str(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void append(std::string_view more);
    void wipe() noexcept;

private:
    std::string bytes_;
};

// Overwrites the characters of a text, also the spare room past its end,
// and empties it (before it is freed or reused).
void wipeText(std::string& text) noexcept;
void wipeText(std::wstring& text) noexcept;

}  // namespace kto::platform
