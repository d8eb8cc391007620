#include "tools/ktoconfig/input/Settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

#include "model/IktoArray.h"
#include "model/IktoController.h"
#include "platform/Utf8.h"

namespace kto::cli {
namespace {

using nlohmann::json;

// Texts the setup request carries in one TLV: longer ones would be cut.
constexpr size_t kMaxTextBytes = 255;

// Never returns, so code after a failed test may use the value without testing it again.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw SettingsError(path.empty() ? what : path + ": " + what);
}

// Where the faults go: with a list every fault the file has is kept there
// and parsing goes on past it; without one the first fault is thrown.
class Sink {
public:
    explicit Sink(std::vector<std::string>* all = nullptr) : all_(all) {}
    // Runs `part`; a fault in it is kept (and `fallback` returned) or thrown.
    template <class Part, class T = std::invoke_result_t<Part>>
    T guard(Part&& part, T fallback = T{}) {
        try {
            return part();
        } catch (const SettingsError& e) {
            if (!all_) throw;
            all_->push_back(e.what());
            return fallback;
        }
    }
    void run(const std::function<void()>& part) {
        guard([&] {
            part();
            return 0;
        });
    }
private:
    std::vector<std::string>* all_;
};

// Together with at() this builds paths such as controllers[0].faultDomains[1].id; the root has the
// empty path and adds no dot.
std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

const char* kindOf(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        case json::value_t::binary: return "binary data";
        case json::value_t::discarded: return "nothing";
        // Signed, unsigned and floating numbers are three types to the JSON library, but all read
        // as a number to the user.
        default: return "a number";
    }
}

// Quoted and escaped, so control characters in a value cannot garble the
// message.
std::string quote(const std::string& text) { return json(text).dump(-1, ' ', true, json::error_handler_t::replace); }

void requireObject(const json& j, const std::string& path, std::initializer_list<const char*> known, Sink& sink) {
    if (!j.is_object()) fail(path.empty() ? "settings" : path, std::string("expected an object, found ") + kindOf(j));
    for (const auto& item : j.items()) sink.run([&] {
        const std::string& key = item.key();
        if (key == "password" || key == "passwordFile")
            fail(join(path, key),
                 "the password is never taken from the settings file; give --password-file or answer the prompt");
        bool ok = false;
        for (const char* k : known) ok = ok || key == k;
        if (!ok) {
            std::string list;
            for (const char* k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            fail(join(path, key), "unknown key (expected one of: " + list + ")");
        }
    });
}

std::optional<std::string> optString(const json& obj, const char* key, const std::string& path) {
    auto it = obj.find(key);
    // Absent gives an empty optional, but an explicit null is a value of the wrong type and is
    // refused.
    if (it == obj.end()) return std::nullopt;
    if (!it->is_string()) fail(join(path, key), std::string("expected a string, found ") + kindOf(*it));
    return it->get<std::string>();
}

std::optional<std::string> optText(const json& obj, const char* key, const std::string& path) {
    auto text = optString(obj, key, path);
    // Counts UTF-8 bytes, not characters: 255 bytes pass, while 128 two-byte characters make 256
    // and fail.
    if (text && text->size() > kMaxTextBytes)
        fail(join(path, key), "longer than " + std::to_string(kMaxTextBytes) + " bytes");
    return text;
}

std::optional<std::string> optIpv4(const json& obj, const char* key, const std::string& path) {
    auto text = optString(obj, key, path);
    if (text && !isIpv4Text(*text)) fail(join(path, key), quote(*text) + " is not an IPv4 address");
    return text;
}

uint32_t ipv4Value(const std::string& text) {
    uint32_t value = 0;
    std::istringstream in(text);
    for (int i = 0; i < 4; ++i) {
        unsigned octet = 0;
        char dot = 0;
        in >> octet;
        if (i < 3) in >> dot;
        value = (value << 8) | octet;
    }
    return value;
}

// A netmask: an IPv4 address whose one bits all lead (0.0.0.0 is none).
std::optional<std::string> optNetmask(const json& obj, const char* key, const std::string& path) {
    auto text = optIpv4(obj, key, path);
    if (text) {
        const uint32_t m = ipv4Value(*text);
        if (m == 0 || (~m & (~m + 1)) != 0) fail(join(path, key), quote(*text) + " is not a netmask");
    }
    return text;
}

// A gateway: an IPv4 address, or empty for none.
std::optional<std::string> optGateway(const json& obj, const char* key, const std::string& path) {
    auto text = optString(obj, key, path);
    // Three cases stay apart: an absent key leaves the gateway as it is, an empty text asks for
    // none, and anything else must be an address.
    if (text && !text->empty() && !isIpv4Text(*text))
        fail(join(path, key), quote(*text) + " is not an IPv4 address");
    return text;
}

std::string required(std::optional<std::string> value, const std::string& path, const char* key) {
    if (!value) fail(join(path, key), "missing");
    return *value;
}

// `low` must not be above 0 and `high` not below 0, because the unsigned branch tests only the
// upper bound.
int optByteInt(const json& obj, const char* key, const std::string& path, int fallback, int low, int high) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    const std::string where = join(path, key);
    const std::string range = "an integer from " + std::to_string(low) + " to " + std::to_string(high);
    if (!it->is_number_integer()) fail(where, "expected " + range + ", found " + kindOf(*it));
    // The library keeps non-negative numbers as unsigned. Converting first would turn
    // 18446744073709551615 into -1, which lies within -128 to 127, so the unsigned value is
    // compared before any conversion.
    if (it->is_number_unsigned() ? it->get<uint64_t>() > static_cast<uint64_t>(high)
                                 : (it->get<int64_t>() < low || it->get<int64_t>() > high))
        fail(where, "expected " + range + ", found " + it->dump());
    return static_cast<int>(it->get<int64_t>());
}

