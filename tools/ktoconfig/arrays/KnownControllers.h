#pragma once
// The controllers this host has met, each pinned to the key and MAC address
// it first answered with, the way ssh pins host keys:
//
//   root:   /var/lib/ktoconfig4/known-controllers.json
//   others: $XDG_STATE_HOME/ktoconfig4/known-controllers.json
//           (else ~/.local/state/ktoconfig4/)
//   KTO_KNOWN_CONTROLLERS names another file (labs and tests).
//
//   {"version":1,"controllers":[{"serial":"SN-DEMO001-A","serviceTag":"DEMO001",
//     "mac":"02:4B:54:00:20:01","keyFingerprint":"SHA256:…","firstSeen":…,
//     "lastSeen":…,"portals":{"origin":"configure","time":…,
//     "managementIp":"198.51.100.10","eth0Ip":"198.51.100.11",
//     "faultDomains":[{"id":1,"address":"203.0.113.0","netmask":"…",
//                      "ports":[{"address":"203.0.113.11","netmask":"…"}]}]}}]}
//
// The file tells us whom to trust, so it is read only when it and every
// folder above it pass the trust rule, and written whole (mode 0600, through
// the folder's descriptor, renamed into place) under the folder's lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileTrust.h"
#include "platform/Sync.h"
#include "tools/ktoconfig/connect/ConnectPlan.h"

namespace kto::cli {

// The addresses this host holds as the controller's own: what it sent at a
// configure the controller accepted, or what the array announced when the
// administrator accepted it with `connect --accept-new`.
struct KnownPortals {
    std::string origin;  // "configure" or "accept-new"
    int64_t time = 0;
    std::string managementIp;
    std::string eth0Ip;
    std::vector<connect::ReportedFaultDomain> faultDomains;
    bool operator==(const KnownPortals&) const = default;
};

struct KnownController {
    std::string serial;
    std::string serviceTag;
    std::string mac;
    std::string keyFingerprint;
    int64_t firstSeen = 0;
    int64_t lastSeen = 0;
    std::optional<KnownPortals> portals;
    bool operator==(const KnownController&) const = default;
};

class KnownControllers {
public:
    static constexpr size_t kMaxFileBytes = 4 << 20;

    // The store's path for this process (see above); empty when there is
    // none (an account without HOME).
    static std::string defaultPath();
    // Seconds since the epoch, and such a time as "2027-01-04 23:10 UTC".
    static int64_t now();
    static std::string timeText(int64_t seconds);

    explicit KnownControllers(std::string path);
    ~KnownControllers();
    KnownControllers(const KnownControllers&) = delete;
    KnownControllers& operator=(const KnownControllers&) = delete;

    // Opens the folder (made, mode 0700, when `create`), takes its lock and
    // reads the file; a missing file is an empty store. The reason, in one
    // line, when the store cannot be trusted or read: nothing is then known
    // and nothing may be written.
    std::optional<std::string> load(bool create);
    // Writes the entries; the reason when it could not.
    std::optional<std::string> save();

    const std::string& path() const { return path_; }
    std::vector<KnownController>& controllers() { return controllers_; }
    KnownController* find(const std::string& serial);
    // Whether an entry was there to drop.
    bool forget(const std::string& serial);

    // The document and its parse (throws std::runtime_error); for tests.
    static std::string toText(const std::vector<KnownController>& controllers);
    static std::vector<KnownController> fromText(const std::string& text);

private:
    std::string path_;
    std::vector<KnownController> controllers_;
    platform::TrustedFolder folder_;
    std::unique_ptr<platform::NamedMutex> mutex_;
    bool locked_ = false;
    bool loaded_ = false;
};

}  // namespace kto::cli
