#pragma once
// The administrator password, from a file, from the terminal without echo,
// or from stdin when stdin is not a terminal — never from the command line,
// where every user of the machine could read it.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Secret.h"

namespace kto::cli {

class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The secret's bytes, wiped when they go.
using Secret = platform::Secret;
using platform::wipeText;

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

// Reads one line (its line end, LF or CR LF, removed) and checks it: not
// empty, valid UTF-8, no NUL or CR, at most kMaxPasswordBytes; a file or
// stream with anything after that line end is refused. A file is read only when it is
// a regular file of the caller's (or root's) that no one else may read; the
// refusal says how to make it so. Throws PasswordError; no message ever
// holds password bytes.
Password readPassword(const PasswordRequest& request);

// The CHAP secret that goes with `user`: from `secretFile`, else the
// terminal (asked once) or stdin. Without a user the login is
// unauthenticated and the secret empty; a secret file without a user is
// refused. Throws PasswordError.
Password readChapSecret(const std::string& user, const std::string& secretFile);

// Mutual CHAP with the target's secret on standard input (for a caller that
// has one stream to hand both over): the host's secret from `secretFile`,
// else the stream's first line; the target's on the next line, nothing after.
// At a terminal each is asked for in turn. Each line is checked as a password
// is. Throws PasswordError.
struct MutualChapSecrets {
    Password host;
    Password target;
};
MutualChapSecrets readMutualChapSecrets(const std::string& user, const std::string& secretFile,
                                        const std::string& targetUser, int inputFd = 0);

}  // namespace kto::cli
