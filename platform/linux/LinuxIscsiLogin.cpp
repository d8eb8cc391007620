// Logins, persistent logins, sessions and added connections through iscsiadm.
#include <net/if.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/IscsiBackend.h"
#include "platform/Utf8.h"
#include "platform/linux/IscsiArgs.h"
#include "platform/linux/LinuxIscsi.h"
#include "platform/linux/Libiscsi.h"
#include "platform/linux/OpenIscsiDb.h"

namespace kto::platform {

using iscsi_backend::fail;
using iscsi_backend::ok;

namespace {
// Our ifaces carry this prefix so they never clash with an administrator's.
const std::string kIfacePrefix = "kto-";

bool safeIfaceName(const std::string& n) {
    return !n.empty() && n[0] != '-' &&
           std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; });
}

IscsiSessionId sessionIdOf(uint64_t sid) { return {sid, 0}; }
// open-iscsi sessions have one connection each; its id is derived from the session's.
IscsiConnectionId connectionIdOf(uint64_t sid) { return {sid, 1}; }
}  // namespace

uint32_t LinuxIscsi::bindIface(uint32_t initiatorPortNumber, std::string& iface) {
    iface.clear();
    if (initiatorPortNumber == iscsi::kAnyInitiatorPort) return ok();
    char name[IF_NAMESIZE] = {};
    if (initiatorPortNumber == 0 || !::if_indextoname(initiatorPortNumber, name))
        return fail(iscsi::kInvalidArgument, "no network interface has index " + std::to_string(initiatorPortNumber));
    const std::string netdev = name;
    if (!safeIfaceName(netdev)) return fail(iscsi::kInvalidArgument, "interface name \"" + netdev + "\" cannot name an iface");
    iface = kIfacePrefix + netdev;
    const std::string file = config_.configDir + "/ifaces/" + iface;
    std::string out;
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0)
        if (const uint32_t s = run({"-m", "iface", "-I", iface, "-o", "new"}, out); s != 0) return s;
    // iscsiadm only sets an iface's network device where it finds a kernel
    // transport; the binding is the record's field, so it is written here.
    open_iscsi::DbLock lock(config_.lockDir);
    if (!lock.held()) return fail(iscsi::kNonSpecificError, lock.error());
    if (const int e = open_iscsi::setRecordFields(file, {{"iface.net_ifacename", netdev}}); e != 0)
        return fail(iscsi::kNonSpecificError, "cannot write " + file + ": " + std::strerror(e));
    return ok();
}

// The CHAP secret reaches open-iscsi only through the node record file, written
// by us with mode 0600 under the database's lock: never an argv (any local user
// can read /proc/PID/cmdline), never the environment, never a trace.
uint32_t LinuxIscsi::writeAuth(const std::vector<std::string>& files, const IscsiLoginOptions* options) {
    const auto chap = iscsi_args::chap(options);
    std::vector<std::pair<std::string, std::string_view>> fields;
    const bool mutual = chap && !chap->targetUser.empty();
    if (chap) {
        fields = {{"node.session.auth.authmethod", "CHAP"},
                  {"node.session.auth.username", chap->user},
                  {"node.session.auth.password", chap->secret.utf8()}};
    } else {
        fields = {{"node.session.auth.authmethod", "None"},
                  {"node.session.auth.username", "<empty>"},
                  {"node.session.auth.password", "<empty>"}};
    }
    // The target's account for mutual CHAP, or none left from an earlier login.
    fields.push_back({"node.session.auth.username_in", mutual ? std::string_view(chap->targetUser) : "<empty>"});
    fields.push_back({"node.session.auth.password_in", mutual ? std::string_view(chap->targetSecret.utf8()) : "<empty>"});
    open_iscsi::DbLock lock(config_.lockDir);
    if (!lock.held()) return fail(iscsi::kNonSpecificError, lock.error());
    for (const auto& f : files)
        if (const int e = open_iscsi::setRecordFields(f, fields); e != 0)
            return fail(iscsi::kNonSpecificError, "cannot write " + f + ": " + std::strerror(e));
    return ok();
}

