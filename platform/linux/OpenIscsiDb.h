#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Secret.h"

// open-iscsi's databases as iscsiadm prints them and as its record files hold
// them. The parsers are pure; the record writer takes the database lock.
namespace kto::platform::open_iscsi {

struct PortalEntry {
    std::string address;
    uint16_t port = 3260;
};

struct NodeEntry {
    std::string address;
    uint16_t port = 3260;
    int64_t tpgt = 1;  // -1 for a record made without one
    std::string target;
};

struct SessionEntry {
    std::string target;
    std::string address;
    uint16_t port = 3260;
    int64_t tpgt = 1;
    std::string iface = "default";
    uint64_t sid = 0;
    bool connected = false;  // its one connection is logged in
};

// "iscsiadm -m discoverydb": "ADDR:PORT via sendtargets" lines.
std::vector<PortalEntry> parseDiscoveryList(const std::string& out);
// "iscsiadm -m node": "ADDR:PORT,TPGT NAME" lines.
std::vector<NodeEntry> parseNodeList(const std::string& out);
// "iscsiadm -m session -P 1".
std::vector<SessionEntry> parseSessionList(const std::string& out);
// "ADDR:PORT" as iscsiadm prints it (IPv6 bare or in brackets).
bool splitHostPort(const std::string& text, std::string& host, uint16_t& port);

// open-iscsi's lock folder, checked before every iscsiadm run and every lock
// we take: iscsiadm opens "lock" in it O_CREAT as root and waits on
// "lock.write", and the folder sits in one everyone may write (/run/lock).
// Missing, it is made (0700, ours); otherwise it must be a real folder of
// root's (or ours) that no one else may write, and "lock" and "lock.write"
// absent or regular files of root's (or ours). Anything else is refused
// with what to remove and why.
class LockFolder {
public:
    explicit LockFolder(const std::string& dir);
    ~LockFolder();
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Empty when the folder may be used.
    const std::string& error() const { return error_; }
    // Who holds the lock when "lock.write" is there: since when, and the
    // running iscsiadm processes; empty when it is free.
    std::string holder() const;

private:
    std::string path_;
    int fd_ = -1;
    std::string error_;
};

// The database lock iscsiadm itself takes: "lock" linked to "lock.write"
// while held, in a checked LockFolder. Waits a few seconds for another
// holder, then gives up naming it.
class DbLock {
public:
    explicit DbLock(const std::string& lockDir);
    ~DbLock();
    DbLock(const DbLock&) = delete;
    DbLock& operator=(const DbLock&) = delete;
    bool held() const { return held_; }
    const std::string& error() const { return error_; }

private:
    LockFolder folder_;
    bool held_ = false;
    std::string error_;
};

// Sets "key = value" lines of a record file, adding missing keys before its
// end marker; written to a private (0600) temporary file and renamed into
// place, so the record is never half-written nor readable by others. The
// caller holds the DbLock. The values are views (a secret's stays in its
// Secret); the record's text is held only in Secrets. Returns 0 or an errno value.
int setRecordFields(const std::string& path, const std::vector<std::pair<std::string, std::string_view>>& fields);
// The values of the named keys in a record file (missing keys are absent).
std::map<std::string, std::string> readRecordFields(const std::string& path, const std::vector<std::string>& keys);
// The value of a key that holds a secret (empty when it is missing).
Secret readRecordSecret(const std::string& path, const std::string& key);

// The record files of a node: every iface file under
// nodes/<target>/<address>,<port>,<tpgt>/ (or the flat file of an old record).
struct NodeRecordFile {
    std::string path;
    std::string iface;
};
std::vector<NodeRecordFile> nodeRecordFiles(const std::string& configDir, const std::string& target,
                                            const std::string& address, uint16_t port, int64_t tpgt);

}  // namespace kto::platform::open_iscsi
