#include "tools/ktoconfig/arrays/DiscoveryCache.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "model/IktoController.h"
#include "platform/KnownFolders.h"
#include "platform/PrivateFolder.h"
#include "platform/Random.h"
#include "platform/Utf8.h"
#include "model/TarnelController.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/output/ArrayShape.h"
#include "tools/ktoconfig/output/ArrayJson.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

constexpr const char* kFolder = "ktoconfig4";
constexpr const char* kFile = "arrays.json";
// fromText refuses a file with another number, so raise it when the layout of the entries changes.
constexpr int kVersion = 1;
// More arrays than any segment holds; keeps the file bounded.
constexpr size_t kMaxEntries = 4096;

// Owns one file descriptor and closes it on every way out of a function. Move assignment swaps, so
// the descriptor held before is closed when the moved-from object is destroyed.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string errnoText(int e) { return std::strerror(e); }

struct Folder {
    platform::PrivateFolder fd;
    std::optional<std::string> problem;  // set when fd is not usable
    bool missing = false;                // the folder does not exist (and was not to be made)
};

// Opens the cache folder, and when `create` makes it, and the folder above
// where that is missing (~/.cache may not be there yet; a link the user made
// there is followed); the one above that must exist.
Folder openFolder(const std::string& folder, bool create) {
    Folder out;
    const size_t slash = folder.find_last_of('/');
    const std::string base = slash == 0 ? "/" : folder.substr(0, slash);
    int e = out.fd.open(base, folder.substr(slash + 1), 0700, create);
    if (e == ENOENT && create && out.fd.path().empty()) {
        const size_t up = base.find_last_of('/');
        const std::string top = up == 0 || up == std::string::npos ? "/" : base.substr(0, up);
        e = out.fd.open(top, base.substr(up + 1) + "/" + folder.substr(slash + 1));
    }
    if (e == ENOENT && !create) out.missing = true;
    else if (e != 0) out.problem = platform::toUtf8(out.fd.problem());
    return out;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
std::string leafOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// std::all_of is true for an empty list, so an entry without controllers has to be ruled out
// separately.
bool fromNetns(const CachedArray& a, const std::string& netns) {
    return !a.controllers.empty() && std::all_of(a.controllers.begin(), a.controllers.end(),
                                                 [&](const CachedController& c) { return c.netns == netns; });
}

// An entry exactly kMaxAgeSeconds old still counts.
bool fresh(const CachedArray& a, int64_t now) {
    // An entry from the future (the clock was set back) is not believed either.
    return a.time <= now && now - a.time <= DiscoveryCache::kMaxAgeSeconds;
}

}  // namespace

std::string DiscoveryCache::defaultPath() {
    const auto base = platform::knownFolders().userFolder(platform::UserFolder::Cache);
    return base ? *base + "/" + kFolder + "/" + kFile : std::string();
}

