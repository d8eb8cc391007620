// The password's three sources, what each refuses, and that neither the
// terminal nor a message ever shows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/platform/AsAnotherUser.h"
#include "tools/ktoconfig/input/PasswordInput.h"

using kto::cli::Password;
using kto::cli::PasswordError;
using kto::cli::PasswordRequest;
using kto::cli::PasswordSource;

namespace {

// The mode is set by chmod after the stream has closed, so it is exact whatever the umask is, and
// a read-only mode such as 0400 cannot get in the way of the write. The default is 0600 because a
// file open to others is refused. The caller removes the file.
std::string tempFile(const std::string& name, const std::string& content, mode_t mode = 0600) {
    const std::string path = ::testing::TempDir() + name + "-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
    return path;
}

// Either the password or the error text.
std::string outcome(const PasswordRequest& request) {
    // The "ok:" in front keeps a password that happens to read like an error from passing as one.
    // Only PasswordError is turned into text, so any other exception fails the test.
    try {
        return "ok:" + kto::cli::readPassword(request).secret.utf8();
    } catch (const PasswordError& e) {
        return e.what();
    }
}

// Owns both ends and closes whichever are still open. An end that is already closed is marked with
// -1, so it is not closed a second time, when the number might belong to another file.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    // Can be used once. Closing the write end is what tells the reader that the text is over: a
    // password without a line end would otherwise leave it waiting for more.
    void feed(const std::string& text) {
        EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
        fds[1] = -1;
    }
};

// Both CHAP secrets as "ok:HOST|TARGET", or the error text.
std::string bothOutcome(const std::string& hostSecretFile, int fd) {
    try {
        auto both = kto::cli::readMutualChapSecrets("host1", hostSecretFile, "tgt1", fd);
        return "ok:" + both.host.secret.utf8() + "|" + both.target.secret.utf8();
    } catch (const PasswordError& e) {
        return e.what();
    }
}

}  // namespace

TEST(PasswordInput, FileAndStreamTable) {
    struct Case {
        std::string content;
        std::string expected;
    };
    // As long as the limit allows, 239 bytes. The line end does not count, so this text plus a
    // line end is accepted and one more letter is refused.
    const std::string longest(kto::cli::kMaxPasswordBytes, 'p');
    const Case cases[] = {
        {"s3cret\n", "ok:s3cret"},
        {"s3cret", "ok:s3cret"},
        {"s3cret\r\n", "ok:s3cret"},
        {"  with blanks  \n", "ok:  with blanks  "},
        {"gr\xC3\xBC\xC3\x9F" "e\n", "ok:gr\xC3\xBC\xC3\x9F" "e"},
        {longest + "\n", "ok:" + longest},
        {longest + "p\n", "the password from % is longer than 239 bytes"},
        {std::string(5000, 'p'), "the password from % is longer than 239 bytes"},
        {"\n", "the password from % is empty"},
        {"ab\xC3(\n", "the password from % is not valid UTF-8 text"},
        {"ab\xED\xA0\x80\n", "the password from % is not valid UTF-8 text"},  // a surrogate
        {std::string("a\0b\n", 4), "the password from % holds a NUL character"},
    };
    // Every row runs twice, from a file and from a pipe. The "%" in an expected message stands for
    // the source and is replaced by that source's name before the comparison.
    for (const Case& c : cases) {
        const std::string path = tempFile("pw", c.content);
        PasswordRequest fromFile;
        fromFile.file = path;
        std::string expected = c.expected;
        if (auto at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, "the password file");
        EXPECT_EQ(outcome(fromFile), expected) << c.content.substr(0, 20);
        std::remove(path.c_str());

        Pipe p;
        // Fed from a second thread, so that a write larger than the pipe can hold would not block
        // the thread that has to read it. The thread uses p and is joined before p is destroyed.
        std::thread writer([&] { p.feed(c.content); });
        PasswordRequest fromStdin;
        fromStdin.inputFd = p.fds[0];
        expected = c.expected;
        if (auto at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, "standard input");
        EXPECT_EQ(outcome(fromStdin), expected) << c.content.substr(0, 20);
        writer.join();
    }
}