uint32_t LinuxIscsi::logIn(const std::string& target, uint32_t initiatorPortNumber, const IscsiTargetPortal* portal,
                           const IscsiLoginOptions* options, bool persistent, uint64_t& sid) {
    std::string why, host;
    uint16_t port = 0;
    if (checkLoginOptions(options, why) != 0 || iscsi_args::recordable(options, why) != 0)
        return fail(iscsi::kInvalidArgument, why);
    if (portal && iscsi_args::portal(portal->address, portal->socket, host, port, why) != 0)
        return fail(iscsi::kInvalidArgument, why);
    const auto chap = iscsi_args::chap(options);
    if (chap && chap->secret.empty()) return fail(iscsi::kInvalidArgument, "CHAP needs a secret");

    // The target's records, through the given portal when there is one.
    std::vector<open_iscsi::NodeEntry> rows, chosen;
    bool newPortal = false;
    if (const uint32_t s = nodes(rows); s != 0) return s;
    for (const auto& r : rows)
        if (r.target == target && (!portal || (r.address == host && r.port == port))) chosen.push_back(r);
    if (chosen.empty()) {
        const bool known = std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.target == target; });
        if (!known || !portal) return fail(iscsi::kTargetNotFound, "no node record for target " + target);
        newPortal = true;
        chosen.push_back({host, port, 1, target});
    }
    // A persistent login is every portal's; a login now takes the first.
    if (!persistent) chosen.resize(1);

    // Whatever can refuse a login now is asked before anything is written:
    // a refused login leaves no record behind, and no secret in one.
    if (!persistent) {
        // libiscsi's own login gives the target's exact answer (wrong CHAP,
        // unknown target, closed port) even where the kernel cannot log in.
        std::string initiator;
        if (const uint32_t s = nodeName(initiator); s != 0) return s;
        const auto o = libiscsi::checkLogin(initiator, chosen[0].address, chosen[0].port, target,
                                            chap ? &*chap : nullptr, config_.loginLimit);
        if (o.status != 0) return fail(o.status, o.error);
        struct stat st{};
        if (::stat(config_.transportDir.c_str(), &st) != 0)
            return fail(iscsi::kServiceNotActive, "no iSCSI kernel transport: " + config_.transportDir +
                                                      " is missing (the iscsi_tcp module is not loaded), so the kernel cannot log in");
    }
    // A portal the target was not discovered through: record it as given.
    if (newPortal)
        if (const uint32_t s = recordTarget(target, host, port, 1, "", 0, ""); s != 0) return s;

    std::string iface;
    if (const uint32_t s = bindIface(initiatorPortNumber, iface); s != 0) return s;
    std::vector<std::string> files;
    for (const auto& r : chosen) {
        if (!iface.empty()) {
            const auto existing = open_iscsi::nodeRecordFiles(config_.configDir, target, r.address, r.port, r.tpgt);
            const bool has = std::any_of(existing.begin(), existing.end(), [&](const auto& f) { return f.iface == iface; });
            if (!has) {
                const auto fields = existing.empty() ? std::map<std::string, std::string>{}
                                                     : open_iscsi::readRecordFields(existing.front().path, {"node.discovery_address", "node.discovery_port"});
                const std::string da = fields.count("node.discovery_address") ? fields.at("node.discovery_address") : "";
                const uint16_t dp = static_cast<uint16_t>(fields.count("node.discovery_port") ? std::atoi(fields.at("node.discovery_port").c_str()) : 0);
                if (const uint32_t s = recordTarget(target, r.address, r.port, r.tpgt, da == "<empty>" ? "" : da, dp, iface); s != 0)
                    return s;
            }
        }
        for (const auto& f : open_iscsi::nodeRecordFiles(config_.configDir, target, r.address, r.port, r.tpgt))
            if (f.iface == (iface.empty() ? "default" : iface)) files.push_back(f.path);
    }
    if (files.empty()) return fail(iscsi::kNonSpecificError, "no record file for target " + target + " in " + config_.configDir);

    if (const uint32_t s = writeAuth(files, options); s != 0) return s;

    const std::string portalArg = iscsi_args::portalArg(chosen[0].address, chosen[0].port, chosen[0].tpgt);
    std::string out;
    if (persistent) {
        // Made again at every start of the host by open-iscsi's own start-up.
        for (const auto& r : chosen) {
            std::vector<std::string> args = {"-m", "node", "-T", target, "-p", iscsi_args::portalArg(r.address, r.port, r.tpgt)};
            if (!iface.empty()) args.insert(args.end(), {"-I", iface});
            args.insert(args.end(), {"-o", "update", "-n", "node.startup", "-v", "automatic"});
            if (const uint32_t s = run(args, out); s != 0) return s;
            args.resize(args.size() - 4);
            args.insert(args.end(), {"-o", "update", "-n", "node.conn[0].startup", "-v", "automatic"});
            if (const uint32_t s = run(args, out); s != 0) return s;
        }
        return ok();
    }

    std::vector<std::string> args = {"-m", "node", "-T", target, "-p", portalArg};
    if (!iface.empty()) args.insert(args.end(), {"-I", iface});
    args.push_back("--login");
    if (const uint32_t s = run(args, out); s != 0) return s;

    if (const uint32_t s = run({"-m", "session", "-P", "1"}, out, true); s != 0) return s;
    for (const auto& e : open_iscsi::parseSessionList(out)) {
        if (e.target == target && e.address == chosen[0].address && e.port == chosen[0].port &&
            e.iface == (iface.empty() ? "default" : iface)) {
            sid = e.sid;
            return ok();
        }
    }
    return fail(iscsi::kNonSpecificError, "logged in to " + target + " but iscsiadm lists no session for it");
}

