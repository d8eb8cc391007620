#include "platform/linux/LinuxIscsi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Command.h"
#include "platform/IscsiBackend.h"
#include "platform/IscsiBuffers.h"
#include "platform/Utf8.h"
#include "platform/linux/IscsiArgs.h"
#include "platform/linux/IscsiStatusMap.h"
#include "platform/linux/Libiscsi.h"
#include "platform/linux/OpenIscsiDb.h"
#include "platform/linux/Posix.h"

namespace kto::platform {

using iscsi_backend::answerNames;
using iscsi_backend::answerRecords;
using iscsi_backend::fail;
using iscsi_backend::ok;

LinuxIscsi::LinuxIscsi(LinuxIscsiConfig config) : config_(std::move(config)) {}

uint32_t LinuxIscsi::getInitiatorNodeName(wchar_t* buffer) {
    // Ends the string first, so the buffer holds an empty name on every failure below.
    buffer[0] = L'\0';
    const std::string path = config_.configDir + "/initiatorname.iscsi";
    std::string text;
    if (const int e = posix::readFile(path, text); e != 0)
        return fail(iscsi::kServiceNotActive, "cannot read " + path + ": " + std::strerror(e));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; `pos` then passes the size
        // and the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);
        if (line.rfind("InitiatorName=", 0) != 0) continue;
        std::string name = line.substr(std::strlen("InitiatorName="));
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ' || name.back() == '\t')) name.pop_back();
        const std::wstring wide = fromUtf8(name);
        std::string why;
        // The copy below has no bound of its own, so the name must pass its check before it goes
        // into the caller's buffer. The first InitiatorName line decides: if its name is refused,
        // later lines are not tried.
        if (checkIscsiName(wide, why) != 0) return fail(iscsi::kNonSpecificError, path + ": " + why);
        std::copy(wide.begin(), wide.end(), buffer);
        buffer[wide.size()] = L'\0';
        return ok();
    }
    return fail(iscsi::kNonSpecificError, path + " names no InitiatorName");
}

uint32_t LinuxIscsi::reportInitiatorPortals(std::vector<IscsiInitiatorPortal>& portals) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(iscsi::kFail, std::string("getifaddrs: ") + std::strerror(errno));
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface can be listed without an address, so the null check must come before the
        // family is read below. Interfaces that are down and loopback ones are left out. One with
        // several addresses is listed once for each and gives as many portals.
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        IscsiInitiatorPortal p;
        p.instanceName = fromUtf8(a->ifa_name);
        const unsigned index = ::if_nametoindex(a->ifa_name);
        // if_nametoindex returns 0 when the interface is gone by now; the portal is then reported
        // with the any-port value.
        p.port = index ? index : iscsi::kAnyInitiatorPort;
        if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
            p.addressType = 1;
            // The address bytes are copied as they lie in the socket address, in network order:
            // four for type 1 (IPv4), sixteen for type 2 (IPv6).
            p.address.assign(b, b + 4);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_MULTICAST(&in6->sin6_addr)) continue;
            const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
            p.addressType = 2;
            p.address.assign(b, b + 16);
        } else {
            continue;
        }
        portals.push_back(std::move(p));
    }
    ::freeifaddrs(list);
    return ok();
}

std::unique_ptr<Iscsi> makeLinuxIscsi() { return std::make_unique<LinuxIscsi>(LinuxIscsiConfig{}); }

}  // namespace kto::platform

// ---- discovery and the node database ---------------------------------------

