#include "tools/ctrlsim/Profile.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace kto::sim {

using nlohmann::json;

// These names are also the profile's spelling: exchangeOf() compares against them and
// parseController() uses them as keys of "extraTlvs", so changing one changes the input format.
const char* exchangeName(Exchange e) {
    switch (e) {
        case Exchange::Hello: return "hello";
        case Exchange::Setup: return "setup";
        case Exchange::Poll: return "poll";
        case Exchange::Blink: return "blink";
        case Exchange::Disk: return "disk";
    }
    return "?";
}

namespace {

// Name lookup, the default fault scope and the "extraTlvs" keys all loop over this list, so an
// exchange left out of it can't be named in a profile.
const Exchange kAllExchanges[] = {Exchange::Hello, Exchange::Setup, Exchange::Poll, Exchange::Blink, Exchange::Disk};

// One JSON object read field by field; keys it was not asked about are an
// error, so a misspelt fault switch never passes as "no fault".
class Obj {
public:
    // Keeps a reference to `j`, not a copy, so the JSON value must outlive the Obj. An empty
    // `path` stands for the document root.
    Obj(const json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object()) fail("", "must be an object");
    }

    // Being [[noreturn]], it lets callers dereference an optional right after the check, and lets
    // exchangeOf() end without a return.
    [[noreturn]] void fail(const std::string& key, const std::string& what) const {
        throw ProfileError(where(key) + ": " + what);
    }
    // Path "controllers[0]" with key "mac" gives "controllers[0].mac". An empty key names the
    // object itself, which at the root reads "profile".
    std::string where(const std::string& key) const {
        if (key.empty()) return path_.empty() ? "profile" : path_;
        return path_.empty() ? key : path_ + "." + key;
    }

