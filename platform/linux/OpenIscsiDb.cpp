#include "platform/linux/OpenIscsiDb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Secret.h"
#include "platform/linux/Posix.h"
#include "platform/Random.h"

namespace kto::platform::open_iscsi {

namespace {

// Blank lines come back as empty strings, and a final newline adds no extra entry: "a\r\n\nb \n"
// gives "a", "" and "b". The callers' own checks drop the blanks.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
        v.push_back(l);
    }
    return v;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Digits only: strtoull alone would accept a sign or leading blanks and wrap "-1" to a huge value.
// UINT64_MAX has 20 digits, so longer text is refused at once, and a 20-digit number above it sets
// ERANGE. On failure `out` may already have changed.
bool number(const std::string& s, uint64_t max, uint64_t& out) {
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0 && out <= max;
}

// "ADDR:PORT,TPGT"
bool splitPortal(const std::string& text, std::string& host, uint16_t& port, int64_t& tpgt) {
    const size_t comma = text.rfind(',');
    if (comma == std::string::npos) return false;
    const std::string t = text.substr(comma + 1);
    uint64_t v = 0;
    // 4294967295 is -1 printed as an unsigned 32-bit number, so both spellings mean "no tag".
    // "host:3260,1" gives tag 1, host "host" and port 3260. The tag is stored before the host part
    // is checked, so it may change even when the result is false.
    if (t == "-1" || t == "4294967295") tpgt = -1;
    else if (number(t, 65535, v)) tpgt = static_cast<int64_t>(v);
    else return false;
    return splitHostPort(text.substr(0, comma), host, port);
}

int writePrivate(const std::string& path, std::string_view data) {
    const size_t slash = path.rfind('/');
    const std::string tmp = path.substr(0, slash + 1) + std::string(posix::kTempPrefix) + path.substr(slash + 1) +
                            "." + std::to_string(::getpid()) + "." + std::to_string(randomWord());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    int err = 0;
    const char* p = data.data();
    size_t left = data.size();
    while (left && !err) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno != EINTR) err = errno;
        if (w > 0) p += w, left -= static_cast<size_t>(w);
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) ::unlink(tmp.c_str());
    return err;
}

// A folder that cannot be opened gives an empty list, the same as an empty folder. Temporary files
// are left out so that an unfinished write is not taken for a record. The order is whatever
// readdir gives.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> v;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n.rfind(std::string(posix::kTempPrefix), 0) != 0) v.push_back(n);
        }
        ::closedir(d);
    }
    return v;
}

}  // namespace

bool splitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    std::string h, p;
    // With brackets the host ends at ']' and a colon must follow: in "[::1]:3260" the bracket
    // closes at 4, which gives host "::1" and port "3260".
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        // Without brackets the last colon counts, as a bare IPv6 host has colons of its own:
        // "::1:3260" also gives "::1" and 3260.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    uint64_t v = 0;
    // Port 0 and an empty host are refused. `host` and `port` are assigned only after every check,
    // so a failed call leaves the caller's values as they were.
    if (h.empty() || !number(p, 65535, v) || v == 0) return false;
    host = h;
    port = static_cast<uint16_t>(v);
    return true;
}

std::vector<PortalEntry> parseDiscoveryList(const std::string& out) {
    std::vector<PortalEntry> v;
    for (const auto& l : lines(out)) {
        const size_t via = l.find(" via ");
        PortalEntry e;
        if (via == std::string::npos || !splitHostPort(l.substr(0, via), e.address, e.port)) continue;
        v.push_back(e);
    }
    return v;
}

std::vector<NodeEntry> parseNodeList(const std::string& out) {
    std::vector<NodeEntry> v;
    for (const auto& l : lines(out)) {
        const size_t space = l.find(' ');
        if (space == std::string::npos) continue;
        NodeEntry e;
        e.target = trim(l.substr(space + 1));
        if (e.target.empty() || !splitPortal(l.substr(0, space), e.address, e.port, e.tpgt)) continue;
        v.push_back(e);
    }
    return v;
}

// A "Target:" line opens an entry, and the lines after it fill in that newest entry until the next
// "Target:" line. Indentation plays no part, since each line is trimmed first.
std::vector<SessionEntry> parseSessionList(const std::string& out) {
    std::vector<SessionEntry> v;
    for (const auto& raw : lines(out)) {
        const std::string l = trim(raw);
        // Returns nothing when the line does not start with `key`, and an empty string when the
        // key is there without a value, so the chain of tests below can tell the two apart.
        const auto value = [&](const char* key) -> std::optional<std::string> {
            const size_t n = std::strlen(key);
            if (l.compare(0, n, key) != 0) return std::nullopt;
            return trim(l.substr(n));
        };
        if (auto t = value("Target:")) {
            SessionEntry e;
            e.target = *t;
            // Drops a note printed after the name: "name (note)" becomes "name".
            if (const size_t paren = e.target.find(" ("); paren != std::string::npos) e.target.resize(paren);
            v.push_back(e);
            continue;
        }
        // Details that come before the first target line have no entry to go to.
        if (v.empty()) continue;
        SessionEntry& e = v.back();
        uint64_t n = 0;
        // The result is not looked at: a portal that cannot be split leaves the address empty and
        // the port at its default, but the session stays in the list.
        if (auto p = value("Current Portal:")) splitPortal(*p, e.address, e.port, e.tpgt);
        else if (auto i = value("Iface Name:")) e.iface = *i;
        else if (auto s = value("SID:"); s && number(*s, UINT64_MAX, n)) e.sid = n;
        else if (auto c = value("iSCSI Connection State:")) e.connected = *c == "LOGGED IN";
    }
    return v;
}