int requiredByteInt(const json& obj, const char* key, const std::string& path, int low, int high) {
    if (!obj.contains(key)) fail(join(path, key), "missing");
    // The fallback 0 is never used, since the key is known to be present.
    return optByteInt(obj, key, path, 0, low, high);
}

// The pointer refers into `obj` and is good only while that document lives. Null means the key is
// absent; an empty list still gives a pointer.
const json* optList(const json& obj, const char* key, const std::string& path) {
    auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    if (!it->is_array()) fail(join(path, key), std::string("expected a list, found ") + kindOf(*it));
    return &*it;
}

AddressSettings addresses(const json& obj, const std::string& path, Sink& sink) {
    AddressSettings a;
    a.ip = sink.guard([&] { return optIpv4(obj, "ip", path); });
    a.netmask = sink.guard([&] { return optNetmask(obj, "netmask", path); });
    a.gateway = sink.guard([&] { return optGateway(obj, "gateway", path); });
    return a;
}

PortSettings parsePort(const json& j, const std::string& path, Sink& sink) {
    requireObject(j, path, {"slot", "port", "ip", "netmask", "gateway", "configured"}, sink);
    PortSettings p;
    p.path = path;
    // Slot numbers travel as signed bytes.
    p.slot = requiredByteInt(j, "slot", path, -128, 127);
    p.port = requiredByteInt(j, "port", path, -128, 127);
    p.address = addresses(j, path, sink);
    sink.run([&] {
        if (auto it = j.find("configured"); it != j.end()) {
            if (!it->is_boolean())
                fail(join(path, "configured"), std::string("expected a boolean, found ") + kindOf(*it));
            p.configured = it->get<bool>();
        }
    });
    return p;
}

