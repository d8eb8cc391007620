#include "tools/ktoconfig/arrays/KnownControllers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/ErrorText.h"
#include "platform/PrivateFolder.h"
#include "platform/Random.h"
#include "platform/Utf8.h"

namespace kto::cli {
namespace {

using json = nlohmann::json;

constexpr int kVersion = 1;
constexpr const char* kFile = "known-controllers.json";
constexpr const char* kRootFolder = "/var/lib/ktoconfig4";
// Far more controllers than one host ever meets; keeps the file bounded.
constexpr size_t kMaxEntries = 16384;
constexpr std::chrono::seconds kLockWait{10};

std::string errnoText(int e) { return std::strerror(e); }
std::string narrow(const std::wstring& w) { return platform::toUtf8(w); }

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
std::string leafOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Makes `folder` and whatever is missing above it (mode 0700), below the
// nearest folder that is there and passes the trust rule, never through a link.
int makeFolders(const std::string& folder) {
    std::string base = folder, below;
    for (platform::TrustedFolder existing; existing.open(base) == ENOENT;) {
        const std::string parent = folderOf(base);
        if (parent == base) return ENOENT;
        below = leafOf(base) + (below.empty() ? "" : "/" + below);
        base = parent;
    }
    if (below.empty()) return 0;
    platform::PrivateFolder made;
    return made.open(base, below);
}

// Written to a temporary file of mode 0600 in the folder, flushed, renamed
// over the old one: a reader sees the old store or the new one, whole.
std::optional<std::string> writePrivate(int folderFd, const std::string& name, const std::string& text) {
    const std::string temp =
        "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(platform::randomWord());
    const int fd = ::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot create a file: " + errnoText(errno);
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    for (size_t put = 0; err == 0 && put < text.size();) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) err = n < 0 ? errno : EIO;
        else put += static_cast<size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0) err = errno;
    if (err == 0) return std::nullopt;
    ::unlinkat(folderFd, temp.c_str(), 0);
    return errnoText(err);
}

json domainsJson(const std::vector<connect::ReportedFaultDomain>& domains) {
    json out = json::array();
    for (const auto& d : domains) {
        json ports = json::array();
        for (const auto& p : d.ports) ports.push_back({{"address", p.address}, {"netmask", p.netmask}});
        out.push_back({{"id", d.id}, {"address", d.address}, {"netmask", d.netmask}, {"ports", ports}});
    }
    return out;
}

std::string textOf(const json& o, const char* key, const std::string& entry) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) throw std::runtime_error(entry + " has no \"" + key + "\"");
    return it->get<std::string>();
}

int64_t numberOf(const json& o, const char* key, const std::string& entry) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) throw std::runtime_error(entry + " has no \"" + key + "\"");
    return it->get<int64_t>();
}

KnownPortals portalsOf(const json& p, const std::string& entry) {
    if (!p.is_object()) throw std::runtime_error(entry + " has bad \"portals\"");
    KnownPortals out;
    out.origin = textOf(p, "origin", entry);
    out.time = numberOf(p, "time", entry);
    out.managementIp = p.value("managementIp", "");
    out.eth0Ip = p.value("eth0Ip", "");
    const auto domains = p.find("faultDomains");
    if (domains == p.end() || !domains->is_array()) throw std::runtime_error(entry + " has no fault domains");
    for (const json& d : *domains) {
        if (!d.is_object() || !d.value("id", json()).is_number_integer())
            throw std::runtime_error(entry + " has a bad fault domain");
        connect::ReportedFaultDomain fd{d["id"].get<int32_t>(), d.value("address", ""), d.value("netmask", ""), {}};
        for (const json& port : d.value("ports", json::array())) {
            if (!port.is_object()) throw std::runtime_error(entry + " has a bad port");
            fd.ports.push_back({port.value("address", ""), port.value("netmask", "")});
        }
        out.faultDomains.push_back(std::move(fd));
    }
    return out;
}

}  // namespace

int64_t KnownControllers::now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string KnownControllers::timeText(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char buf[32] = {};
    if (!::gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm) == 0) return "-";
    return buf;
}

std::string KnownControllers::defaultPath() {
    if (const char* f = std::getenv("KTO_KNOWN_CONTROLLERS"); f && f[0] == '/') return f;
    if (::geteuid() == 0) return std::string(kRootFolder) + "/" + kFile;
    std::string base;
    // A relative XDG_STATE_HOME is invalid and ignored.
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') base = x;
    else if (const char* h = std::getenv("HOME"); h && h[0] == '/') base = std::string(h) + "/.local/state";
    else return std::string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/ktoconfig4/" + kFile;
}

KnownControllers::KnownControllers(std::string path) : path_(std::move(path)) {}

KnownControllers::~KnownControllers() {
    if (locked_ && mutex_) mutex_->release();
}