namespace {

bool ownerTrusted(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// What to remove and why, or empty when `st` (at `path`) may be used as
// open-iscsi's lock folder (`folder`) or a file in it.
std::string unsafeLockEntry(const std::string& path, const struct stat& st, bool folder) {
    const std::string remove = "remove " + path + ", ";
    const std::string owner = "uid " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) return remove + "it is a symbolic link of " + owner;
    if (folder && !S_ISDIR(st.st_mode)) return remove + "it is not a folder (it belongs to " + owner + ")";
    if (!folder && !S_ISREG(st.st_mode)) return remove + "it is not a regular file (it belongs to " + owner + ")";
    if (!ownerTrusted(st.st_uid)) return remove + "it belongs to " + owner;
    // iscsiadm makes the folder group-writable under umask 0; root's group is still root's.
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0))
        return remove + "others than its owner may write it";
    return {};
}

std::string timeOfDay(time_t t) {
    char buf[32] = {};
    struct tm tm {};
    ::localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// The iscsiadm processes running now ("pid 4242, pid 4250").
std::string runningIscsiadm() {
    std::string pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "iscsiadm") pids += (pids.empty() ? "pid " : ", pid ") + std::string(e->d_name);
    }
    ::closedir(proc);
    return pids;
}

}  // namespace

LockFolder::LockFolder(const std::string& dir) : path_(dir) {
    const std::string refused = "open-iscsi's lock folder is not used: ";
    const size_t slash = dir.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : slash == std::string::npos ? "." : dir.substr(0, slash);
    const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        error_ = "cannot open " + parent + ": " + std::strerror(errno);
        return;
    }
    const bool made = ::mkdirat(parentFd, name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) error_ = "cannot create " + dir + ": " + std::strerror(errno);
    struct stat st{};
    if (error_.empty() && ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        error_ = "cannot look at " + dir + ": " + std::strerror(errno);
    if (error_.empty()) {
        if (const std::string why = unsafeLockEntry(dir, st, true); !why.empty()) error_ = refused + why;
    }
    if (error_.empty()) {
        fd_ = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened{};
        // What was checked must be what is open: a swap meanwhile is refused.
        if (fd_ < 0 || ::fstat(fd_, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
            error_ = refused + dir + " changed while it was checked; run again";
        else if (made && ::fchmod(fd_, 0700) != 0)
            error_ = "cannot set the mode of " + dir + ": " + std::strerror(errno);
    }
    ::close(parentFd);
    for (const char* file : {"lock", "lock.write"}) {
        if (!error_.empty()) break;
        if (::fstatat(fd_, file, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) error_ = "cannot look at " + dir + "/" + file + ": " + std::strerror(errno);
            continue;
        }
        if (const std::string why = unsafeLockEntry(dir + "/" + file, st, false); !why.empty()) error_ = refused + why;
    }
    if (!error_.empty() && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

LockFolder::~LockFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::string LockFolder::holder() const {
    struct stat st{};
    if (fd_ < 0 || ::fstatat(fd_, "lock.write", &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const std::string running = runningIscsiadm();
    return path_ + "/lock.write is there since " + timeOfDay(st.st_ctime) +
           (running.empty() ? " and no iscsiadm runs (a leftover: remove it when none does)"
                            : ", taken by iscsiadm (" + running + ")");
}

DbLock::DbLock(const std::string& lockDir) : folder_(lockDir) {
    if (!folder_.error().empty()) {
        error_ = folder_.error();
        return;
    }
    const std::string lockPath = lockDir + "/lock", writePath = lockDir + "/lock.write";
    const int fd = ::openat(folder_.fd(), "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = fd < 0 && errno != ELOOP ? "cannot open " + lockPath + ": " + std::strerror(errno)
                                          : "open-iscsi's lock folder is not used: remove " + lockPath +
                                                ", it is not a regular file";
        if (fd >= 0) ::close(fd);
        return;
    }
    ::close(fd);
    // The holder links the lock file to lock.write; others wait for the link to go.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (::linkat(folder_.fd(), "lock", folder_.fd(), "lock.write", 0) == 0) {
            held_ = true;
            return;
        }
        if (errno != EEXIST) {
            error_ = "cannot take " + writePath + ": " + std::strerror(errno);
            return;
        }
        clock().sleepFor(std::chrono::milliseconds(10));
    }
    const std::string who = folder_.holder();
    error_ = "the node database stays locked by another program (" + (who.empty() ? writePath : who) + ")";
}

DbLock::~DbLock() {
    if (held_) ::unlinkat(folder_.fd(), "lock.write", 0);
}

namespace {

// A record file's text, which may hold a secret: read straight into a Secret.
int readRecordText(const std::string& path, Secret& text) {
    // O_NONBLOCK keeps the open from hanging if the path turns out to be a FIFO. On a read error
    // `text` may already hold the first part of the file, so callers must check the result before
    // using it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    // Holds pieces of the record in the clear, which is why the loop is left only by break: every
    // way out then passes the wipe below.
    char buf[4096];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text.append(std::string_view(buf, static_cast<size_t>(n)));
    }
    ::explicit_bzero(buf, sizeof buf);
    ::close(fd);
    return err;
}

// Each line without its line end and trailing blanks, as views into `text`
// (no copies of a line that may be a secret's).
template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    // The views are good only as long as `text` is, so `fn` must copy what it wants to keep.
    // "a\n\nb\n" calls it with "a", "" and "b".
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        fn(line);
    }
}

}  // namespace

// Copies the record line by line into `out`, putting new values in as it goes. `done` marks the
// fields already written, so each entry of `fields` is written once. A key should be named only
// once in `fields`: two entries for it would give two lines.
int setRecordFields(const std::string& path, const std::vector<std::pair<std::string, std::string_view>>& fields) {
    Secret text;
    if (const int e = readRecordText(path, text); e != 0) return e;
    std::vector<bool> done(fields.size(), false);
    Secret out;
    const auto put = [&](std::string_view key, std::string_view value) {
        out.append(key);
        out.append(" = ");
        out.append(value);
        out.append("\n");
    };
    forEachLine(text.utf8(), [&](std::string_view l) {
        // Fields not met so far go in just before the marker. Marking all of them done keeps the
        // loop after the scan from adding them a second time.
        if (l == "# END RECORD") {
            for (size_t i = 0; i < fields.size(); ++i)
                if (!done[i]) put(fields[i].first, fields[i].second);
            std::fill(done.begin(), done.end(), true);
            out.append(l);
            out.append("\n");
            return;
        }
        const size_t eq = l.find(" = ");
        bool replaced = false;
        if (eq != std::string_view::npos) {
            const std::string_view key = l.substr(0, eq);
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].first == key) {
                    // The first line with the key gets the new value in its old place. Further
                    // lines with that key are dropped, because they count as replaced without
                    // being written.
                    if (!done[i]) put(key, fields[i].second);
                    done[i] = replaced = true;
                }
            }
        }
        if (!replaced) {
            out.append(l);
            out.append("\n");
        }
    });
    // Reached with work to do only when the record has no end marker; the missing fields then go
    // at the end.
    for (size_t i = 0; i < fields.size(); ++i)
        if (!done[i]) put(fields[i].first, fields[i].second);
    return writePrivate(path, out.utf8());
}

