/*
 * Simulates an iSCSI initiator host in memory: portals, targets, sessions and persistent logins
 * come from a JSON configuration and can be carried between runs in a state file. An operation
 * builds a call record, checks arguments where it has such checks, lets a queued scripted status
 * replace the real answer, and otherwise works on the lists. Calls are logged with their status,
 * refused ones included, so a test can inspect them later. One mutex guards this state; the
 * private helpers expect it to be held already, and operations that change the lists save before
 * they return.
 */
#include "platform/SimIscsi.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <stdexcept>
#include <utility>

#include "platform/Files.h"
#include "platform/IscsiBackend.h"
#include "platform/IscsiBuffers.h"
#include "platform/Utf8.h"

namespace kto::platform {

using iscsi_backend::answerNames;
using iscsi_backend::answerRecords;
using iscsi_backend::fail;

namespace {

bool sameAddress(const std::wstring& a, const std::wstring& b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The match is purely textual: two spellings of one address, such as a shortened and
    // a full IPv6 form, count as different.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

std::wstring mechanismOf(const std::wstring& address, uint16_t socket) {
    return L"SendTargets:" + address + L":" + std::to_wstring(socket);
}

// Being noreturn lets statusOf end with this call and no return value.
[[noreturn]] void bad(const std::string& field, const std::string& why) {
    throw std::invalid_argument("initiator." + field + ": " + why);
}

uint32_t statusOf(const nlohmann::json& v, const std::string& field) {
    if (v.is_number_unsigned()) return v.get<uint32_t>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        try {
            size_t used = 0;
            // Base 0 takes the radix from the prefix, so "0x10" is 16 and "16" is 16 too. The
            // check on used rejects trailing characters: "12x" stops after 2 of 3 characters and
            // falls through to the error.
            const unsigned long long n = std::stoull(s, &used, 0);
            if (used == s.size() && n <= 0xFFFFFFFFull) return static_cast<uint32_t>(n);
        } catch (const std::exception&) {
        }
    }
    bad(field, "a status is a number or a text like \"0xEFFF0009\"");
}

std::string text(const nlohmann::json& o, const char* key, const std::string& field, bool required = false) {
    // An absent optional key gives an empty text, which callers cannot tell from a key that is
    // present but empty.
    if (!o.contains(key)) {
        if (required) bad(field + "." + key, "missing");
        return {};
    }
    if (!o[key].is_string()) bad(field + "." + key, "not a text");
    return o[key].get<std::string>();
}

uint32_t number(const nlohmann::json& o, const char* key, const std::string& field, uint32_t dflt, uint32_t max) {
    if (!o.contains(key)) return dflt;
    // max is inclusive. Negative numbers and fractions are refused, and so is a value put into the
    // JSON object from a signed C++ integer, because the library stores that as a signed type.
    if (!o[key].is_number_unsigned() || o[key].get<uint64_t>() > max)
        bad(field + "." + key, "not a number from 0 to " + std::to_string(max));
    return o[key].get<uint32_t>();
}

}  // namespace

// Takes no lock here because addSession and script lock m_ themselves. A null configuration leaves
// the members at their defaults; a wrong entry throws std::invalid_argument naming the field, such
// as initiator.targets[0].name.
SimIscsi::SimIscsi(const nlohmann::json& j) {
    if (j.is_null()) return;
    if (!j.is_object()) throw std::invalid_argument("initiator: not a JSON object");
    // The node name is read before the sessions because addSession copies it into the sessions it
    // makes.
    if (j.contains("nodeName")) {
        nodeName_ = fromUtf8(text(j, "nodeName", "nodeName"));
        std::string why;
        if (checkIscsiName(nodeName_, why) != 0) bad("nodeName", why);
    }
    const auto list = [&](const char* key) -> const nlohmann::json& {
        static const nlohmann::json empty = nlohmann::json::array();
        if (!j.contains(key)) return empty;
        if (!j[key].is_array()) bad(key, "not a list");
        return j[key];
    };
    for (size_t i = 0; i < list("sendTargetPortals").size(); ++i) {
        const auto& p = j["sendTargetPortals"][i];
        const std::string f = "sendTargetPortals[" + std::to_string(i) + "]";
        IscsiTargetPortalInfo info;
        info.address = fromUtf8(text(p, "address", f, true));
        info.socket = static_cast<uint16_t>(number(p, "port", f, 3260, 65535));
        info.symbolicName = fromUtf8(text(p, "symbolicName", f));
        info.initiatorName = fromUtf8(text(p, "initiatorName", f));
        info.initiatorPortNumber = number(p, "initiatorPort", f, iscsi::kAnyInitiatorPort, 0xFFFFFFFF);
        portals_.push_back(info);
    }
    for (size_t i = 0; i < list("targets").size(); ++i) {
        const auto& t = j["targets"][i];
        const std::string f = "targets[" + std::to_string(i) + "]";
        Target target;
        target.name = fromUtf8(text(t, "name", f, true));
        target.portalAddress = fromUtf8(text(t, "portal", f));
        target.portalSocket = static_cast<uint16_t>(number(t, "port", f, 3260, 65535));
        if (t.contains("discovered")) {
            if (!t["discovered"].is_boolean()) bad(f + ".discovered", "not true or false");
            target.discovered = t["discovered"].get<bool>();
        }
        // CHAP is both or neither: once the object is present, a missing user or secret is an
        // error.
        if (t.contains("chap")) {
            target.chapUser = text(t["chap"], "user", f + ".chap", true);
            target.chapSecret = text(t["chap"], "secret", f + ".chap", true);
        }
        targets_.push_back(target);
    }
    for (size_t i = 0; i < list("sessions").size(); ++i) {
        const auto& s = j["sessions"][i];
        const std::string f = "sessions[" + std::to_string(i) + "]";
        // The target is not looked up, so a configured session may name one that is not in the
        // targets list.
        addSession(fromUtf8(text(s, "target", f, true)), number(s, "connections", f, 1, 64));
    }
    for (size_t i = 0; i < list("initiatorPortals").size(); ++i) {
        const auto& p = j["initiatorPortals"][i];
        const std::string f = "initiatorPortals[" + std::to_string(i) + "]";
        IscsiInitiatorPortal portal;
        portal.instanceName = fromUtf8(text(p, "instance", f));
        portal.port = number(p, "port", f, iscsi::kAnyInitiatorPort, 0xFFFFFFFF);
        portal.addressType = number(p, "type", f, 1, 0xFFFFFFFF);
        // Raw bytes win over a textual address when both are given, and are taken without regard
        // to the address type. With neither, the address stays empty.
        if (p.contains("bytes")) {
            if (!p["bytes"].is_array()) bad(f + ".bytes", "not a list of bytes");
            for (const auto& b : p["bytes"]) {
                if (!b.is_number_unsigned() || b.get<unsigned>() > 255) bad(f + ".bytes", "not a list of bytes");
                portal.address.push_back(b.get<uint8_t>());
            }
        } else if (p.contains("address")) {
            const std::string a = text(p, "address", f);
            // Type 2 is parsed as IPv6 and other types as IPv4, including the default 1.
            const bool good = portal.addressType == 2 ? parseIpv6(a, portal.address) : parseIpv4(a, portal.address);
            if (!good) bad(f + ".address", "\"" + a + "\" is not an address of its type");
        }
        initiatorPortals_.push_back(portal);
    }
    if (j.contains("onlyTargetsAnswer")) {
        if (!j["onlyTargetsAnswer"].is_boolean()) bad("onlyTargetsAnswer", "not true or false");
        onlyTargetsAnswer_ = j["onlyTargetsAnswer"].get<bool>();
    }
    if (j.contains("script")) {
        if (!j["script"].is_object()) bad("script", "not an object of operation lists");
        for (const auto& [op, statuses] : j["script"].items()) {
            if (!statuses.is_array()) bad("script." + op, "not a list");
            std::vector<std::optional<uint32_t>> v;
            // A null entry means "behave normally this once": [null, "0xEFFF0009"] lets the first
            // call run and answers the second with that status.
            for (const auto& s : statuses)
                v.push_back(s.is_null() ? std::nullopt : std::optional<uint32_t>(statusOf(s, "script." + op)));
            script(op, v);
        }
    }
}

// Loads what an earlier run saved and makes later changes go to the same path. Call it after
// construction, since the file's sessions and persistent logins replace the configured ones while
// its portals are merged in.
void SimIscsi::keepStateIn(const std::string& path) {
    std::lock_guard<std::mutex> g(m_);
    statePath_ = path;
    std::string text;
    if (const int e = files().readFile(path, text); e != 0) {
        // A first run has no file yet. The configured state stands, and the path is already set,
        // so the next change creates the file.
        if (e == ENOENT) return;
        throw std::invalid_argument("state file " + path + " cannot be read (errno " + std::to_string(e) + ")");
    }
    // With exceptions turned off, a syntax error gives a discarded value, which the check after
    // the lambda turns into the same error as a document that is not an object.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    const auto field = [&](const char* key) -> const nlohmann::json& {
        static const nlohmann::json empty = nlohmann::json::array();
        if (!j.is_object() || !j.contains(key)) return empty;
        if (!j[key].is_array()) throw std::invalid_argument("state file " + path + ": " + key + " is not a list");
        return j[key];
    };
    if (j.is_discarded() || !j.is_object()) throw std::invalid_argument("state file " + path + " is not a JSON object");
    try {
        for (const auto& p : field("sendTargetPortals")) {
            IscsiTargetPortalInfo info;
            info.address = fromUtf8(p.at("address").get<std::string>());
            info.socket = p.at("port").get<uint16_t>();
            // A portal in both the configuration and the file is kept once, with the configured
            // names and initiator port, which the file does not hold.
            const bool listed = std::any_of(portals_.begin(), portals_.end(), [&](const IscsiTargetPortalInfo& q) {
                return sameAddress(q.address, info.address) && q.socket == info.socket;
            });
            if (!listed) portals_.push_back(info);
        }
        sessions_.clear();
        for (const auto& s : field("sessions")) {
            IscsiSessionInfo info;
            // Ids are not saved, so reloaded sessions and connections get new ones and an id from
            // an earlier run cannot be relied on.
            info.sessionId = nextId();
            info.initiatorName = nodeName_;
            info.targetName = info.targetNodeName = fromUtf8(s.at("target").get<std::string>());
            for (const auto& c : s.at("connections"))
                info.connections.push_back({nextId(), L"", fromUtf8(c.at("address").get<std::string>()), 0,
                                            c.at("port").get<uint16_t>()});
            sessions_.push_back(std::move(info));
        }
        persistent_.clear();
        for (const auto& t : field("persistent")) persistent_.push_back(fromUtf8(t.get<std::string>()));
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument("state file " + path + ": " + e.what());
    }
}