std::string KnownControllers::toText(const std::vector<KnownController>& controllers) {
    json list = json::array();
    for (const KnownController& c : controllers) {
        json j = {{"serial", c.serial},         {"serviceTag", c.serviceTag}, {"mac", c.mac},
                  {"keyFingerprint", c.keyFingerprint}, {"firstSeen", c.firstSeen}, {"lastSeen", c.lastSeen}};
        if (c.portals)
            j["portals"] = {{"origin", c.portals->origin},
                            {"time", c.portals->time},
                            {"managementIp", c.portals->managementIp},
                            {"eth0Ip", c.portals->eth0Ip},
                            {"faultDomains", domainsJson(c.portals->faultDomains)}};
        list.push_back(std::move(j));
    }
    return json{{"version", kVersion}, {"controllers", list}}.dump(1) + "\n";
}

std::vector<KnownController> KnownControllers::fromText(const std::string& text) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("not a JSON object");
    if (doc.value("version", 0) != kVersion) throw std::runtime_error("not a version 1 store");
    const auto list = doc.find("controllers");
    if (list == doc.end() || !list->is_array()) throw std::runtime_error("no \"controllers\" list");
    std::vector<KnownController> out;
    for (const json& c : *list) {
        if (!c.is_object()) throw std::runtime_error("an entry that is not an object");
        KnownController k;
        k.serial = textOf(c, "serial", "an entry");
        const std::string entry = "entry " + k.serial;
        k.serviceTag = textOf(c, "serviceTag", entry);
        k.mac = textOf(c, "mac", entry);
        k.keyFingerprint = textOf(c, "keyFingerprint", entry);
        k.firstSeen = numberOf(c, "firstSeen", entry);
        k.lastSeen = numberOf(c, "lastSeen", entry);
        if (const auto p = c.find("portals"); p != c.end() && !p->is_null()) k.portals = portalsOf(*p, entry);
        out.push_back(std::move(k));
    }
    return out;
}

std::optional<std::string> KnownControllers::load(bool create) {
    controllers_.clear();
    loaded_ = false;
    if (path_.empty()) return std::string("this account has no HOME to keep it in");
    const std::string folder = folderOf(path_);
    if (create)
        if (const int e = makeFolders(folder); e != 0 && e != EPERM) return folder + ": " + errnoText(e);
    if (const int e = folder_.open(folder)) {
        if (e == ENOENT && !create) {
            loaded_ = true;  // nothing known yet; nothing to lock either
            return std::nullopt;
        }
        return folder + ": " + errnoText(e);
    }
    if (!folder_.untrusted().empty()) return narrow(folder_.untrusted());
    // Another account's folder is no place for what this one trusts, even
    // one of root's: it is the account's own, or root's for root.
    if (!folder_.ownedByThisAccount()) return "folder " + folder + " does not belong to this account";
    if (const int e = platform::sync().openMutexIn(folder_.fd(), folder, leafOf(path_), mutex_); e != 0)
        return "cannot open its lock: " + errnoText(e);
    int error = 0;
    const auto waited = mutex_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kLockWait), error);
    if (waited != platform::WaitResult::Acquired && waited != platform::WaitResult::Abandoned)
        return error ? "cannot take its lock: " + errnoText(error)
                     : "another ktoconfig held its lock for " + std::to_string(kLockWait.count()) + " s";
    locked_ = true;
    const int fd = ::openat(folder_.fd(), leafOf(path_).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            loaded_ = true;
            return std::nullopt;
        }
        return errno == ELOOP ? std::string("it is a symbolic link") : errnoText(errno);
    }
    struct stat st{};
    std::string text;
    std::optional<std::string> why;
    if (::fstat(fd, &st) != 0) why = errnoText(errno);
    else if (const std::wstring w = platform::untrustedFileReason(st); !w.empty()) why = narrow(w);
    else if (st.st_uid != ::geteuid()) why = "it does not belong to this account";
    else if (static_cast<size_t>(st.st_size) > kMaxFileBytes) why = "it is larger than 4 MiB";
    else {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (!why && got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) why = n < 0 ? errnoText(errno) : std::string("it shrank while it was read");
            else got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (why) return why;
    try {
        controllers_ = fromText(text);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    loaded_ = true;
    return std::nullopt;
}

std::optional<std::string> KnownControllers::save() {
    if (!loaded_) return std::string("it was not read");
    if (folder_.fd() < 0 || !locked_) return std::string("its folder was not there when it was read");
    if (controllers_.size() > kMaxEntries)
        controllers_.erase(controllers_.begin(), controllers_.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
    return writePrivate(folder_.fd(), leafOf(path_), toText(controllers_));
}

KnownController* KnownControllers::find(const std::string& serial) {
    const auto it = std::find_if(controllers_.begin(), controllers_.end(),
                                 [&](const KnownController& c) { return c.serial == serial; });
    return it == controllers_.end() ? nullptr : &*it;
}

bool KnownControllers::forget(const std::string& serial) {
    return std::erase_if(controllers_, [&](const KnownController& c) { return c.serial == serial; }) > 0;
}

}  // namespace kto::cli