uint32_t LinuxIscsi::loginTarget(const std::wstring& targetName, bool, uint32_t initiatorPortNumber,
                                 const IscsiTargetPortal* portal, const IscsiLoginOptions* options, bool persistent,
                                 IscsiSessionId& session, IscsiConnectionId& connection) {
    std::string target, why;
    if (iscsi_args::target(targetName, target, why) != 0) return fail(iscsi::kInvalidArgument, why);
    uint64_t sid = 0;
    if (const uint32_t s = logIn(target, initiatorPortNumber, portal, options, persistent, sid); s != 0) return s;
    if (!persistent) {
        session = sessionIdOf(sid);
        connection = connectionIdOf(sid);
    }
    return ok();
}

uint32_t LinuxIscsi::getSessionList(uint32_t& size, uint32_t& count, IscsiSessionInfo* sessions) {
    std::string out;
    if (const uint32_t s = run({"-m", "session", "-P", "1"}, out, true); s != 0) return s;
    std::string initiator;
    nodeName(initiator);
    std::vector<IscsiSessionInfo> records;
    for (const auto& e : open_iscsi::parseSessionList(out)) {
        IscsiSessionInfo info;
        info.sessionId = sessionIdOf(e.sid);
        info.initiatorName = fromUtf8(initiator);
        info.targetName = info.targetNodeName = fromUtf8(e.target);
        // A session whose connection is not logged in is counted as having none.
        if (e.connected) info.connections.push_back({connectionIdOf(e.sid), L"", fromUtf8(e.address), 0, e.port});
        records.push_back(std::move(info));
    }
    constexpr size_t one = sizeof(IscsiSessionInfo);
    const uint32_t capacity = sessions ? static_cast<uint32_t>(size / one) : 0;
    count = static_cast<uint32_t>(records.size());
    size = static_cast<uint32_t>(records.size() * one);
    if (records.size() > capacity) return fail(iscsi::kInsufficientBuffer, "buffer too small");
    std::move(records.begin(), records.end(), sessions);
    return ok();
}

// open-iscsi gives each session exactly one connection, so a further
// connection over another adapter is a further session to the same target
// through that adapter's iface; the multipath layer joins their paths.
uint32_t LinuxIscsi::addConnection(const IscsiSessionId& session, uint32_t initiatorPortNumber,
                                   const IscsiTargetPortal* portal, const IscsiLoginOptions* options,
                                   IscsiConnectionId& connection) {
    std::string out;
    if (const uint32_t s = run({"-m", "session", "-P", "1"}, out, true); s != 0) return s;
    const auto list = open_iscsi::parseSessionList(out);
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return sessionIdOf(e.sid) == session; });
    if (it == list.end()) return fail(iscsi::kInvalidSessionId, "no session " + std::to_string(session.adapterUnique));
    IscsiTargetPortal through{L"", fromUtf8(it->address), it->port};
    uint64_t sid = 0;
    const uint32_t s = logIn(it->target, initiatorPortNumber, portal ? portal : &through, options, false, sid);
    if (s == iscsi::kTargetAlreadyLoggedIn)
        return fail(iscsi::kTooManyConnections, "the adapter already has a session to " + it->target);
    if (s != 0) return s;
    connection = connectionIdOf(sid);
    return ok();
}

}  // namespace kto::platform