// The caller holds m_. Without a state path this does nothing, so the simulation lives in memory
// alone.
void SimIscsi::saveState() {
    if (statePath_.empty()) return;
    nlohmann::json j = {{"sendTargetPortals", nlohmann::json::array()},
                        {"sessions", nlohmann::json::array()},
                        {"persistent", nlohmann::json::array()}};
    for (const auto& p : portals_) j["sendTargetPortals"].push_back({{"address", toUtf8(p.address)}, {"port", p.socket}});
    for (const auto& s : sessions_) {
        nlohmann::json connections = nlohmann::json::array();
        for (const auto& c : s.connections)
            connections.push_back({{"address", toUtf8(c.targetAddress)}, {"port", c.targetSocket}});
        j["sessions"].push_back({{"target", toUtf8(s.targetName)}, {"connections", connections}});
    }
    for (const auto& t : persistent_) j["persistent"].push_back(toUtf8(t));
    // A lost update only loses the simulation's memory; say so in the notices.
    if (const int e = files().writeFileAtomic(statePath_, j.dump(2) + "\n"); e != 0)
        notices_.push_back("the simulated host's state cannot be written to " + statePath_ + " (errno " +
                           std::to_string(e) + ")");
}

bool SimIscsi::portalAnswers(const IscsiTargetPortal& portal) const {
    // By default a portal at any address answers. With the flag set, one answers if a configured
    // target has the same address and port, whether or not that target has been discovered.
    if (!onlyTargetsAnswer_) return true;
    return std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) {
        return sameAddress(t.portalAddress, portal.address) && t.portalSocket == portal.socket;
    });
}