    // Marks the key as known even when it is absent, which is what done() relies on. An explicit
    // null counts as absent, so it selects the default too. The pointer leads into the JSON
    // document and is valid only as long as that is.
    const json* find(const std::string& key) {
        seen_.insert(key);
        auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    // The default is returned as it is; only a value from the profile is range-checked.
    template <class T>
    T uint(const std::string& key, T def) {
        const json* v = find(key);
        if (!v) return def;
        return toUint<T>(*v, key);
    }
    // Takes a value already found, so it also serves array elements, with `key` used just for the
    // message. The type is tested first because get() would throw a JSON exception on a string,
    // and the sign before the unsigned comparison so that -1 doesn't turn into a huge number. For
    // uint8_t, 255 passes, while 256 and 1.0 are refused.
    template <class T>
    T toUint(const json& v, const std::string& key) const {
        if (!v.is_number_integer() || v.get<long long>() < 0 ||
            v.get<unsigned long long>() > std::numeric_limits<T>::max())
            fail(key, "must be an integer from 0 to " + std::to_string(std::numeric_limits<T>::max()));
        return static_cast<T>(v.get<unsigned long long>());
    }
    int32_t int32(const std::string& key, int32_t def) {
        const json* v = find(key);
        if (!v) return def;
        if (!v->is_number_integer() || v->get<long long>() < std::numeric_limits<int32_t>::min() ||
            v->get<long long>() > std::numeric_limits<int32_t>::max())
            fail(key, "must be a 32-bit integer");
        return v->get<int32_t>();
    }
    bool boolean(const std::string& key, bool def) {
        const json* v = find(key);
        if (!v) return def;
        if (!v->is_boolean()) fail(key, "must be true or false");
        return v->get<bool>();
    }
    std::string text(const std::string& key, const std::string& def = {}) {
        const json* v = find(key);
        if (!v) return def;
        if (!v->is_string()) fail(key, "must be a string");
        return v->get<std::string>();
    }
    // Without `def` the key is required. A default covers only an absent key: a malformed address
    // is an error either way.
    Mac mac(const std::string& key, std::optional<Mac> def = std::nullopt) {
        const json* v = find(key);
        if (!v) {
            if (!def) fail(key, "is required");
            return *def;
        }
        std::optional<Mac> m = v->is_string() ? parseMac(v->get<std::string>()) : std::nullopt;
        if (!m) fail(key, "must be a MAC address like \"02:00:00:00:00:01\"");
        return *m;
    }
    // An absent key gives a value-initialised address; a value that is not a string is reported
    // like one that does not parse.
    Ip4 ip4(const std::string& key) {
        const json* v = find(key);
        if (!v) return {};
        std::optional<Ip4> ip = v->is_string() ? parseIp4(v->get<std::string>()) : std::nullopt;
        if (!ip) fail(key, "must be a dotted IPv4 address");
        return *ip;
    }
    Ip6 ip6(const std::string& key) {
        const json* v = find(key);
        if (!v) return {};
        std::optional<Ip6> ip = v->is_string() ? parseIp6(v->get<std::string>()) : std::nullopt;
        if (!ip) fail(key, "must be an IPv6 address");
        return *ip;
    }
    // Returns null for an absent key but a valid pointer for an empty array, and callers treat the
    // two differently.
    const json* array(const std::string& key) {
        const json* v = find(key);
        if (v && !v->is_array()) fail(key, "must be an array");
        return v;
    }

    // Call this after the last read: a key that is only looked up later would be reported as
    // unknown.
    void done() const {
        for (auto it = j_.begin(); it != j_.end(); ++it)
            if (!seen_.count(it.key())) fail(it.key(), "unknown key");
    }

private:
    const json& j_;
    std::string path_;
    // Every key passed to find(), whether or not the object has it.
    std::set<std::string> seen_;
};

// Path "controllers[0]", key "disks" and index 2 give "controllers[0].disks[2]".
std::string indexed(const std::string& path, const std::string& key, size_t i) {
    return (path.empty() ? key : path + "." + key) + "[" + std::to_string(i) + "]";
}

// The match is exact, including case. `owner` and `key` serve only to place the error message.
Exchange exchangeOf(const std::string& name, const Obj& owner, const std::string& key) {
    for (Exchange e : kAllExchanges)
        if (name == exchangeName(e)) return e;
    owner.fail(key, "unknown exchange \"" + name + "\" (hello, setup, poll, blink, disk)");
}

// true -> `def`, a number -> that number.
template <class T>
std::optional<T> switchOrNumber(Obj& o, const std::string& key, T def) {
    // Absent, null and false all give nullopt, whereas the number 0 is a real value and so
    // switches the fault on.
    const json* v = o.find(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? std::optional<T>(def) : std::nullopt;
    return o.toUint<T>(*v, key);
}

Faults parseFaults(const json& j, const std::string& path) {
    Obj o(j, path);
    Faults f;
    // Without the key the faults apply to all exchanges; an empty array is different and selects
    // none.
    if (const json* ex = o.array("exchanges")) {
        for (const auto& e : *ex) {
            if (!e.is_string()) o.fail("exchanges", "must list exchange names");
            f.exchanges.insert(exchangeOf(e.get<std::string>(), o, "exchanges"));
        }
    } else {
        f.exchanges.insert(std::begin(kAllExchanges), std::end(kAllExchanges));
    }
    f.silent = o.boolean("silent", false);
    f.delayMs = static_cast<int>(o.uint<uint32_t>("delayMs", 0));
    if (f.delayMs > 600000) o.fail("delayMs", "must be at most 600000");
    // true: the copy right after the answer; N: the copy N ms after it.
    if (const auto late = switchOrNumber<uint32_t>(o, "duplicate", 0)) {
        // Both true and 0 arrive here with a delay of 0, while false never gets here and leaves
        // the fault off.
        f.duplicate = true;
        if (*late > 600000) o.fail("duplicate", "must be at most 600000 ms");
        f.duplicateLateMs = static_cast<int>(*late);
    }
    // true: one byte shorter than the receiver accepts (decided per answer).
    if (const json* t = o.find("truncate")) {
        // The boolean has to be handled first, since toUint() accepts integers only.
        if (t->is_boolean()) f.truncateTo = t->get<bool>() ? Faults::kJustShort : 0;
        else f.truncateTo = o.toUint<uint16_t>(*t, "truncate");
    }
    f.tlvOverrun = switchOrNumber<uint8_t>(o, "tlvOverrun", 0);
    f.opcode = switchOrNumber<uint16_t>(o, "wrongOpcode", 0x7F);
    f.version = switchOrNumber<uint16_t>(o, "wrongVersion", 5);
    f.wrongOui = o.boolean("wrongOui", false);
    f.answersPartner = o.boolean("answersPartner", false);
    // Assigned only when the key is present, so that an absent key leaves the member as Faults
    // initialises it. The 0 passed here is therefore never used.
    if (o.find("tlvAreaLength")) f.tlvAreaLength = o.uint<uint16_t>("tlvAreaLength", 0);
    o.done();
    return f;
}

// Each field is optional and falls back to zero; the two flags are stored as 1 or 0.
PortEntry parsePort(const json& j, const std::string& path) {
    Obj o(j, path);
    PortEntry p;
    p.slot = o.uint<uint8_t>("slot", 0);
    p.ip = o.ip4("ip");
    p.netmask = o.ip4("netmask");
    p.gateway = o.ip4("gateway");
    p.transport = o.uint<uint8_t>("transport", 0);
    p.location = o.uint<uint8_t>("location", 0);
    p.slotPort = o.uint<uint8_t>("slotPort", 0);
    p.configured = o.boolean("configured", false) ? 1 : 0;
    p.embedded = o.boolean("embedded", false) ? 1 : 0;
    p.network = o.uint<uint8_t>("network", 0);
    p.status = o.uint<uint8_t>("status", 0);
    p.controllerIndex = o.uint<uint64_t>("controllerIndex", 0);
    p.cardModel = o.uint<uint8_t>("cardModel", 0);
    o.done();
    return p;
}

// `path` already names the array, so entries are labelled by adding just the index. An empty array
// gives an empty list.
std::vector<FaultDomainEntry> parseFaultDomains(const json& arr, const std::string& path) {
    std::vector<FaultDomainEntry> out;
    for (size_t i = 0; i < arr.size(); ++i) {
        const std::string here = path + "[" + std::to_string(i) + "]";
        Obj o(arr[i], here);
        FaultDomainEntry fd;
        fd.id = o.uint<uint8_t>("id", 0);
        fd.ip = o.ip4("ip");
        fd.netmask = o.ip4("netmask");
        fd.gateway = o.ip4("gateway");
        fd.transport = o.uint<uint8_t>("transport", 0);
        fd.embedded = o.boolean("embedded", false) ? 1 : 0;
        if (const json* ports = o.array("ports")) {
            // Checked before the ports are parsed, and it keeps the count well within the uint8_t
            // that portCount is cast to below.
            if (ports->size() > 127) o.fail("ports", "holds more than 127 ports");
            for (size_t k = 0; k < ports->size(); ++k)
                fd.ports.push_back(parsePort((*ports)[k], indexed(here, "ports", k)));
        }
        fd.portCount = static_cast<uint8_t>(fd.ports.size());
        o.done();
        out.push_back(std::move(fd));
    }
    if (out.size() > 127) throw ProfileError(path + ": more than 127 fault domains");
    return out;
}

// Every field has a default, so parseController() also calls this with an empty object when the
// profile has no "configuration".
Configuration parseConfiguration(const json& j, const std::string& path) {
    Obj o(j, path);
    Configuration c;
    // Read ahead of the steps because it is the delay of each step that sets none. With
    // "stepDelayMs" 50, the list [1, {"id": 2, "delayMs": 200}] becomes step 1 with 50 ms and step
    // 2 with 200 ms.
    const int defaultDelay = static_cast<int>(o.uint<uint32_t>("stepDelayMs", 0));
    if (const json* steps = o.array("steps")) {
        for (size_t i = 0; i < steps->size(); ++i) {
            const json& s = (*steps)[i];
            Step step{0, defaultDelay};
            if (s.is_number_integer()) {
                step.id = o.toUint<uint8_t>(s, "steps[" + std::to_string(i) + "]");
            } else {
                Obj so(s, indexed(path, "steps", i));
                step.id = so.uint<uint8_t>("id", 0);
                step.delayMs = static_cast<int>(so.uint<uint32_t>("delayMs", static_cast<uint32_t>(defaultDelay)));
                so.done();
            }
            c.steps.push_back(step);
        }
        if (c.steps.size() > 700) o.fail("steps", "holds more steps than one answer can carry");
    } else {
        // No "steps" key means steps 1 to 5; an empty array means no steps at all.
        for (uint8_t id = 1; id <= 5; ++id) c.steps.push_back({id, defaultDelay});
    }
    // Has to follow the step list, which it is checked against: with the default steps, 3 is
    // accepted and 6 is refused.
    if (o.find("failStep")) {
        c.failStep = o.uint<uint8_t>("failStep", 0);
        bool known = false;
        for (const auto& s : c.steps) known = known || s.id == *c.failStep;
        if (!known) o.fail("failStep", "names no step of the list");
    }
    c.failStatus = o.uint<uint16_t>("failStatus", 1);
    // Depends on failStep being parsed already: a failing step 3 without its own text yields "Step
    // 3 failed".
    c.errorMessage = o.text("errorMessage", c.failStep ? "Step " + std::to_string(*c.failStep) + " failed" : "");
    c.setupStatus = o.uint<uint8_t>("setupStatus", 0);
    c.advanceOnPoll = o.boolean("advanceOnPoll", false);
    // Each code falls back to its current value in `c`, so a profile can replace one code and keep
    // the others.
    if (const json* codes = o.find("codes")) {
        Obj co(*codes, o.where("codes"));
        c.codes.pending = co.uint<uint8_t>("pending", c.codes.pending);
        c.codes.running = co.uint<uint8_t>("running", c.codes.running);
        c.codes.done = co.uint<uint8_t>("done", c.codes.done);
        c.codes.failed = co.uint<uint8_t>("failed", c.codes.failed);
        c.codes.stateIdle = co.uint<uint16_t>("stateIdle", c.codes.stateIdle);
        c.codes.stateRunning = co.uint<uint16_t>("stateRunning", c.codes.stateRunning);
        c.codes.stateDone = co.uint<uint16_t>("stateDone", c.codes.stateDone);
        c.codes.stateFailed = co.uint<uint16_t>("stateFailed", c.codes.stateFailed);
        co.done();
    }
    o.done();
    return c;
}

// Builds one controller from an entry that already contains the merged defaults. Numbers whose
// fallback is a member of `c` keep the value Controller starts with. Relative key paths are
// resolved here, but the key itself is not loaded.
Controller parseController(const json& j, const std::string& path, const std::string& keyDir) {
    Obj o(j, path);
    Controller c;
    c.mac = o.mac("mac");
    // The lowest bit of the first byte marks a group address: 02:00:00:00:00:01 passes,
    // 01:00:00:00:00:01 does not.
    if (c.mac[0] & 1) o.fail("mac", "must be a unicast address");
    c.serviceTag = o.text("serviceTag");
    c.productVersion = o.uint<uint16_t>("productVersion", c.productVersion);
    c.productFamily = o.uint<uint16_t>("productFamily", c.productFamily);
    c.model = o.uint<uint16_t>("model", c.model);
    c.serial = o.text("serial");
    if (const json* v = o.array("version")) {
        if (v->size() != 3) o.fail("version", "must be [major, minor, revision]");
        c.versionMajor = o.toUint<uint8_t>((*v)[0], "version");
        c.versionMinor = o.toUint<uint8_t>((*v)[1], "version");
        c.versionRevision = o.toUint<uint8_t>((*v)[2], "version");
    }
    c.name = o.text("name");
    c.domainName = o.text("domainName");
    c.ethernetDev = o.text("ethernetDev");
    c.raidLevel = o.text("raidLevel");
    c.mgmtIp4 = o.ip4("mgmtIp4");
    c.eth0Ip4 = o.ip4("eth0Ip4");
    c.eth0Netmask = o.ip4("eth0Netmask");
    c.eth0Gateway = o.ip4("eth0Gateway");
    c.primaryDns = o.ip4("primaryDns");
    c.secondaryDns = o.ip4("secondaryDns");
    c.mgmtIp6 = o.ip6("mgmtIp6");
    c.eth0Ip6 = o.ip6("eth0Ip6");
    c.eth0Ip6Prefix = o.uint<uint16_t>("eth0Ip6Prefix", 0);
    c.licensedControllers = o.uint<uint16_t>("licensedControllers", c.licensedControllers);
    c.iscsiPorts = o.uint<uint16_t>("iscsiPorts", 0);
    c.ipConfigured = o.boolean("ipConfigured", false);
    c.initialized = o.boolean("initialized", false);
    c.primary = o.boolean("primary", false);
    c.canisterId = o.uint<uint16_t>("canisterId", 0);
    c.blinkValue = o.uint<uint16_t>("blinkValue", 0);
    c.discoveryErrorStatus = o.uint<uint16_t>("discoveryErrorStatus", 0);

    const json* fds = o.array("faultDomains");
    const json* pc = o.array("portConfig");
    // "faultDomains" is the short form for a single ControllerEntry, and "portConfig" lists
    // several. Both fill c.ports, so only one may be given.
    if (fds && pc) o.fail("portConfig", "give either portConfig or faultDomains, not both");
    if (pc) {
        for (size_t i = 0; i < pc->size(); ++i) {
            Obj co((*pc)[i], indexed(path, "portConfig", i));
            ControllerEntry ce;
            if (const json* f = co.array("faultDomains"))
                ce.faultDomains = parseFaultDomains(*f, co.where("faultDomains"));
            co.done();
            c.ports.push_back(std::move(ce));
        }
    } else {
        // Runs with neither key present as well, which gives one entry without fault domains. An
        // empty "portConfig" array gives no entry.
        ControllerEntry ce;
        if (fds) ce.faultDomains = parseFaultDomains(*fds, o.where("faultDomains"));
        c.ports.push_back(std::move(ce));
    }

    c.keyPath = o.text("keyPath");
    // With keyDir "/k", "a.pem" becomes "/k/a.pem"; an absolute path is kept. An empty path must
    // stay empty, because loadKeys() takes that as "no key".
    if (!c.keyPath.empty() && c.keyPath[0] != '/' && !keyDir.empty()) c.keyPath = keyDir + "/" + c.keyPath;
    // Only the uint16_t range is checked here; KeyPair::generate() applies its own limits when a
    // key has to be created.
    c.keyBits = static_cast<int>(o.uint<uint16_t>("keyBits", 2048));
    const std::string form = o.text("keyForm", "spki");
    if (form == "spki") c.keyForm = PublicKeyForm::Spki;
    else if (form == "pkcs1") c.keyForm = PublicKeyForm::Pkcs1;
    else o.fail("keyForm", "must be \"spki\" or \"pkcs1\"");
    if (o.find("publicKeyText")) c.publicKeyText = o.text("publicKeyText");

    if (const json* disks = o.array("disks")) {
        for (size_t i = 0; i < disks->size(); ++i) {
            Obj d((*disks)[i], indexed(path, "disks", i));
            c.disks.push_back({d.uint<uint64_t>("enclosureIndex", 0), d.uint<uint64_t>("enclosurePosition", 0),
                               d.uint<uint64_t>("status", 0)});
            d.done();
        }
        if (c.disks.size() > 59) o.fail("disks", "holds more disks than one answer can carry (59)");
    }
    c.diskStatus = o.uint<uint16_t>("diskStatus", 0);
    if (const json* b = o.find("blink")) {
        // "status" is stored only if given, whereas "result" falls back to 0.
        Obj bo(*b, o.where("blink"));
        c.blinkResult = bo.int32("result", 0);
        if (bo.find("status")) c.blinkStatus = bo.uint<uint16_t>("status", 0);
        bo.done();
    }
    // Running the parser on an empty object keeps the defaults in one place, here the five
    // standard steps. The faults below are handled the same way.
    if (const json* cfg = o.find("configuration")) c.configuration = parseConfiguration(*cfg, o.where("configuration"));
    else c.configuration = parseConfiguration(json::object(), o.where("configuration"));
    if (const json* f = o.find("faults")) c.faults = parseFaults(*f, o.where("faults"));
    else c.faults = parseFaults(json::object(), o.where("faults"));

    if (const json* omit = o.array("omitTlvs"))
        for (const auto& t : *omit) c.omitTlvs.insert(o.toUint<uint8_t>(t, "omitTlvs"));
    if (const json* extra = o.find("extraTlvs")) {
        Obj eo(*extra, o.where("extraTlvs"));
        // Asks for each known exchange name, so that eo.done() catches a misspelt one.
        for (Exchange e : kAllExchanges) {
            const json* list = eo.array(exchangeName(e));
            if (!list) continue;
            for (size_t i = 0; i < list->size(); ++i) {
                // where("") returns the path of the "extraTlvs" object, which makes the label
                // "controllers[0].extraTlvs.hello[0]".
                Obj to((*list)[i], indexed(eo.where(""), exchangeName(e), i));
                ExtraTlv t;
                t.type = to.uint<uint8_t>("type", 0);
                // An absent type defaults to 0 and is refused here too, so "type" is in effect
                // required.
                if (t.type == 0) to.fail("type", "must be from 1 to 255");
                std::optional<Bytes> hex = parseHex(to.text("hex"));
                if (!hex) to.fail("hex", "must be hexadecimal bytes");
                t.value = std::move(*hex);
                to.done();
                c.extraTlvs[e].push_back(std::move(t));
            }
        }
        eo.done();
    }
    if (const json* ifs = o.array("ifaces"))
        for (const auto& i : *ifs) c.ifaces.push_back(o.toUint<uint16_t>(i, "ifaces"));
    // Comes after the last lookup, so unknown keys that came in through the defaults are reported
    // as well.
    o.done();
    return c;
}

Flood parseFlood(const json& j) {
    Obj o(j, "flood");
    Flood f;
    f.count = o.uint<uint32_t>("count", 0);
    if (f.count == 0 || f.count > 10'000'000) o.fail("count", "must be from 1 to 10000000");
    f.opcode = o.uint<uint16_t>("opcode", f.opcode);
    const std::string trigger = o.text("trigger", "hello");
    if (trigger != "hello" && trigger != "start") o.fail("trigger", "must be \"hello\" or \"start\"");
    f.onStart = trigger == "start";
    f.burst = o.uint<uint32_t>("burst", f.burst);
    if (f.burst == 0) o.fail("burst", "must be at least 1");
    f.pauseUs = o.uint<uint32_t>("pauseUs", f.pauseUs);
    f.source = o.mac("source", f.source);
    const std::string dst = o.text("destination", "requester");
    if (dst != "requester" && dst != "multicast") o.fail("destination", "must be \"requester\" or \"multicast\"");
    f.toMulticast = dst == "multicast";
    if (f.onStart && !f.toMulticast) o.fail("destination", "a flood at start has no requester: use \"multicast\"");
    f.helloAnswers = o.boolean("helloAnswers", false);
    f.ahead = o.boolean("ahead", false);
    if (f.ahead && f.onStart) o.fail("ahead", "only a flood set off by a hello request can go ahead of its answers");
    if (f.helloAnswers && f.count > 0xFFFFFF) o.fail("count", "at most 16777215 made-up controllers");
    o.done();
    return f;
}

}  // namespace

// Defaults are validated only as part of each merged controller, so a bad key in them is reported
// under a controller's path. "controllers" must be present but may be an empty array.
Profile parseProfile(const json& doc, const std::string& keyDir) {
    Obj o(doc, "");
    Profile p;
    json defaults = json::object();
    if (const json* d = o.find("defaults")) {
        if (!d->is_object()) o.fail("defaults", "must be an object");
        defaults = *d;
    }
    const json* list = o.array("controllers");
    if (!list) o.fail("controllers", "is required");
    std::set<Mac> macs;
    for (size_t i = 0; i < list->size(); ++i) {
        json merged = defaults;
        // Merge-patch rules apply: objects merge key by key, arrays are replaced whole, and null
        // removes a default. Default faults {"silent": true} and an entry's {"delayMs": 5} leave
        // both set.
        merged.merge_patch((*list)[i]);
        const std::string path = "controllers[" + std::to_string(i) + "]";
        if (!(*list)[i].is_object()) throw ProfileError(path + ": must be an object");
        p.controllers.push_back(parseController(merged, path, keyDir));
        // insert() reports false for an address already in the set. A "mac" placed in the defaults
        // therefore fails as soon as two controllers inherit it.
        if (!macs.insert(p.controllers.back().mac).second)
            throw ProfileError(path + ".mac: " + macText(p.controllers.back().mac) + " is used twice");
    }
    if (const json* f = o.find("flood")) p.flood = parseFlood(*f);
    o.done();
    return p;
}

// Text whose first non-blank character is "{" is taken as inline JSON, and everything else,
// including an empty string, as a file name. Parse errors of the JSON library are rethrown as
// ProfileError, so callers see one kind of error for bad input.
Profile loadProfile(const std::string& source, const std::string& keyDir) {
    json doc;
    size_t first = source.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && source[first] == '{') {
        try {
            doc = json::parse(source);
        } catch (const json::exception& e) {
            throw ProfileError(std::string("inline profile is not JSON: ") + e.what());
        }
    } else {
        std::ifstream in(source);
        if (!in) throw ProfileError("cannot read profile " + source);
        try {
            doc = json::parse(in);
        } catch (const json::exception& e) {
            throw ProfileError(source + " is not JSON: " + e.what());
        }
    }
    return parseProfile(doc, keyDir);
}