// Mutual CHAP over one stream: the host's secret, then the target's, one
// line each; anything else is refused without a secret byte in the message.
TEST(PasswordInput, BothChapSecretsFromOneStream) {
    struct Case {
        std::string content;
        std::string expected;  // "ok:HOST|TARGET" or a part of the refusal
    };
    const Case cases[] = {
        {"hostpw\ntargetpw\n", "ok:hostpw|targetpw"},
        {"hostpw\r\ntargetpw", "ok:hostpw|targetpw"},
        {"hostpw\n", "standard input has no line for the target's CHAP secret"},
        {"hostpw", "standard input has no line for the target's CHAP secret"},
        {"hostpw\n\n", "the password from standard input (the target's CHAP secret) is empty"},
        {"", "standard input has no line for the host's CHAP secret"},
        {"hostpw\ntargetpw\nthird\n", "standard input holds more than two lines"},
        {"hostpw\ntargetpw\n\n", "standard input holds more than two lines"},
        {"host\rpw\ntargetpw\n", "(the host's CHAP secret) holds a line break (CR)"},
        {"hostpw\ntarget\rpw\n", "(the target's CHAP secret) holds a line break (CR)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Pipe p;
        std::thread writer([&] { p.feed(c.content); });
        const std::string got = bothOutcome("", p.fds[0]);
        writer.join();
        if (c.expected.rfind("ok:", 0) == 0) {
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_NE(got.find(c.expected), std::string::npos) << got;
            EXPECT_EQ(got.find("pw"), std::string::npos) << "no secret bytes in the message: " << got;
        }
    }
    // With the host's secret in a file the stream carries the target's alone.
    const std::string path = tempFile("chap-host", "fromfile\n");
    for (const auto& [content, expected] : {std::pair<std::string, std::string>{"targetpw\n", "ok:fromfile|targetpw"},
                                            {"targetpw\nmore\n", "holds more than one line"}}) {
        Pipe p;
        std::thread writer([&] { p.feed(content); });
        const std::string got = bothOutcome(path, p.fds[0]);
        writer.join();
        EXPECT_NE(got.find(expected), std::string::npos) << got;
    }
    std::remove(path.c_str());
}

// A password with a line break in it would reach the array cut at the
// break: refused from a file and from a stream alike, before anything is
// sent; one line end after the password stays the usual way to write it.
TEST(PasswordInput, LineBreaksAreRefused) {
    struct Case {
        std::string content;
        std::string refusal;  // "" = taken
    };
    const Case cases[] = {
        {"Line1\nLine2", "holds more than one line"},
        {"Line1\nLine2\n", "holds more than one line"},
        {"s3cret\n\n", "holds more than one line"},
        {"s3cret\r\n\r\n", "holds more than one line"},
        {"Line1\rLine2\n", "holds a line break (CR)"},
        {"s3cret\r\r\n", "holds a line break (CR)"},
        {"s3cret\n", ""},
        {"s3cret\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = tempFile("pw-lines", c.content);
        PasswordRequest fromFile;
        fromFile.file = path;
        Pipe p;
        std::thread writer([&] { p.feed(c.content); });
        PasswordRequest fromStdin;
        fromStdin.inputFd = p.fds[0];
        for (const std::string& got : {outcome(fromFile), outcome(fromStdin)}) {
            if (c.refusal.empty()) EXPECT_EQ(got, "ok:s3cret");
            else EXPECT_NE(got.find(c.refusal), std::string::npos) << got;
            EXPECT_EQ(got.find("Line2"), std::string::npos) << "no password bytes in the message";
        }
        writer.join();
        std::remove(path.c_str());
    }
}

TEST(PasswordInput, FileFaults) {
    const std::string twoLines = tempFile("pw2", "first\nsecond\n");
    PasswordRequest r;
    r.file = twoLines;
    EXPECT_EQ(outcome(r), "the password file " + twoLines +
                              " holds more than one line: a password is one line, with at most one line end after it");
    std::remove(twoLines.c_str());

    r.file = "/nonexistent/pw";
    EXPECT_EQ(outcome(r), "cannot open the password file /nonexistent/pw: No such file or directory");
    r.file = "/";
    EXPECT_EQ(outcome(r), "the password file / is not a regular file");

}

// As ssh refuses an unprotected key: a password file others may read or
// change is refused with the way to mend it, and so is another user's.
TEST(PasswordInput, FilesOthersCouldReadOrPlantAreRefused) {
    // A null text marks a mode that is accepted. One foreign bit is enough for a refusal, and
    // write counts as much as read: 0620 lets the group only write, 0604 lets others only read.
    const std::pair<mode_t, const char*> cases[] = {
        {0644, "0644"}, {0640, "0640"}, {0604, "0604"}, {0620, "0620"}, {0600, nullptr}, {0400, nullptr},
    };
    for (const auto& [mode, refusedAs] : cases) {
        const std::string file = tempFile("pw-mode", "s3cret\n", mode);
        PasswordRequest r;
        r.file = file;
        EXPECT_EQ(outcome(r), refusedAs ? "the password file " + file + " may be read or changed by other users (mode " +
                                              refusedAs + "): it is not used; make it private with: chmod 600 " + file
                                        : "ok:s3cret");
        std::remove(file.c_str());
    }
    PasswordRequest r;
    const std::string fifo = ::testing::TempDir() + "pw-fifo-" + std::to_string(getpid());
    // The mode is private, so only the file type can be the reason for the refusal. Nobody ever
    // writes to the fifo, so an ordinary blocking open would wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r.file = fifo;
    EXPECT_EQ(outcome(r), "the password file " + fifo + " is not a regular file") << "and no hang";
    std::remove(fifo.c_str());
    // Placed after the checks that need no special rights, so those run for every user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    const std::string theirs = "/tmp/kto-pw-theirs-" + std::to_string(getpid());
    // The other user creates the file itself and thereby owns it. Its mode is 0600, which leaves
    // the owner as the only thing to object to, even though root could read it.
    ASSERT_TRUE(kto::attack::asAnotherUser([&] {
        std::ofstream(theirs) << "planted\n";
        return ::chmod(theirs.c_str(), 0600) == 0;
    }));
    r.file = theirs;
    EXPECT_EQ(outcome(r), "the password file " + theirs + " belongs to user 65534, not to you: it is not used; keep the "
                          "password in a file of your own that only you can read (chmod 600 FILE)");
    std::remove(theirs.c_str());
}

TEST(PasswordInput, TerminalPromptsWithoutEcho) {
    // A pseudo terminal stands in for the real one: the test holds the master as screen and
    // keyboard, the code under test reads from the slave. The slave can be opened only after
    // grantpt and unlockpt, and O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    // Everything the terminal shows, until the reader is done.
    std::string screen;
    // The reader thread plays the program while this thread plays the person. Only this thread
    // touches the screen text, and the result is read only after the join, so neither needs a
    // lock.
    auto run = [&](const std::string& typed1, const std::string& typed2) {
        screen.clear();
        std::string result;
        std::thread reader([&] {
            PasswordRequest r;
            r.inputFd = slave;
            result = outcome(r);
        });
        auto readScreen = [&](const std::string& until) {
            while (screen.find(until) == std::string::npos) {
                pollfd pfd{master, POLLIN, 0};
                // Waits at most five seconds for more output, so a prompt that never comes ends
                // this loop and shows up in the checks that follow.
                if (poll(&pfd, 1, 5000) <= 0) break;
                char buf[256];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) break;
                screen.append(buf, static_cast<size_t>(n));
            }
        };
        readScreen("password: ");
        // Typed only once echo is off, as a person would after the prompt.
        EXPECT_EQ(write(master, typed1.data(), typed1.size()), static_cast<ssize_t>(typed1.size()));
        readScreen("Repeat the password: ");
        EXPECT_EQ(write(master, typed2.data(), typed2.size()), static_cast<ssize_t>(typed2.size()));
        reader.join();
        readScreen("\n");
        return result;
    };

    EXPECT_EQ(run("Tr0ub4dor\n", "Tr0ub4dor\n"), "ok:Tr0ub4dor");
    EXPECT_NE(screen.find("Administrator password: "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Tr0ub4dor"), std::string::npos) << "echoed: " << screen;

    EXPECT_EQ(run("Tr0ub4dor\n", "Tr0ub4dxr\n"), "the two passwords differ");
    // Searches for the seven characters both typed passwords share, so an echo of either one is
    // found.
    EXPECT_EQ(screen.find("Tr0ub4d"), std::string::npos) << "echoed: " << screen;

    // Read after one run that succeeded and one that failed, so both ways out must have restored
    // the echo.
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo is back on";
    close(slave);
    close(master);
}

TEST(PasswordInput, InterruptedPromptGivesTheEchoBack) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);

    // A process of its own and not a thread, because the signal sent below is meant to end it and
    // would otherwise take the whole test program along.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PasswordRequest r;
        r.inputFd = slave;
        // Nothing may leave this block: an exception would carry the child on into its copy of the
        // test framework.
        try {
            kto::cli::readPassword(r);
        } catch (...) {
        }
        // Ends the child without flushing the output buffers or running the exit handlers it
        // inherited. Getting here also means the signal did not kill it, which the check of the
        // wait status reports.
        _exit(0);
    }
    std::string screen;
    // The signal must not be sent before the prompt shows, or it might arrive while the echo is
    // still on and the test would prove nothing.
    while (screen.find("password: ") == std::string::npos) {
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) break;
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, static_cast<size_t>(n));
    }
    termios during{};
    // The echo setting belongs to the terminal and not to a process, so the parent sees through
    // its own descriptor what the child has changed.
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO) << "echo is off while the prompt waits";
    kill(child, SIGINT);
    int status = 0;
    // Waits until the child is gone before the echo is read again, so the setting seen below is
    // the one it left behind.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that caught the signal and then exited normally would fail here: the death must
    // still be by SIGINT, which is how a calling shell learns of the interrupt.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the interrupt still ends the program";
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "the terminal is left with its echo";
    close(slave);
    close(master);
}