FaultDomainSettings parseFaultDomain(const json& j, const std::string& path, Sink& sink) {
    requireObject(j, path, {"id", "ip", "netmask", "gateway", "ports"}, sink);
    FaultDomainSettings fd;
    fd.path = path;
    fd.id = requiredByteInt(j, "id", path, 0, 255);
    fd.address = addresses(j, path, sink);
    if (const json* ports = sink.guard([&] { return optList(j, "ports", path); })) {
        for (size_t i = 0; i < ports->size(); ++i) sink.run([&] {
            PortSettings p = parsePort((*ports)[i], at(join(path, "ports"), i), sink);
            for (const auto& other : fd.ports)
                if (other.slot == p.slot && other.port == p.port)
                    fail(p.path, "slot " + std::to_string(p.slot) + " port " + std::to_string(p.port) +
                                     " is already described by " + other.path);
            fd.ports.push_back(std::move(p));
        });
    }
    return fd;
}

ControllerSettings parseController(const json& j, const std::string& path, Sink& sink) {
    requireObject(j, path, {"serial", "eth0", "faultDomains"}, sink);
    ControllerSettings c;
    c.path = path;
    c.serial = sink.guard([&] {
        auto serial = optString(j, "serial", path);
        if (serial && serial->empty()) fail(join(path, "serial"), "empty");
        return serial;
    });
    const std::string eth0Path = join(path, "eth0");
    sink.run([&] {
        auto eth0 = j.find("eth0");
        if (eth0 == j.end()) fail(eth0Path, "missing");
        requireObject(*eth0, eth0Path, {"ip", "netmask", "gateway"}, sink);
        c.eth0Ip = sink.guard([&] { return required(optIpv4(*eth0, "ip", eth0Path), eth0Path, "ip"); });
        c.eth0Netmask =
            sink.guard([&] { return required(optNetmask(*eth0, "netmask", eth0Path), eth0Path, "netmask"); });
        c.eth0Gateway = sink.guard([&] { return optGateway(*eth0, "gateway", eth0Path).value_or(""); });
    });
    if (const json* fds = sink.guard([&] { return optList(j, "faultDomains", path); })) {
        for (size_t i = 0; i < fds->size(); ++i) sink.run([&] {
            FaultDomainSettings fd = parseFaultDomain((*fds)[i], at(join(path, "faultDomains"), i), sink);
            for (const auto& other : c.faultDomains)
                if (other.id == fd.id)
                    fail(join(fd.path, "id"),
                         "fault domain " + std::to_string(fd.id) + " is already described by " + other.path);
            c.faultDomains.push_back(std::move(fd));
        });
    }
    return c;
}

// The path of the value being parsed, kept while nlohmann's parser walks
// the text, so a repeated key (which the parser would silently resolve to
// its last value) can be named.
class DuplicateKeyGuard {
public:
    // Called by the parser for each event; returning true keeps the value. One frame is held per
    // open object or list, so the stack always spells out the current position.
    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: frames_.push_back({false, 0, {}, {}}); break;
            case json::parse_event_t::array_start: frames_.push_back({true, 0, {}, {}}); break;
            case json::parse_event_t::key: {
                Frame& f = frames_.back();
                f.key = parsed.get<std::string>();
                // The key is stored in the frame before this test, so path() already ends in the
                // repeated key.
                if (!f.keys.insert(f.key).second) fail(path(), "the key appears twice");
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The closed object or list is itself an element of its parent, so the parent's
                // index advances after the pop. Once the first controller ends, a repeated serial
                // in the next is reported as controllers[1].serial.
                frames_.pop_back();
                next();
                break;
            case json::parse_event_t::value: next(); break;
        }
        return true;
    }

private:
    // Lists use `index`; objects use `key` for the current member and `keys` for those met so far.
    struct Frame {
        bool isArray;
        size_t index;
        std::string key;
        std::set<std::string> keys;
    };
    void next() {
        if (!frames_.empty() && frames_.back().isArray) ++frames_.back().index;
    }
    std::string path() const {
        std::string p;
        for (const Frame& f : frames_) p = f.isArray ? at(p, f.index) : join(p, f.key);
        return p;
    }
    std::vector<Frame> frames_;
};