// Gives each controller with a key path its KeyPair, creating missing key files on the way.
// Controllers that name the same path share one object, so the file is loaded once. Those with an
// empty path are skipped and their `key` is left alone.
void loadKeys(Profile& profile) {
    std::map<std::string, std::shared_ptr<KeyPair>> byPath;
    for (size_t i = 0; i < profile.controllers.size(); ++i) {
        Controller& c = profile.controllers[i];
        if (c.keyPath.empty()) continue;
        auto it = byPath.find(c.keyPath);
        try {
            // loadOrCreate() compares the size itself, but it is not called again for a path
            // already in the map, so a second controller's keyBits is compared here. If the first
            // asked for 2048 and the next asks for 3072 at the same path, that is an error.
            if (it == byPath.end()) it = byPath.emplace(c.keyPath, KeyPair::loadOrCreate(c.keyPath, c.keyBits)).first;
            else if (it->second->bits() != c.keyBits)
                throw std::runtime_error("key " + c.keyPath + " is shared with a controller that asks for " +
                                         std::to_string(it->second->bits()) + " bits");
        } catch (const std::runtime_error& e) {
            // Adds the controller's index, which the key code doesn't know.
            throw ProfileError("controllers[" + std::to_string(i) + "].keyPath: " + e.what());
        }
        c.key = it->second;
    }
}

}  // namespace kto::sim