void SimIscsi::script(const std::string& operation, std::vector<std::optional<uint32_t>> statuses) {
    std::lock_guard<std::mutex> g(m_);
    auto& q = scripts_[operation];
    // Appends, so repeated calls for one operation queue up and are used in the order given.
    q.insert(q.end(), statuses.begin(), statuses.end());
}

void SimIscsi::addTarget(Target t) {
    std::lock_guard<std::mutex> g(m_);
    targets_.push_back(std::move(t));
}

void SimIscsi::addSession(const std::wstring& target, size_t connections) {
    std::lock_guard<std::mutex> g(m_);
    IscsiSessionInfo s;
    s.sessionId = nextId();
    s.initiatorName = nodeName_;
    s.targetName = s.targetNodeName = target;
    // These connections have no target address and the default port 3260. A count of 0 gives a
    // session without connections.
    for (size_t i = 0; i < connections; ++i) s.connections.push_back({nextId(), L"", L"", 0, 3260});
    sessions_.push_back(s);
}

IscsiUniqueId SimIscsi::nextId() {
    // Sessions and connections draw on the same counter, so their ids do not collide. When it
    // reaches 3 the id is 0x5100000000000003 and 3.
    ++ids_;
    return {0x5100000000000000ull | ids_, ids_};
}

std::optional<uint32_t> SimIscsi::nextScripted(const std::string& operation) {
    auto it = scripts_.find(operation);
    // An empty answer has two sources, no queue or a queued null; either way the caller goes on to
    // its normal work. A queued null is used up like a status.
    if (it == scripts_.end() || it->second.empty()) return std::nullopt;
    const auto s = it->second.front();
    it->second.pop_front();
    return s;
}

