#include "tools/ktoconfig/input/PasswordInput.h"

#include "platform/AbruptEnd.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <optional>

namespace kto::cli {

namespace {

// Room for any sensible password line; a longer input is refused, not cut.
constexpr size_t kReadLimit = 4096;

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// One line from fd into `line` (reserved up front so it never reallocates and
// leaves copies behind). Stops at '\n' or end of input; a line end is
// removed. Returns false at end of input with nothing read.
bool readLine(int fd, std::string& line, const std::string& from) {
    line.reserve(kReadLimit + 1);
    bool any = false;
    while (true) {
        // Reading byte by byte consumes nothing past the line end, so a stream's later data stays
        // unread and fromFile can look at what follows the first line.
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            // The handlers NoEcho installs do not ask for restarted calls, so a signal can
            // interrupt this read without it being a real failure.
            if (errno == EINTR) continue;
            throw PasswordError(sysError("cannot read the password from " + from));
        }
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        // Tested before the append, so the string holds at most 4096 bytes and stays within the
        // 4097 reserved above.
        if (line.size() >= kReadLimit) {
            c = 0;
            throw PasswordError("the password from " + from + " is longer than " + std::to_string(kMaxPasswordBytes) +
                                " bytes");
        }
        line.push_back(c);
        c = 0;
    }
    // Lines ending in CR LF lose both characters; the LF was never stored.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

// Anything after the first line end is a mistake worth naming: which line
// was meant is a guess, and a password with a line break in it would be
// sent cut.
constexpr const char* kMoreThanOneLine =
    "holds more than one line: a password is one line, with at most one line end after it";

bool moreInput(int fd) {
    char c = 0;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    c = 0;
    return n > 0;
}

// Decodes each sequence to its code point, since the bit patterns alone would let through overlong
// forms, surrogates and values past U+10FFFF. For C3 A9 the lead byte gives 3, and (3 << 6) | 0x29
// is 0xE9, which is accepted.
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index has to exist before the loop
        // reads it.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each number of extra bytes. C0 80 decodes to 0, below the
        // 0x80 required for one extra byte, and is refused as overlong.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

void check(const std::string& password, const std::string& from) {
    if (password.empty()) throw PasswordError("the password from " + from + " is empty");
    if (password.find('\0') != std::string::npos)
        throw PasswordError("the password from " + from + " holds a NUL character");
    // A line break cannot be typed where the password is asked again.
    if (password.find('\r') != std::string::npos)
        throw PasswordError("the password from " + from + " holds a line break (CR)");
    if (!validUtf8(password)) throw PasswordError("the password from " + from + " is not valid UTF-8 text");
    if (password.size() > kMaxPasswordBytes)
        throw PasswordError("the password from " + from + " is longer than " + std::to_string(kMaxPasswordBytes) +
                            " bytes");
}

// Echo off on a terminal for as long as the object lives, also when the
// user interrupts: the signal handler puts the terminal back first.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd) {
        if (::tcgetattr(fd, &saved_) != 0) throw PasswordError(sysError("cannot read the terminal settings"));
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        quiet.c_lflag |= ICANON;
        active_ = this;
        // Ctrl-C is taken by the program's signal thread (the handler below
        // is for a program without one): it puts the terminal back first.
        onAbruptEnd_.emplace([this] { ::tcsetattr(fd_, TCSAFLUSH, &saved_); });
        struct sigaction sa {};
        sa.sa_handler = &NoEcho::onSignal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            restore();
            throw PasswordError(sysError("cannot turn off the terminal echo"));
        }
    }
    ~NoEcho() { restore(); }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    // previous_ uses the same indexes, so an entry here and its saved action belong together.
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP};

    void restore() noexcept {
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        // The pointer is cleared last because the handler needs it for as long as it is installed.
        for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
        active_ = nullptr;
    }
    // With the old action back in place, the signal raised again takes its former effect once this
    // handler returns, normally ending the program.
    static void onSignal(int sig) {
        if (NoEcho* self = active_) {
            ::tcsetattr(self->fd_, TCSAFLUSH, &self->saved_);
            ::sigaction(sig, &self->previous_[indexOf(sig)], nullptr);
        }
        ::raise(sig);
    }
    static size_t indexOf(int sig) {
        for (size_t i = 0; i < kSignals.size(); ++i)
            if (kSignals[i] == sig) return i;
        return 0;
    }

    int fd_;
    termios saved_{};
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::optional<platform::AbruptEndAction> onAbruptEnd_;
    static inline NoEcho* volatile active_ = nullptr;
};

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Prompts are best effort: a failed write is dropped and the password is still read.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string askOnce(int fd, const std::string& prompt) {
    // The prompt goes to the terminal itself, so redirected output stays
    // clean; echo is off before it shows, so nothing typed ahead is echoed.
    const int out = ::write(fd, "", 0) < 0 ? 2 : fd;
    std::string line;
    bool got = false;
    try {
        // Lives only inside the try block, so the echo is back before the newline is written, on
        // success and on failure alike.
        NoEcho quiet(fd);
        writeAll(out, prompt);
        got = readLine(fd, line, "the terminal");
    } catch (...) {
        wipeText(line);
        writeAll(out, "\n");
        throw;
    }
    writeAll(out, "\n");  // the user's Enter was not echoed
    // Separates end of input from a bare Enter, which returns an empty line that check refuses
    // later.
    if (!got) throw PasswordError("no password was entered");
    return line;
}