std::map<std::string, std::string> readRecordFields(const std::string& path, const std::vector<std::string>& keys) {
    std::map<std::string, std::string> m;
    Secret text;
    // A file that cannot be read gives an empty map, which the caller cannot tell from a record
    // without these keys.
    if (readRecordText(path, text) != 0) return m;
    forEachLine(text.utf8(), [&](std::string_view l) {
        // The first " = " splits the line and 3 is its length, so "a = b = c" has key "a" and
        // value "b = c". If a key occurs twice, the later line wins.
        const size_t eq = l.find(" = ");
        if (eq == std::string_view::npos) return;
        for (const auto& k : keys)
            if (k == l.substr(0, eq)) m[k] = std::string(l.substr(eq + 3));
    });
    return m;
}

Secret readRecordSecret(const std::string& path, const std::string& key) {
    Secret value;
    Secret text;
    if (readRecordText(path, text) != 0) return value;
    forEachLine(text.utf8(), [&](std::string_view l) {
        const size_t eq = l.find(" = ");
        if (eq != std::string_view::npos && l.substr(0, eq) == key) {
            // Clearing first lets the last of several lines win instead of joining their values.
            value.wipe();
            value.append(l.substr(eq + 3));
        }
    });
    return value;
}

std::vector<NodeRecordFile> nodeRecordFiles(const std::string& configDir, const std::string& target,
                                            const std::string& address, uint16_t port, int64_t tpgt) {
    std::vector<NodeRecordFile> v;
    const std::string base = configDir + "/nodes/" + target + "/";
    const std::string portal = address + "," + std::to_string(port);
    for (const auto& e : entries(base)) {
        struct stat st{};
        // lstat does not follow links, so a symbolic link is neither a file nor a folder here and
        // is passed over.
        if (::lstat((base + e).c_str(), &st) != 0) continue;
        // The whole name must match: port 3260 with tag 1 looks for "<address>,3260,1", while a
        // negative tag looks for "<address>,3260" and does not match entries that have one.
        const bool match = tpgt < 0 ? e == portal : e == portal + "," + std::to_string(tpgt);
        if (!match) continue;
        if (S_ISREG(st.st_mode)) v.push_back({base + e, "default"});
        else if (S_ISDIR(st.st_mode))
            for (const auto& iface : entries(base + e + "/")) v.push_back({base + e + "/" + iface, iface});
    }
    return v;
}

}  // namespace kto::platform::open_iscsi