// Common exit for failed operations: the status is put in the log entry before the error is
// returned, so the log and the caller see the same outcome.
uint32_t SimIscsi::refused(SimIscsiCall call, uint32_t status, std::string why) {
    call.status = status;
    record(std::move(call));
    return fail(status, std::move(why));
}

uint32_t SimIscsi::unknownTarget(SimIscsiCall call) {
    // The text is built before the call is moved away, since it reads the target name from it.
    std::string why = "target " + toUtf8(call.target) + " is not known";
    return refused(std::move(call), iscsi::kTargetNotFound, std::move(why));
}

uint32_t SimIscsi::record(SimIscsiCall call) {
    // Read before the move, as the record is handed over on the next line.
    const uint32_t status = call.status;
    calls_.push_back(std::move(call));
    return status;
}

std::vector<std::wstring> SimIscsi::reportedTargets() const {
    std::vector<std::wstring> names;
    for (const auto& t : targets_) {
        // A target is visible if it is marked discovered or if its address and port match a listed
        // portal. Adding a send-targets portal is therefore what makes a hidden target appear.
        bool known = t.discovered;
        for (const auto& p : portals_) known = known || (sameAddress(p.address, t.portalAddress) && p.socket == t.portalSocket);
        if (known) names.push_back(t.name);
    }
    return names;
}

const SimIscsi::Target* SimIscsi::findTarget(const std::wstring& name) const {
    // A configured target that is not reported yet counts as unknown, so logging in before
    // discovery fails. Names must match exactly, including case. The pointer refers into targets_
    // and holds only until that list changes, so use it while m_ is held.
    const auto reported = reportedTargets();
    if (std::find(reported.begin(), reported.end(), name) == reported.end()) return nullptr;
    for (const auto& t : targets_)
        if (t.name == name) return &t;
    return nullptr;
}

namespace {
SimIscsiCall callOf(const char* op) {
    SimIscsiCall c;
    c.operation = op;
    return c;
}

void noteOptions(SimIscsiCall& c, const IscsiLoginOptions* o) {
    if (!o) return;
    c.hadOptions = true;
    c.options = *o;
    if (o->username) c.username.assign(o->username, o->usernameLength);
    // The log keeps the length of the secret and not its text.
    c.secretLength = o->password ? o->passwordLength : 0;
    // The copied options still point at the caller's memory, which may be gone when the log is
    // read, so both pointers are cleared.
    c.options.username = c.options.password = nullptr;
}

void notePortal(SimIscsiCall& c, const IscsiTargetPortal* p) {
    if (!p) return;
    c.portalAddress = p->address;
    c.portalSocket = p->socket;
}
}  // namespace