namespace kto::platform {

namespace {

std::wstring wide(const std::string& s) { return fromUtf8(s); }

const char* const kSendTargetsPrefix = "SendTargets:";

std::string mechanismOf(const std::map<std::string, std::string>& f) {
    const auto type = f.find("node.discovery_type");
    const auto addr = f.find("node.discovery_address");
    const auto port = f.find("node.discovery_port");
    if (type == f.end() || type->second != "send_targets" || addr == f.end() || port == f.end()) return "Static";
    return kSendTargetsPrefix + iscsi_args::portalArg(addr->second, static_cast<uint16_t>(std::atoi(port->second.c_str())));
}

const std::vector<std::string> kDiscoveryKeys = {"node.discovery_type", "node.discovery_address", "node.discovery_port"};

}  // namespace

void LinuxIscsi::notice(std::string text) {
    std::lock_guard<std::mutex> g(noticesMutex_);
    notices_.push_back(std::move(text));
}

void LinuxIscsi::limitTargetAddresses(std::vector<IscsiTargetPortal> portals) {
    limit_.clear();
    for (const auto& p : portals) {
        std::string host, why;
        uint16_t port = 0;
        if (iscsi_args::portal(p.address, p.socket, host, port, why) == 0) limit_.emplace_back(host, port);
    }
}

std::vector<std::pair<std::string, uint16_t>> LinuxIscsi::allowedAddresses(
    const std::vector<std::pair<std::string, uint16_t>>& discovery, const std::string& address, uint16_t port) {
    if (!limit_.empty()) return limit_;
    std::vector<std::pair<std::string, uint16_t>> out = discovery;
    out.emplace_back(address, port);
    return out;
}

// Swaps the list out under the lock, so each notice is handed out once and one added meanwhile
// waits for the next call.
std::vector<std::string> LinuxIscsi::takeNotices() {
    std::lock_guard<std::mutex> g(noticesMutex_);
    std::vector<std::string> v;
    v.swap(notices_);
    return v;
}

uint32_t LinuxIscsi::nodeName(std::string& name) {
    // One place more than the longest name, for the terminator.
    wchar_t buf[iscsi::kMaxNameLength + 1];
    if (const uint32_t s = getInitiatorNodeName(buf); s != 0) return s;
    name = toUtf8(buf);
    return ok();
}

uint32_t LinuxIscsi::run(std::vector<std::string> args, std::string& out, bool noneIsEmpty) {
    // iscsiadm opens its lock files as root through whatever it finds in
    // the lock folder: never run it before that folder has passed.
    std::string held;
    {
        open_iscsi::LockFolder folder(config_.lockDir);
        if (!folder.error().empty()) return fail(iscsi::kNonSpecificError, folder.error());
        // A held lock makes iscsiadm wait; after a moment, say who holds it.
        for (int i = 0; i < 40 && !folder.holder().empty(); ++i) clock().sleepFor(std::chrono::milliseconds(50));
        if (const std::string who = folder.holder(); !who.empty()) {
            held = "open-iscsi's node database is locked: " + who;
            notice(held + "; iscsiadm waits for it");
        }
    }
    CommandRequest r;
    r.program = config_.iscsiadm;
    r.args = std::move(args);
    r.timeout = config_.commandLimit;
    for (const auto& a : r.args)
        if (a == "--login" || a == "--loginall") r.timeout = config_.loginLimit;
    const CommandResult res = commands().run(r);
    out = res.out;
    if (noneIsEmpty && res.started && !res.timedOut && res.exitStatus == 21) {
        out.clear();
        return ok();
    }
    std::string why;
    const uint32_t s = iscsi_map::fromIscsiadmRun(r, res, why);
    // A run that waited on the lock and failed says who held it.
    if (s != 0 && !held.empty()) why += " (" + held + ")";
    return s == 0 ? ok() : fail(s, why);
}

uint32_t LinuxIscsi::nodes(std::vector<open_iscsi::NodeEntry>& rows) {
    std::string out;
    if (const uint32_t s = run({"-m", "node"}, out, true); s != 0) return s;
    rows = open_iscsi::parseNodeList(out);
    return ok();
}

// Creates one node record in two steps: iscsiadm writes it, then the discovery fields are set in
// its file. If the second step fails, the record from the first one stays. An empty discovery
// address skips the second step, and mechanismOf depends on those fields to name the portal.
uint32_t LinuxIscsi::recordTarget(const std::string& name, const std::string& address, uint16_t port, int64_t tpgt,
                                  const std::string& discoveryAddress, uint16_t discoveryPort,
                                  const std::string& iface) {
    std::vector<std::string> args = {"-m", "node", "-o", "new", "-T", name, "-p", iscsi_args::portalArg(address, port, tpgt)};
    if (!iface.empty()) args.insert(args.end(), {"-I", iface});
    std::string out;
    if (const uint32_t s = run(args, out); s != 0) return s;
    if (discoveryAddress.empty()) return ok();
    // iscsiadm will not change the fields a record is looked up by, yet they
    // are how a target's discovery portal is known later: set them in the file.
    open_iscsi::DbLock lock(config_.lockDir);
    if (!lock.held()) return fail(iscsi::kNonSpecificError, lock.error());
    for (const auto& f : open_iscsi::nodeRecordFiles(config_.configDir, name, address, port, tpgt)) {
        // One portal can have a record for each interface. With no interface given, all of them
        // get the fields.
        if (!iface.empty() && f.iface != iface) continue;
        if (const int e = open_iscsi::setRecordFields(f.path, {{"node.discovery_type", "send_targets"},
                                                               {"node.discovery_address", discoveryAddress},
                                                               {"node.discovery_port", std::to_string(discoveryPort)}});
            e != 0)
            return fail(iscsi::kNonSpecificError, "cannot write " + f.path + ": " + std::strerror(e));
    }
    return ok();
}

uint32_t LinuxIscsi::rediscover(const std::string& address, uint16_t port, const IscsiLoginOptions* options,
                                bool addPortal, std::chrono::steady_clock::time_point recordsBy,
                                const std::vector<std::pair<std::string, uint16_t>>& allowed) {
    std::string initiator;
    if (const uint32_t s = nodeName(initiator); s != 0) return s;
    const auto chap = iscsi_args::chap(options);
    std::vector<libiscsi::Target> targets;
    std::string left;
    const auto o =
        libiscsi::discover(initiator, address, port, chap ? &*chap : nullptr, config_.discoveryLimit, targets, left);
    if (o.status != 0) return fail(o.status, o.error);
    if (!left.empty()) notice(left);
    const std::string portal = iscsi_args::portalArg(address, port);
    std::string out;
    if (addPortal) {
        if (const uint32_t s = run({"-m", "discoverydb", "-t", "sendtargets", "-p", portal, "-o", "new"}, out); s != 0)
            return s;
        if (chap) {
            // The secret goes into the record file, never into an argv.
            open_iscsi::DbLock lock(config_.lockDir);
            if (!lock.held()) return fail(iscsi::kNonSpecificError, lock.error());
            const std::string file = config_.configDir + "/send_targets/" + address + "," + std::to_string(port) + "/st_config";
            if (const int e = open_iscsi::setRecordFields(file, {{"discovery.sendtargets.auth.authmethod", "CHAP"},
                                                                 {"discovery.sendtargets.auth.username", chap->user},
                                                                 {"discovery.sendtargets.auth.password", chap->secret.utf8()}});
                e != 0)
                return fail(iscsi::kNonSpecificError, "cannot write " + file + ": " + std::strerror(e));
        }
    }
    size_t wanted = 0, written = 0;
    for (const auto& t : targets) wanted += std::max<size_t>(t.addresses.size(), 1);
    for (const auto& t : targets) {
        std::string why;
        if (checkIscsiName(wide(t.name), why) != 0) {
            notice("portal " + portal + " sent a target name that was refused: " + why);
            continue;
        }
        // A target sent without an address is reached through the portal that named it.
        std::vector<libiscsi::TargetAddress> addresses = t.addresses;
        if (addresses.empty()) addresses.push_back({address, port, 1});
        for (const auto& a : addresses) {
            std::string host;
            uint16_t p = 0;
            if (iscsi_args::portal(wide(a.address), a.port, host, p, why) != 0) {
                notice("portal " + portal + " sent an address for " + t.name + " that was refused: " + why);
                continue;
            }
            if (std::find(allowed.begin(), allowed.end(), std::make_pair(host, p)) == allowed.end()) {
                notice("portal " + portal + " named " + iscsi_args::portalArg(host, p) + " for " + t.name +
                       ", which is not one of the array's portals: refused, no node record made");
                continue;
            }
            // Each record is an iscsiadm run: a long answer may not hold the host up without end.
            if (clock().steadyNow() >= recordsBy)
                return fail(iscsi::kOutOfResources,
                            "node records for portal " + portal + " stopped after " + std::to_string(written) + " of " +
                                std::to_string(wanted) + ": writing them took longer than " +
                                std::to_string(config_.recordsLimit.count() / 1000) + " s");
            if (const uint32_t s = recordTarget(t.name, host, p, a.tpgt, address, port, ""); s != 0) return s;
            ++written;
        }
    }
    return ok();
}

uint32_t LinuxIscsi::reportSendTargetPortals(uint32_t& count, IscsiTargetPortalInfo* portals) {
    std::string out;
    if (const uint32_t s = run({"-m", "discoverydb"}, out, true); s != 0) return s;
    std::vector<IscsiTargetPortalInfo> records;
    for (const auto& p : open_iscsi::parseDiscoveryList(out))
        records.push_back({L"", iscsi::kAnyInitiatorPort, L"", wide(p.address), p.port});
    return answerRecords(records, count, portals);
}

uint32_t LinuxIscsi::addSendTargetPortal(uint32_t, const IscsiTargetPortal& portal, const IscsiLoginOptions* options) {
    std::string host, why;
    uint16_t port = 0;
    if (iscsi_args::portal(portal.address, portal.socket, host, port, why) != 0 ||
        checkLoginOptions(options, why) != 0 || iscsi_args::recordable(options, why) != 0)
        return fail(iscsi::kInvalidArgument, why);
    // Discovery runs in userspace over any adapter the routing picks, so the
    // initiator port does not bind it.
    std::string out;
    std::vector<std::pair<std::string, uint16_t>> discovery;
    if (limit_.empty()) {
        if (const uint32_t s = run({"-m", "discoverydb"}, out, true); s != 0) return s;
        for (const auto& p : open_iscsi::parseDiscoveryList(out)) discovery.emplace_back(p.address, p.port);
    }
    return rediscover(host, port, options, true, clock().steadyNow() + config_.recordsLimit,
                      allowedAddresses(discovery, host, port));
}

uint32_t LinuxIscsi::reportTargets(bool forceUpdate, uint32_t& size, wchar_t* buffer) {
    if (forceUpdate) {
        const auto recordsBy = clock().steadyNow() + config_.recordsLimit;  // one budget for the whole refresh
        std::string out;
        if (const uint32_t s = run({"-m", "discoverydb"}, out, true); s != 0) return s;
        const auto listed = open_iscsi::parseDiscoveryList(out);
        std::vector<std::pair<std::string, uint16_t>> discovery;
        for (const auto& p : listed) discovery.emplace_back(p.address, p.port);
        for (const auto& p : listed) {
            // Under a limit only the limited portals are asked: the others
            // could name none of their own targets' addresses.
            if (!limit_.empty() &&
                std::find(limit_.begin(), limit_.end(), std::make_pair(p.address, p.port)) == limit_.end())
                continue;
            // The portal's discovery CHAP, as it was stored when the portal was added.
            const std::string file = config_.configDir + "/send_targets/" + p.address + "," + std::to_string(p.port) + "/st_config";
            const auto f = open_iscsi::readRecordFields(file, {"discovery.sendtargets.auth.authmethod",
                                                               "discovery.sendtargets.auth.username"});
            IscsiLoginOptions o;
            const auto method = f.find("discovery.sendtargets.auth.authmethod");
            std::string user;
            Secret secret;
            if (method != f.end() && method->second == "CHAP") {
                user = f.count("discovery.sendtargets.auth.username") ? f.at("discovery.sendtargets.auth.username") : "";
                secret = open_iscsi::readRecordSecret(file, "discovery.sendtargets.auth.password");
                o.informationSpecified = iscsi::kInfoAuthType | iscsi::kInfoUsername | iscsi::kInfoPassword;
                o.authType = iscsi::kAuthChap;
                o.username = user.data();
                o.usernameLength = static_cast<uint32_t>(user.size());
                o.password = secret.c_str();
                o.passwordLength = static_cast<uint32_t>(secret.size());
            }
            // One portal that does not answer leaves the others' targets reported.
            if (rediscover(p.address, p.port, &o, false, recordsBy, allowedAddresses(discovery, p.address, p.port)) != 0)
                notice("refreshing portal " + iscsi_args::portalArg(p.address, p.port) + " failed: " + lastIscsiError());
        }
    }
    std::vector<open_iscsi::NodeEntry> rows;
    if (const uint32_t s = nodes(rows); s != 0) return s;
    std::vector<std::wstring> names;
    for (const auto& r : rows)
        if (std::find(names.begin(), names.end(), wide(r.target)) == names.end()) names.push_back(wide(r.target));
    return answerNames(names, size, buffer);
}

uint32_t LinuxIscsi::getTargetDiscoveryMechanisms(const std::wstring& targetName, uint32_t& size, wchar_t* buffer) {
    std::string target, why;
    if (iscsi_args::target(targetName, target, why) != 0) return fail(iscsi::kInvalidArgument, why);
    std::vector<open_iscsi::NodeEntry> rows;
    if (const uint32_t s = nodes(rows); s != 0) return s;
    std::vector<std::wstring> mechanisms;
    for (const auto& r : rows) {
        if (r.target != target) continue;
        // One row can stand for several record files, and each may come from a different
        // discovery. All are read and each mechanism is listed once.
        for (const auto& f : open_iscsi::nodeRecordFiles(config_.configDir, target, r.address, r.port, r.tpgt)) {
            const std::wstring m = wide(mechanismOf(open_iscsi::readRecordFields(f.path, kDiscoveryKeys)));
            if (std::find(mechanisms.begin(), mechanisms.end(), m) == mechanisms.end()) mechanisms.push_back(m);
        }
    }
    if (mechanisms.empty()) return fail(iscsi::kTargetNotFound, "no node record for target " + target);
    return answerNames(mechanisms, size, buffer);
}

// Groups a target's portals by portal group number, keeping only those found through the given
// mechanism; an empty mechanism takes them all.
uint32_t LinuxIscsi::getTargetPortalGroups(const std::wstring& targetName, const std::wstring& mechanism,
                                           uint32_t& count, IscsiTargetPortalGroup* groups) {
    std::string target, why;
    if (iscsi_args::target(targetName, target, why) != 0) return fail(iscsi::kInvalidArgument, why);
    std::vector<open_iscsi::NodeEntry> rows;
    if (const uint32_t s = nodes(rows); s != 0) return s;
    std::vector<std::pair<int64_t, IscsiTargetPortalGroup>> found;
    // Keeps apart two empty results: a target without any record is an error, while a known target
    // with no portal for this mechanism gives an empty list and success.
    bool known = false;
    for (const auto& r : rows) {
        if (r.target != target) continue;
        known = true;
        bool through = mechanism.empty();
        for (const auto& f : open_iscsi::nodeRecordFiles(config_.configDir, target, r.address, r.port, r.tpgt))
            through = through || wide(mechanismOf(open_iscsi::readRecordFields(f.path, kDiscoveryKeys))) == mechanism;
        if (!through) continue;
        // Groups stand in the order their numbers first appear: rows with the numbers 1, 2, 1 give
        // two groups, with two portals and one. The number serves only for the grouping and is
        // dropped from the result.
        auto g = std::find_if(found.begin(), found.end(), [&](const auto& e) { return e.first == r.tpgt; });
        if (g == found.end()) g = found.insert(found.end(), {r.tpgt, {}});
        g->second.portals.push_back({L"", wide(r.address), r.port});
    }
    if (!known) return fail(iscsi::kTargetNotFound, "no node record for target " + target);
    std::vector<IscsiTargetPortalGroup> result;
    for (auto& [tpgt, g] : found) result.push_back(std::move(g));
    return answerRecords(result, count, groups);
}

}  // namespace kto::platform