Password fromFile(const std::string& path) {
    // Not blocking: a FIFO in its place must not hang us before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw PasswordError(sysError("cannot open the password file " + path));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw PasswordError(sysError("cannot read the password file " + path));
    if (!S_ISREG(st.st_mode)) throw PasswordError("the password file " + path + " is not a regular file");
    // As ssh refuses an unprotected key: what others could read or have
    // written is no one's secret.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        throw PasswordError("the password file " + path + " belongs to user " + std::to_string(st.st_uid) +
                            ", not to you: it is not used; keep the password in a file of your own that only you "
                            "can read (chmod 600 FILE)");
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw PasswordError("the password file " + path + " may be read or changed by other users (mode " + mode +
                            "): it is not used; make it private with: chmod 600 " + path);
    }
    std::string line;
    try {
        readLine(fd, line, "the password file");
        if (moreInput(fd)) throw PasswordError("the password file " + path + " " + kMoreThanOneLine);
        check(line, "the password file");
        return Password{Secret(std::move(line)), PasswordSource::File};
    } catch (...) {
        wipeText(line);
        throw;
    }
}

Password fromTerminal(const PasswordRequest& request) {
    std::string first = askOnce(request.inputFd, request.prompt);
    try {
        check(first, "the terminal");
        if (request.confirm) {
            // If the second question throws, the catch below still wipes the first answer.
            std::string again = askOnce(request.inputFd, "Repeat the password: ");
            const bool same = again == first;
            // Wiped before the comparison result is acted on, so no path leaves the repeat behind.
            wipeText(again);
            if (!same) throw PasswordError("the two passwords differ");
        }
        return Password{Secret(std::move(first)), PasswordSource::Terminal};
    } catch (...) {
        wipeText(first);
        throw;
    }
}

// One checked line of a stream; `from` names it in messages.
Password streamLine(int fd, const std::string& from, const std::string& missing) {
    std::string line;
    try {
        if (!readLine(fd, line, from)) throw PasswordError(missing);
        check(line, from);
        return Password{Secret(std::move(line)), PasswordSource::Stream};
    } catch (...) {
        wipeText(line);
        throw;
    }
}

Password fromStream(int fd) {
    Password p = streamLine(fd, "standard input", "no password on standard input");
    if (moreInput(fd)) throw PasswordError(std::string("the password from standard input ") + kMoreThanOneLine);
    return p;
}

// A stream that carries both CHAP secrets; `which` names the line.
Password secretLine(int fd, const std::string& which) {
    return streamLine(fd, "standard input (" + which + ")", "standard input has no line for " + which);
}

}  // namespace

Password readPassword(const PasswordRequest& request) {
    // A given file wins; inputFd is then not looked at, even when it is a terminal.
    if (request.file) return fromFile(*request.file);
    if (::isatty(request.inputFd)) return fromTerminal(request);
    return fromStream(request.inputFd);
}

Password readChapSecret(const std::string& user, const std::string& secretFile) {
    if (user.empty()) {
        if (!secretFile.empty()) throw PasswordError("--secret-file needs --user: a CHAP secret goes with its user name");
        return {};
    }
    PasswordRequest request;
    if (!secretFile.empty()) request.file = secretFile;
    request.confirm = false;
    request.prompt = "CHAP secret for " + user + ": ";
    return readPassword(request);
}

MutualChapSecrets readMutualChapSecrets(const std::string& user, const std::string& secretFile,
                                        const std::string& targetUser, int inputFd) {
    MutualChapSecrets out;
    PasswordRequest request;
    request.inputFd = inputFd;
    request.confirm = false;
    if (!secretFile.empty() || ::isatty(inputFd)) {
        request.prompt = "CHAP secret for " + user + ": ";
        if (!secretFile.empty()) request.file = secretFile;
        out.host = readPassword(request);
        request.file.reset();
        request.prompt = "Target's CHAP secret for " + targetUser + ": ";
        out.target = readPassword(request);
        return out;
    }
    out.host = secretLine(inputFd, "the host's CHAP secret");
    out.target = secretLine(inputFd, "the target's CHAP secret");
    if (moreInput(inputFd))
        throw PasswordError("standard input holds more than two lines: the host's CHAP secret, then the target's, "
                            "one line each");
    return out;
}

}  // namespace kto::cli