// A scripted status is answered as it is; a scripted 122 on a report call
// also reports one more record than there is, as if the list grew between calls.
#define KTO_SIM_SCRIPTED(call, grow)                                                  \
    if (auto s = nextScripted(call.operation)) {                                      \
        call.status = *s;                                                             \
        if (*s == iscsi::kInsufficientBuffer) { grow; }                               \
        return record(call) == 0 ? iscsi_backend::ok()                                \
                                 : fail(*s, "scripted status for " + call.operation); \
    }

uint32_t SimIscsi::reportSendTargetPortals(uint32_t& count, IscsiTargetPortalInfo* portals) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kReportSendTargetPortals);
    c.hadBuffer = portals != nullptr;
    // May return from the function, so fields that belong in the log are set on c before it. The
    // other operations follow the same order.
    KTO_SIM_SCRIPTED(c, count = static_cast<uint32_t>(portals_.size() + 1))
    c.status = answerRecords(portals_, count, portals);
    return record(c);
}

uint32_t SimIscsi::addSendTargetPortal(uint32_t initiatorPortNumber, const IscsiTargetPortal& portal,
                                       const IscsiLoginOptions* options) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kAddSendTargetPortal);
    c.initiatorPort = initiatorPortNumber;
    notePortal(c, &portal);
    noteOptions(c, options);
    std::string why;
    // Arguments are checked ahead of the script, so an invalid call does not use up a queued
    // status.
    if (checkPortalAddress(portal.address, portal.socket, why) != 0 || checkLoginOptions(options, why) != 0) {
        return refused(std::move(c), iscsi::kInvalidArgument, why);
    }
    KTO_SIM_SCRIPTED(c, )
    if (!portalAnswers(portal)) {
        std::string where = toUtf8(portal.address);
        // An address with a colon is bracketed to keep it apart from the port in the message, as
        // in [address]:3260.
        if (where.find(':') != std::string::npos) where = "[" + where + "]";
        return refused(std::move(c), iscsi::kConnectionFailed,
                       "no answer from " + where + ":" + std::to_string(portal.socket));
    }
    const bool listed = std::any_of(portals_.begin(), portals_.end(), [&](const IscsiTargetPortalInfo& p) {
        return sameAddress(p.address, portal.address) && p.socket == portal.socket;
    });
    // Adding a portal that is already listed succeeds and leaves the existing entry unchanged.
    if (!listed) portals_.push_back({L"", initiatorPortNumber, portal.symbolicName, portal.address, portal.socket});
    saveState();
    return record(c), iscsi_backend::ok();
}

uint32_t SimIscsi::getInitiatorNodeName(wchar_t* buffer) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kGetInitiatorNodeName);
    KTO_SIM_SCRIPTED(c, )
    const size_t n = std::min(nodeName_.size(), iscsi::kMaxNameLength);
    std::copy(nodeName_.begin(), nodeName_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = L'\0';
    return record(c), iscsi_backend::ok();
}

uint32_t SimIscsi::reportTargets(bool forceUpdate, uint32_t& size, wchar_t* buffer) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kReportTargets);
    c.forceUpdate = forceUpdate;
    c.hadBuffer = buffer != nullptr;
    // Gathered before the script step because its block needs the names to work out a size.
    const auto names = reportedTargets();
    KTO_SIM_SCRIPTED(c, {
        size_t needed = 2;
        for (const auto& n : names) needed += n.size() + 1;
        size = static_cast<uint32_t>(needed);
    })
    c.status = answerNames(names, size, buffer);
    return record(c);
}

