#pragma once
// The administrator password, from a file, from the terminal without echo,
// or from stdin when stdin is not a terminal — never from the command line,
// where every user of the machine could read it.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace kto::cli {

class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes that are overwritten before their memory is given back. Moves leave
// the source empty; copies do not exist.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string&& bytes) noexcept;
    ~Secret() { wipe(); }
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    const std::string& utf8() const { return bytes_; }
    bool empty() const { return bytes_.empty(); }
    void wipe() noexcept;

private:
    std::string bytes_;
};

// Overwrites the characters of a text (before it is freed or reused).
void wipeText(std::string& text) noexcept;
void wipeText(std::wstring& text) noexcept;

struct PasswordRequest {
    std::optional<std::string> file;  // --password-file
    int inputFd = 0;                  // where to read when there is no file
    bool confirm = true;              // at a terminal, ask twice
    std::string prompt = "Administrator password: ";
};

// Where the password came from, for the caller's messages.
enum class PasswordSource { File, Terminal, Stream };

struct Password {
    Secret secret;
    PasswordSource source = PasswordSource::Stream;
};

// The most UTF-8 bytes the controller's password block carries; a longer
// password is refused rather than cut.
inline constexpr size_t kMaxPasswordBytes = 239;

// Reads one line (its line end removed) and checks it: not empty, valid
// UTF-8, no NUL, at most kMaxPasswordBytes. A file that others may read gets
// a warning on `warnings` (stderr when null). Throws PasswordError; no
// message ever holds password bytes.
Password readPassword(const PasswordRequest& request, std::string* warnings = nullptr);

}  // namespace kto::cli