std::string trimParserMessage(const std::string& what) {
    // "[json.exception.parse_error.101] parse error at line 2, column 3: ..."
    const size_t close = what.find("] ");
    // Drops the library's bracketed exception name; a message without one is passed on whole.
    return close == std::string::npos ? what : what.substr(close + 2);
}

}  // namespace

// Accepts exactly four decimal octets from 0 to 255. An octet with a leading zero, such as 01, is
// refused, while a plain 0 is fine.
bool isIpv4Text(const std::string& text) {
    int octets = 0;
    size_t i = 0;
    while (true) {
        const size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) value = value * 10 + (text[i++] - '0');
        // The scan takes up to four digits, one more than allowed, so an overlong octet is noticed
        // while `value` stays at 9999 or less.
        const size_t digits = i - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return false;
        // The fourth octet has to end the text, which also rules out a trailing dot or blank.
        if (++octets == 4) return i == text.size();
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
}

namespace {

ArraySettings parse(const std::string& text, Sink& sink) {
    json root;
    try {
        DuplicateKeyGuard guard;
        root = json::parse(text, std::ref(guard));
    } catch (const json::exception& e) {
        throw SettingsError("not valid JSON: " + trimParserMessage(e.what()));
    }
    requireObject(root, "", {"array", "systemName", "domainName", "email", "locale", "managementIp", "dns",
                             "controllers"}, sink);
    ArraySettings s;
    s.array = sink.guard([&] { return optString(root, "array", ""); });
    s.systemName = sink.guard([&] { return optText(root, "systemName", ""); });
    s.domainName = sink.guard([&] { return optText(root, "domainName", ""); });
    s.email = sink.guard([&] { return optText(root, "email", ""); });
    s.locale = sink.guard([&] { return optText(root, "locale", ""); });
    s.managementIp = sink.guard([&] { return required(optIpv4(root, "managementIp", ""), "", "managementIp"); });
    bool dnsRead = true;
    if (auto dns = root.find("dns"); dns != root.end()) {
        dnsRead = sink.guard([&] {
            requireObject(*dns, "dns", {"primary", "secondary"}, sink);
            s.primaryDns = sink.guard([&] { return optIpv4(*dns, "primary", "dns"); }, std::optional<std::string>(""));
            s.secondaryDns = sink.guard([&] { return optIpv4(*dns, "secondary", "dns"); });
            return true;
        }, false);
    }
    // The controllers need a name server; without one the library's rule
    // that the two differ would be the only, and a puzzling, report.
    if (dnsRead && !s.primaryDns) sink.run([] { fail("dns.primary", "missing"); });
    if (s.primaryDns && s.primaryDns->empty()) s.primaryDns.reset();  // a fault already named
    sink.run([&] {
        const json* controllers = optList(root, "controllers", "");
        if (!controllers) fail("controllers", "missing");
        if (controllers->empty() || controllers->size() > 2)
            fail("controllers", "expected one or two controllers, found " + std::to_string(controllers->size()));
        for (size_t i = 0; i < controllers->size(); ++i) sink.run([&] {
            ControllerSettings c = parseController((*controllers)[i], at("controllers", i), sink);
            for (const auto& other : s.controllers)
                if (c.serial && other.serial && *c.serial == *other.serial)
                    fail(join(c.path, "serial"), quote(*c.serial) + " is already described by " + other.path);
            s.controllers.push_back(std::move(c));
        });
    });
    return s;
}

}  // namespace

ArraySettings parseSettings(const std::string& text) {
    Sink first;
    return parse(text, first);
}

std::optional<ArraySettings> parseSettingsAll(const std::string& text, std::vector<std::string>& faults) {
    const size_t before = faults.size();
    Sink all(&faults);
    std::optional<ArraySettings> s = all.guard([&] { return std::optional<ArraySettings>(parse(text, all)); });
    if (faults.size() != before) return std::nullopt;
    return s;
}