uint32_t SimIscsi::getTargetDiscoveryMechanisms(const std::wstring& targetName, uint32_t& size, wchar_t* buffer) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kGetTargetDiscoveryMechanisms);
    c.target = targetName;
    c.hadBuffer = buffer != nullptr;
    // Here the scripted growth is relative to the size the caller passed in, so a retry with the
    // same buffer size is still too small.
    KTO_SIM_SCRIPTED(c, size += 1)
    const Target* t = findTarget(targetName);
    if (!t) {
        return unknownTarget(std::move(c));
    }
    c.status = answerNames({mechanismOf(t->portalAddress, t->portalSocket)}, size, buffer);
    return record(c);
}

uint32_t SimIscsi::getTargetPortalGroups(const std::wstring& targetName, const std::wstring& mechanism,
                                         uint32_t& count, IscsiTargetPortalGroup* groups) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kGetTargetPortalGroups);
    c.target = targetName;
    c.hadBuffer = groups != nullptr;
    KTO_SIM_SCRIPTED(c, count += 1)
    const Target* t = findTarget(targetName);
    if (!t) {
        return unknownTarget(std::move(c));
    }
    std::vector<IscsiTargetPortalGroup> found;
    // An empty mechanism matches any. A mechanism that does not fit the target leaves the list
    // empty, which is answered as zero groups and not as an unknown target.
    if (mechanism.empty() || mechanism == mechanismOf(t->portalAddress, t->portalSocket))
        found.push_back({{{L"", t->portalAddress, t->portalSocket}}});
    c.status = answerRecords(found, count, groups);
    return record(c);
}

// Checks run in a fixed order: arguments, script, target, CHAP, then the kind of login. The
// unnamed flag is ignored, and the portal is checked and logged but does not choose where the
// session connects.
uint32_t SimIscsi::loginTarget(const std::wstring& targetName, bool, uint32_t initiatorPortNumber,
                               const IscsiTargetPortal* portal, const IscsiLoginOptions* options, bool persistent,
                               IscsiSessionId& session, IscsiConnectionId& connection) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(persistent ? sim_iscsi::kPersistentLogin : sim_iscsi::kLogin);
    c.target = targetName;
    c.initiatorPort = initiatorPortNumber;
    c.persistent = persistent;
    notePortal(c, portal);
    noteOptions(c, options);
    std::string why;
    if (checkIscsiName(targetName, why) != 0 || checkLoginOptions(options, why) != 0 ||
        (portal && checkPortalAddress(portal->address, portal->socket, why) != 0)) {
        return refused(std::move(c), iscsi::kInvalidArgument, why);
    }
    KTO_SIM_SCRIPTED(c, )
    const Target* t = findTarget(targetName);
    if (!t) {
        return unknownTarget(std::move(c));
    }
    if (t->chapUser) {
        // Credentials count as given only if the options flag the authentication type as specified
        // and it is not "none"; a user name alone is not enough.
        const bool chap = options && (options->informationSpecified & iscsi::kInfoAuthType) &&
                          options->authType != iscsi::kAuthNone;
        if (!chap) {
            return refused(std::move(c), iscsi::kAuthenticationFailure,
                           "target " + toUtf8(targetName) +
                               " requires CHAP authentication and no CHAP credentials were given");
        }
        if (c.username != *t->chapUser ||
            std::string(options->password ? options->password : "", options->passwordLength) != *t->chapSecret) {
            return refused(std::move(c), iscsi::kAuthenticationFailure, "target " + toUtf8(targetName) + " refused the CHAP credentials");
        }
    }
    if (persistent) {
        // With a state file a target is listed once; without one, each persistent login adds an
        // entry.
        if (std::find(persistent_.begin(), persistent_.end(), targetName) == persistent_.end() || statePath_.empty())
            persistent_.push_back(targetName);
        saveState();
        // A persistent login opens no session: session and connection are left untouched, and an
        // existing session to the target does not matter.
        return record(c), iscsi_backend::ok();
    }
    // One session per target; further connections go through addConnection.
    for (const auto& s : sessions_) {
        if (s.targetName == targetName) {
            return refused(std::move(c), iscsi::kTargetAlreadyLoggedIn, "target " + toUtf8(targetName) + " is already logged in");
        }
    }
    IscsiSessionInfo s;
    s.sessionId = nextId();
    s.initiatorName = nodeName_;
    s.targetName = s.targetNodeName = targetName;
    // The connection carries the target's configured address and port.
    s.connections.push_back({nextId(), L"", t->portalAddress, 0, t->portalSocket});
    sessions_.push_back(s);
    session = s.sessionId;
    connection = s.connections.front().connectionId;
    saveState();
    return record(c), iscsi_backend::ok();
}