std::string DiscoveryCache::currentNetns() {
    // The namespace's cookie: unlike its inode number, which the kernel
    // hands to a later namespace once this one is gone, a cookie is never
    // given out twice while the machine runs.
    Fd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    if (probe && ::getsockopt(probe.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0 &&
        length == sizeof cookie)
        return "netns-cookie:" + std::to_string(cookie);
    return std::string();
}

std::string DiscoveryCache::toText(const std::vector<CachedArray>& arrays) {
    nlohmann::json list = nlohmann::json::array();
    for (const CachedArray& a : arrays) {
        nlohmann::json controllers = nlohmann::json::array();
        for (const CachedController& c : a.controllers)
            controllers.push_back({{"mac", c.mac}, {"serial", c.serial}, {"adapter", c.adapter}, {"netns", c.netns}});
        list.push_back({{"serviceTag", a.serviceTag},
                        {"productVersion", a.productVersion},
                        {"time", a.time},
                        {"controllers", controllers}});
    }
    return nlohmann::json{{"version", kVersion}, {"arrays", list}}.dump() + "\n";
}

// All or nothing: one bad entry throws and the whole file is given up, which costs no more than a
// new discovery.
std::vector<CachedArray> DiscoveryCache::fromText(const std::string& text) {
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line tests.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("not a JSON object");
    if (doc.value("version", 0) != kVersion) throw std::runtime_error("not a version 1 cache");
    const auto arrays = doc.find("arrays");
    if (arrays == doc.end() || !arrays->is_array()) throw std::runtime_error("no \"arrays\" list");
    std::vector<CachedArray> out;
    const auto text_ = [](const nlohmann::json& o, const char* key) {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_string()) throw std::runtime_error(std::string("an entry without \"") + key + "\"");
        return it->get<std::string>();
    };
    for (const nlohmann::json& a : *arrays) {
        if (!a.is_object()) throw std::runtime_error("an entry that is not an object");
        CachedArray entry;
        entry.serviceTag = text_(a, "serviceTag");
        const auto pv = a.find("productVersion");
        const auto time = a.find("time");
        const auto controllers = a.find("controllers");
        // The parser stores non-negative integers as unsigned, so a negative product version is
        // refused here, while the time may be signed.
        if (pv == a.end() || !pv->is_number_unsigned() || time == a.end() || !time->is_number_integer() ||
            controllers == a.end() || !controllers->is_array())
            throw std::runtime_error("entry " + entry.serviceTag + " is incomplete");
        entry.productVersion = pv->get<uint32_t>();
        entry.time = time->get<int64_t>();
        for (const nlohmann::json& c : *controllers) {
            if (!c.is_object()) throw std::runtime_error("entry " + entry.serviceTag + " has a bad controller");
            CachedController cc{text_(c, "mac"), text_(c, "serial"), text_(c, "adapter"), text_(c, "netns")};
            // Checked here so that later users of the entry can rely on an address that parses.
            if (!parseMacText(cc.mac)) throw std::runtime_error("entry " + entry.serviceTag + " has a bad MAC address");
            entry.controllers.push_back(std::move(cc));
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::string> DiscoveryCache::load() {
    arrays_.clear();
    if (path_.empty()) return std::nullopt;
    Folder folder = openFolder(folderOf(path_), false);
    if (folder.missing) return std::nullopt;
    if (folder.problem) {
        writable_ = false;
        return folder.problem;
    }
    Fd fd(::openat(folder.fd.fd(), leafOf(path_).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        writable_ = false;
        return errno == ELOOP ? std::string("it is a link") : errnoText(errno);
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return errnoText(errno);
    if (!S_ISREG(st.st_mode)) {
        writable_ = false;
        return std::string("it is not a regular file");
    }
    if (st.st_uid != ::geteuid()) {
        writable_ = false;
        return std::string("it belongs to another user");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("other users may write it");
    if (static_cast<size_t>(st.st_size) > kMaxFileBytes) return std::string("it is larger than 1 MiB");
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errnoText(errno) : std::string("it shrank while it was read");
        got += static_cast<size_t>(n);
    }
    try {
        arrays_ = fromText(text);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> DiscoveryCache::save() const {
    if (path_.empty() || !writable_) return std::nullopt;
    Folder folder = openFolder(folderOf(path_), true);
    if (folder.problem || folder.missing) return folder.problem.value_or(folderOf(path_) + " cannot be made");
    const std::string text = toText(arrays_);
    const std::string temp = "." + leafOf(path_) + "." + std::to_string(::getpid()) + "." + std::to_string(platform::randomWord());
    Fd fd(::openat(folder.fd.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return "cannot create a file in " + folderOf(path_) + ": " + errnoText(errno);
    auto fail = [&](const std::string& why) {
        ::unlinkat(folder.fd.fd(), temp.c_str(), 0);
        return std::optional<std::string>(why);
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(errnoText(errno));
    size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errnoText(errno) : std::string("short write"));
        put += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(errnoText(errno));
    if (::renameat(folder.fd.fd(), temp.c_str(), folder.fd.fd(), leafOf(path_).c_str()) != 0)
        return fail(errnoText(errno));
    return std::nullopt;
}

const CachedArray* DiscoveryCache::find(const std::string& serviceTag, const std::string& netns, int64_t now,
                                        uint32_t productVersion) const {
    if (netns.empty()) return nullptr;  // a namespace that cannot be told apart from another
    std::vector<const CachedArray*> exact, loose;
    for (const CachedArray& a : arrays_) {
        if (!fromNetns(a, netns) || !fresh(a, now)) continue;
        if (productVersion != 0 && a.productVersion != productVersion) continue;
        if (a.serviceTag == serviceTag) exact.push_back(&a);
        else if (sameIgnoringCase(a.serviceTag, serviceTag)) loose.push_back(&a);
    }
    // Two arrays under one name: the full discovery says which they are.
    if (!exact.empty()) return exact.size() == 1 ? exact.front() : nullptr;
    return loose.size() == 1 ? loose.front() : nullptr;
}

void DiscoveryCache::record(const IktoArrayList& arrays, const std::string& netns, int64_t now) {
    if (netns.empty()) return;
    std::vector<CachedArray> found, notWhole;
    for (const IktoArrayPtr& a : arrays) {
        if (!a) continue;
        if (!shapeOf(*a).whole()) {
            // Not a hint worth keeping: what it would wait for is not the array.
            notWhole.push_back({safeText(a->getArrayId()), static_cast<uint32_t>(a->getProductVersion()), now, {}});
            continue;
        }
        CachedArray entry;
        entry.serviceTag = safeText(a->getArrayId());
        entry.productVersion = static_cast<uint32_t>(a->getProductVersion());
        entry.time = now;
        for (const IktoControllerPtr& c : a->getControllers()) {
            if (!c) continue;
            CachedController cc{safeText(c->getMacAddress()), safeText(c->getSerialNumber()), adapterOf(c), netns};
            if (parseMacText(cc.mac)) entry.controllers.push_back(std::move(cc));
        }
        if (!entry.controllers.empty()) found.push_back(std::move(entry));
    }
    std::erase_if(arrays_, [&](const CachedArray& old) {
        if (!fresh(old, now)) return true;
        const auto same = [&](const CachedArray& f) {
            return f.serviceTag == old.serviceTag && f.productVersion == old.productVersion && fromNetns(old, netns);
        };
        return std::any_of(found.begin(), found.end(), same) || std::any_of(notWhole.begin(), notWhole.end(), same);
    });
    arrays_.insert(arrays_.end(), found.begin(), found.end());
    if (arrays_.size() > kMaxEntries) arrays_.erase(arrays_.begin(), arrays_.end() - kMaxEntries);
}

}  // namespace kto::cli