ArraySettings loadSettingsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SettingsError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file is not a read error: it gives empty text, which the JSON parser then refuses.
    if (in.bad()) throw SettingsError(path + ": cannot be read");
    try {
        return parseSettings(text.str());
    } catch (const SettingsError& e) {
        // Puts the file name in front of the path inside the document, so a message reads file,
        // then key, then problem.
        throw SettingsError(path + ": " + e.what());
    }
}

namespace {

std::wstring wide(const std::string& text) { return platform::fromUtf8(text); }
std::string narrow(const std::wstring& text) { return platform::toUtf8(text); }

// Links one described controller to the array's object and gathers the records to change. The raw
// pointers refer into the ArraySettings given to applySettings, so a Match must not outlive it.
struct Match {
    const ControllerSettings* settings;
    std::shared_ptr<IktoTarnelController> controller;
    std::vector<std::pair<const FaultDomainSettings*, IktoFaultDomainConfigDataPtr>> faultDomains;
    std::vector<std::pair<const PortSettings*, IktoPortConfigDataPtr>> ports;
};

// Serves fault domain and port records alike, as both offer the same three setters. An absent
// field leaves the record's value untouched.
void applyAddresses(const AddressSettings& a, auto& record) {
    if (a.ip) record.setIpv4Address(wide(*a.ip));
    if (a.netmask) record.setIpv4NetMask(wide(*a.netmask));
    // The record keeps texts as given; the wire wants an address for "none".
    if (a.gateway) record.setIpv4Gateway(wide(a.gateway->empty() ? std::string("0.0.0.0") : *a.gateway));
}

}  // namespace