uint32_t SimIscsi::getSessionList(uint32_t& size, uint32_t& count, IscsiSessionInfo* sessions) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kGetSessionList);
    c.hadBuffer = sessions != nullptr;
    constexpr size_t one = sizeof(IscsiSessionInfo);
    KTO_SIM_SCRIPTED(c, {
        count = static_cast<uint32_t>(sessions_.size() + 1);
        size = static_cast<uint32_t>(count * one);
    })
    uint32_t capacity = sessions ? static_cast<uint32_t>(size / one) : 0;
    c.status = answerRecords(sessions_, capacity, sessions);
    count = capacity;
    size = static_cast<uint32_t>(count * one);
    return record(c);
}

uint32_t SimIscsi::addConnection(const IscsiSessionId& session, uint32_t initiatorPortNumber,
                                 const IscsiTargetPortal* portal, const IscsiLoginOptions* options,
                                 IscsiConnectionId& connection) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kAddConnection);
    c.initiatorPort = initiatorPortNumber;
    notePortal(c, portal);
    noteOptions(c, options);
    std::string why;
    if (checkLoginOptions(options, why) != 0) {
        return refused(std::move(c), iscsi::kInvalidArgument, why);
    }
    KTO_SIM_SCRIPTED(c, )
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const IscsiSessionInfo& s) { return s.sessionId == session; });
    if (it == sessions_.end()) {
        return refused(std::move(c), iscsi::kInvalidSessionId, "no such session");
    }
    // Known only now, so scripted or earlier refused calls are logged without a target.
    c.target = it->targetName;
    const uint32_t limit =
        options && (options->informationSpecified & iscsi::kInfoMaximumConnections) ? options->maximumConnections : 4;
    if (it->connections.size() >= limit) {
        return refused(std::move(c), iscsi::kTooManyConnections, "session has its most connections");
    }
    // The cast keeps both branches the same type; a plain 3260 would make the result an int, which
    // brace initialisation refuses to narrow.
    it->connections.push_back({nextId(), L"", portal ? portal->address : L"", 0, portal ? portal->socket : uint16_t(3260)});
    connection = it->connections.back().connectionId;
    saveState();
    return record(c), iscsi_backend::ok();
}

uint32_t SimIscsi::reportInitiatorPortals(std::vector<IscsiInitiatorPortal>& portals) {
    std::lock_guard<std::mutex> g(m_);
    auto c = callOf(sim_iscsi::kReportInitiatorPortals);
    KTO_SIM_SCRIPTED(c, )
    portals.insert(portals.end(), initiatorPortals_.begin(), initiatorPortals_.end());
    return record(c), iscsi_backend::ok();
}

#undef KTO_SIM_SCRIPTED

std::vector<SimIscsiCall> SimIscsi::calls() const {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
}

size_t SimIscsi::callCount(const std::string& operation) const {
    std::lock_guard<std::mutex> g(m_);
    // Scripted and refused calls count too, since they are logged like successful ones.
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                             [&](const SimIscsiCall& c) { return c.operation == operation; }));
}

std::vector<IscsiTargetPortalInfo> SimIscsi::sendTargetPortals() const {
    std::lock_guard<std::mutex> g(m_);
    return portals_;
}

std::vector<IscsiSessionInfo> SimIscsi::sessions() const {
    std::lock_guard<std::mutex> g(m_);
    return sessions_;
}

void SimIscsi::addNotice(std::string text) {
    std::lock_guard<std::mutex> g(m_);
    notices_.push_back(std::move(text));
}

std::vector<std::string> SimIscsi::takeNotices() {
    std::lock_guard<std::mutex> g(m_);
    // Hands over the notices and leaves the list empty, so a notice is delivered once.
    return std::exchange(notices_, {});
}

std::vector<std::wstring> SimIscsi::persistentTargets() const {
    std::lock_guard<std::mutex> g(m_);
    return persistent_;
}

}  // namespace kto::platform