// Works in three passes: pair the controllers, look up the fault domains and ports, then write.
// Each fail() call comes before the first setter, so a file that does not fit the array changes
// nothing. New checks belong ahead of the write pass.
void applySettings(const ArraySettings& settings, IktoArray& array) {
    const std::string arrayId = narrow(array.getArrayId());
    if (settings.array && *settings.array != arrayId)
        fail("array", "the file is for array " + quote(*settings.array) + ", not " + quote(arrayId));

    std::vector<std::shared_ptr<IktoTarnelController>> controllers;
    for (const auto& c : array.getControllers()) {
        auto tc = std::dynamic_pointer_cast<IktoTarnelController>(c);
        // The cast gives null for a controller of any other class, which lacks the setters used
        // below.
        if (!tc) fail("controllers", "array " + quote(arrayId) + " holds a controller of another kind");
        controllers.push_back(std::move(tc));
    }
    // Equal counts also make a position in the file a valid index into `controllers` and
    // `takenBy`.
    if (controllers.size() != settings.controllers.size())
        fail("controllers", "array " + quote(arrayId) + " has " + std::to_string(controllers.size()) +
                                " controller(s), the file describes " + std::to_string(settings.controllers.size()));

    // Pair them first: the named ones by serial number, the rest by position.
    std::vector<Match> matches;
    // Indexed by the array's controller order; each entry tells which description has claimed that
    // controller.
    std::vector<const ControllerSettings*> takenBy(controllers.size(), nullptr);
    for (const ControllerSettings& cs : settings.controllers) {
        if (!cs.serial) continue;
        // The size serves as "not found", being one past the last valid index.
        size_t found = controllers.size();
        for (size_t k = 0; k < controllers.size(); ++k)
            if (narrow(controllers[k]->getSerialNumber()) == *cs.serial) found = k;
        if (found == controllers.size()) {
            std::string list;
            for (const auto& c : controllers) list += (list.empty() ? "" : ", ") + narrow(c->getSerialNumber());
            fail(join(cs.path, "serial"),
                 quote(*cs.serial) + " is no controller of array " + quote(arrayId) + " (it has " + list + ")");
        }
        takenBy[found] = &cs;
        matches.push_back({&cs, controllers[found], {}, {}});
    }
    for (size_t i = 0; i < settings.controllers.size(); ++i) {
        const ControllerSettings& cs = settings.controllers[i];
        if (cs.serial) continue;
        // Serial claims were settled first, whatever the file's order. If entry 0 has no serial
        // and entry 1 names the array's first controller, entry 0 finds its position taken and is
        // refused; it is not moved to the free one.
        if (takenBy[i])
            fail(cs.path, "the controller at this position, " + narrow(controllers[i]->getSerialNumber()) +
                              ", is already described by " + takenBy[i]->path);
        takenBy[i] = &cs;
        matches.push_back({&cs, controllers[i], {}, {}});
    }

    // Then find every fault domain and port before anything changes.
    for (Match& m : matches) {
        const auto own = m.controller->getFaultDomainConfigurationData();
        const std::string serial = narrow(m.controller->getSerialNumber());
        for (const FaultDomainSettings& fs : m.settings->faultDomains) {
            IktoFaultDomainConfigDataPtr fd;
            std::string ids;
            for (const auto& r : own) {
                // Empty records are passed over, both in the search and in the list of ids for the
                // message.
                if (!r) continue;
                ids += (ids.empty() ? "" : ", ") + std::to_string(r->getFaultDomainID());
                // Compared as unsigned bytes, so an id of 200 in the file also matches a record
                // that gives the same byte as -56. The first match is kept.
                if (!fd && static_cast<uint8_t>(r->getFaultDomainID()) == static_cast<uint8_t>(fs.id)) fd = r;
            }
            if (!fd)
                fail(join(fs.path, "id"), "controller " + serial + " has no fault domain " + std::to_string(fs.id) +
                                              (ids.empty() ? " (it reports none)" : " (it has " + ids + ")"));
            // Records are only collected here; they are written after the lookups for all
            // controllers have succeeded.
            m.faultDomains.emplace_back(&fs, fd);
            const auto ports = fd->getPortConfigurationData();
            for (const PortSettings& ps : fs.ports) {
                IktoPortConfigDataPtr port;
                for (const auto& p : ports)
                    if (p && !port && p->getSlotNumber() == ps.slot && p->getSlotPortNumber() == ps.port) port = p;
                if (!port)
                    fail(ps.path, "fault domain " + std::to_string(fs.id) + " of controller " + serial +
                                      " has no port at slot " + std::to_string(ps.slot) + " port " +
                                      std::to_string(ps.port));
                m.ports.emplace_back(&ps, port);
            }
        }
    }

    // The locale goes to the array object as well as to each controller in the loop.
    if (settings.locale) array.setLocale(wide(*settings.locale));
    for (const Match& m : matches) {
        IktoTarnelController& c = *m.controller;
        // The management address is shared, so each controller gets the same one, whereas the eth0
        // values are its own.
        c.setMgmtIp4Address(wide(settings.managementIp));
        c.setEth0Ip4Address(wide(m.settings->eth0Ip));
        c.setEth0Ip4Netmask(wide(m.settings->eth0Netmask));
        c.setEth0Ip4Gateway(wide(m.settings->eth0Gateway));
        // From here on, a value missing from the file keeps what the controller already holds.
        if (settings.systemName) c.setZelName(wide(*settings.systemName));
        if (settings.domainName) c.setDomainName(wide(*settings.domainName));
        if (settings.email) c.setEmailAddress(wide(*settings.email));
        if (settings.locale) c.setLocale(wide(*settings.locale));
        if (settings.primaryDns) c.setPrimaryDns(wide(*settings.primaryDns));
        if (settings.secondaryDns) c.setSecondaryDns(wide(*settings.secondaryDns));
        // Holds only what the file describes; other fault domains and ports of the controller are
        // not touched.
        for (const auto& [fs, fd] : m.faultDomains) applyAddresses(fs->address, *fd);
        for (const auto& [ps, port] : m.ports) {
            applyAddresses(ps->address, *port);
            if (ps->configured) port->setConfigured(*ps->configured);
        }
    }
}

}  // namespace kto::cli
