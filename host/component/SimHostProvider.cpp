/*
 * Stands in for a real host by answering from a JSON profile, so that callers can be run against
 * scripted results, COM errors and exceptions. Each call to the scripted provider passes through
 * one lookup, which logs the call, picks the profile entry or a default, advances any list of
 * successive answers and raises scripted failures. Small adapters then turn the JSON value into a
 * flag, a text, a ping reply or an enumerator. A second provider throws the same COM error from
 * every method.
 */
#include "host/component/SimHostProvider.h"

#include <map>
#include <stdexcept>

#include "host/component/ComError.h"
#include "platform/Utf8.h"

namespace kto::com {

using nlohmann::json;

std::vector<DispId> SimCallLog::ids() const {
    std::vector<DispId> out;
    for (const SimCall& c : calls()) out.push_back(c.id);
    return out;
}

namespace {

// These names are the keys of the profile section and of the defaults, so a new operation needs
// its case here before a profile can script it.
const char* keyOf(DispId id) {
    switch (id) {
        case op::hbas: return "hbas";
        case op::adminRights: return "adminRights";
        case op::hotFixes: return "hotFixes";
        case op::hostName: return "hostName";
        case op::domain: return "domain";
        case op::osName: return "osName";
        case op::servicePack: return "servicePack";
        case op::productType: return "productType";
        case op::architecture: return "architecture";
        case op::ipv4Addresses: return "ipv4Addresses";
        case op::ipv6Addresses: return "ipv6Addresses";
        case op::iscsiRunning: return "iscsiRunning";
        case op::mpioInstalled: return "mpioInstalled";
        case op::installIscsi: return "installIscsi";
        case op::installMpio: return "installMpio";
        case op::configureMpio: return "configureMpio";
        case op::drivers: return "drivers";
        case op::ping: return "ping";
        case op::pingFrom: return "pingFrom";
        case op::osVersion: return "osVersion";
        case op::setupSupported: return "setupSupported";
        default: return "";
    }
}

// What a host that was never scripted answers.
const json& defaults() {
    // Only texts have defaults. Other unscripted operations get a JSON null, which their adapters
    // read as success. The object is static because answer() hands out references into it.
    static const json d = {
        {"hostName", "sim-host"},         {"domain", "sim.test"},
        {"osName", "Debian GNU/Linux"},   {"osVersion", "12"},
        {"servicePack", "6.1.0-sim"},     {"productType", "Server"},
        {"architecture", "AMD64"},        {"ipv4Addresses", "192.0.2.10"},
        {"ipv6Addresses", "2001:db8::10"},
    };
    return d;
}

Bstr bstrOf(const json& v) {
    if (v.is_string()) return platform::fromUtf8(v.get<std::string>());
    // Anything but a string, including a missing value or a number, becomes a null Bstr.
    return std::nullopt;
}

// Codes may be written signed or unsigned: -2147467259 and 2147500037 are both 0x80004005 in 32
// bits. Text is parsed with base 0, so a "0x" prefix selects hexadecimal and plain digits are
// decimal.
HRESULT codeOf(const json& v) {
    if (v.is_number_integer()) return static_cast<HRESULT>(v.get<int64_t>());
    if (v.is_string()) return static_cast<HRESULT>(std::stoul(v.get<std::string>(), nullptr, 0));
    throw std::runtime_error("host profile: comError must be a number or a hex text");
}

// Keeps a null argument distinguishable from an empty one in the call log.
std::wstring argText(const Bstr& s) { return s ? *s : L"<null>"; }

class SimHostProvider final : public HostProvider {
public:
    // A section that is not an object is replaced by an empty one, so later lookups by name can
    // rely on an object and the host behaves as unscripted.
    SimHostProvider(json section, std::shared_ptr<SimCallLog> log)
        : section_(section.is_object() ? std::move(section) : json::object()), log_(std::move(log)) {}

    bool hbas(std::unique_ptr<BlockEnumerator>& out, Bstr& error) override { return enumeration(op::hbas, out, error); }
    bool hotFixes(std::unique_ptr<BlockEnumerator>& out, Bstr& error) override {
        return enumeration(op::hotFixes, out, error);
    }
    bool drivers(std::unique_ptr<BlockEnumerator>& out, Bstr& error) override {
        return enumeration(op::drivers, out, error);
    }
    bool adminRights(Bstr& error) override { return flag(op::adminRights, {}, error); }
    void text(DispId id, Bstr& out) override {
        const json& a = answer(id, {});
        // Both a plain string and an object with "text" are accepted; the object form leaves room
        // for scripted errors and successive answers.
        out = a.is_object() ? bstrOf(a.value("text", json())) : bstrOf(a);
    }
    bool iscsiRunning(Bstr& error) override { return flag(op::iscsiRunning, {}, error); }
    bool mpioInstalled(Bstr& error) override { return flag(op::mpioInstalled, {}, error); }
    bool installIscsi(Bstr& error) override { return flag(op::installIscsi, {}, error); }
    bool installMpio(Bstr& error) override { return flag(op::installMpio, {}, error); }
    bool configureMpio(const Bstr& target, int32_t policy, Bstr& error) override {
        return flag(op::configureMpio, {argText(target), std::to_wstring(policy)}, error);
    }
    bool ping(const Bstr& target, Bstr& out) override {
        return reply(op::ping, {argText(target)}, {platform::toUtf8(textOf(target))}, textOf(target), out);
    }
    bool pingFrom(const Bstr& source, const Bstr& target, Bstr& out) override {
        const std::string s = platform::toUtf8(textOf(source)), t = platform::toUtf8(textOf(target));
        // The keys are tried in order: for source "a" and target "b" the profile entry "a b" wins
        // over "b", and "*" is the fallback.
        return reply(op::pingFrom, {argText(source), argText(target)}, {s + " " + t, t}, textOf(target), out);
    }
    bool setupSupported() override {
        Bstr ignored;
        return flag(op::setupSupported, {}, ignored);
    }

private:
    // The scripted answer for this call: {"answers": [...]} gives them in
    // turn (the last repeats); a COM error or exception is raised here.
    const json& answer(DispId id, std::vector<std::wstring> args, const json* scope = nullptr,
                       const std::string& slot = {}) {
        // Logged before the lookup, so a call that ends in a scripted exception is recorded too.
        // The log is optional.
        if (log_) log_->add({id, std::move(args)});
        const std::string key = keyOf(id);
        // With a scope, as for ping tables, the entry is looked up by slot inside that table and
        // the defaults are not consulted.
        const json& root = scope ? *scope : section_;
        const std::string name = scope ? slot : key;
        // Static because the function returns a reference, which must stay valid after the call.
        static const json missing;
        const json* v = &missing;
        if (root.contains(name)) v = &root.at(name);
        else if (!scope && defaults().contains(name)) v = &defaults().at(name);
        if (v->is_object() && v->contains("answers") && (*v)["answers"].is_array() && !(*v)["answers"].empty()) {
            const json& list = (*v)["answers"];
            size_t& n = turns_[key + "/" + name];
            v = &list.at(std::min(n, list.size() - 1));
            ++n;
        }
        // Checked after the turn is chosen, so one step of a sequence can fail while the next
        // succeeds. If both kinds of failure are present, the COM error comes first.
        if (v->is_object() && v->contains("comError"))
            throw ComError(codeOf((*v)["comError"]), platform::fromUtf8(v->value("description", std::string())));
        if (v->is_object() && v->contains("throw")) throw std::runtime_error(v->value("throw", std::string("thrown")));
        return *v;
    }

    bool flag(DispId id, std::vector<std::wstring> args, Bstr& error) {
        const json& a = answer(id, std::move(args));
        if (a.is_boolean()) return a.get<bool>();
        if (a.is_null()) return true;  // unscripted: the operation succeeds
        if (a.is_object()) {
            // An object without "answer" counts as a refusal here, whereas enumeration() takes the
            // same omission as success.
            const bool yes = a.value("answer", false);
            if (a.contains("error")) error = bstrOf(a["error"]);
            return yes;
        }
        throw std::runtime_error(std::string("host profile: ") + keyOf(id) + " must be a flag or an answer object");
    }

    bool reply(DispId id, std::vector<std::wstring> args, std::vector<std::string> keys, const std::wstring& target,
               Bstr& out) {
        // The key is known to exist when operator[] runs, so this lookup adds nothing to the
        // section.
        const json* table = section_.contains(keyOf(id)) ? &section_[keyOf(id)] : nullptr;
        // An object under the operation's name is read as a table of targets, so an answer object
        // meant for any target belongs under "*". A plain flag applies to all targets directly.
        std::string slot = "*";
        if (table && table->is_object())
            for (const std::string& k : keys)
                if (table->contains(k)) {
                    slot = k;
                    break;
                }
        const json& a = table && table->is_object() ? answer(id, std::move(args), table, slot)
                                                    : answer(id, std::move(args));
        // Stays true for a null answer, so an unscripted target replies.
        bool yes = true;
        if (a.is_boolean()) yes = a.get<bool>();
        else if (a.is_object()) yes = a.value("answer", false);
        // "info" is preferred over "error"; with neither, a text in the style of the ping command
        // is made to match the result.
        if (a.is_object() && (a.contains("info") || a.contains("error")))
            out = bstrOf(a.contains("info") ? a["info"] : a["error"]);
        else out = yes ? L"Reply from " + target + L": time<1ms" : L"Request timed out.";
        return yes;
    }

    // Accepts a bare list of string lists, or an object that adds "answer", "error" and "endCode"
    // around "items". Without items the enumerator is empty.
    bool enumeration(DispId id, std::unique_ptr<BlockEnumerator>& out, Bstr& error) {
        const json& a = answer(id, {});
        const json* items = &a;
        bool yes = true;
        // The code given to the enumerator for its end, unless the profile names another.
        HRESULT end = hr::okFalse;
        if (a.is_object()) {
            yes = a.value("answer", true);
            if (a.contains("error")) error = bstrOf(a["error"]);
            if (a.contains("endCode")) end = codeOf(a["endCode"]);
            items = a.contains("items") ? &a["items"] : nullptr;
        }
        std::vector<std::unique_ptr<StringBlock>> blocks;
        if (items && items->is_array())
            for (const json& item : *items) {
                if (!item.is_array()) {
                    blocks.push_back(nullptr);  // a null item
                    continue;
                }
                std::vector<Bstr> strings;
                for (const json& s : item) strings.push_back(bstrOf(s));
                blocks.push_back(std::make_unique<StringBlock>(std::move(strings)));
            }
        // After a scripted refusal out is left as the caller passed it.
        if (yes) out = makeBlockEnumerator(std::move(blocks), end);
        return yes;
    }

    // Not changed after construction, because answer() returns references into it.
    json section_;
    std::shared_ptr<SimCallLog> log_;
    // Turn counters belong to this object, so a new provider starts each sequence again from its
    // first answer.
    std::map<std::string, size_t> turns_;
};

class FailingHostProvider final : public HostProvider {
public:
    explicit FailingHostProvider(std::wstring why) : why_(std::move(why)) {}
    bool hbas(std::unique_ptr<BlockEnumerator>&, Bstr&) override { fail(); }
    bool adminRights(Bstr&) override { fail(); }
    bool hotFixes(std::unique_ptr<BlockEnumerator>&, Bstr&) override { fail(); }
    void text(DispId, Bstr&) override { fail(); }
    bool iscsiRunning(Bstr&) override { fail(); }
    bool mpioInstalled(Bstr&) override { fail(); }
    bool installIscsi(Bstr&) override { fail(); }
    bool installMpio(Bstr&) override { fail(); }
    bool configureMpio(const Bstr&, int32_t, Bstr&) override { fail(); }
    bool drivers(std::unique_ptr<BlockEnumerator>&, Bstr&) override { fail(); }
    bool ping(const Bstr&, Bstr&) override { fail(); }
    bool pingFrom(const Bstr&, const Bstr&, Bstr&) override { fail(); }
    bool setupSupported() override { fail(); }

private:
    // The noreturn mark is what lets the bool methods above end without a return statement.
    [[noreturn]] void fail() const { throw ComError(hr::exception, why_); }
    std::wstring why_;
};

}  // namespace

// The section is copied, so the caller's JSON need not outlive the provider. The log is shared, so
// a caller that keeps its pointer can still read the calls after the provider is gone.
std::unique_ptr<HostProvider> makeSimHostProvider(const json& section, std::shared_ptr<SimCallLog> log) {
    return std::make_unique<SimHostProvider>(section, std::move(log));
}

std::unique_ptr<HostProvider> makeFailingHostProvider(std::wstring why) {
    return std::make_unique<FailingHostProvider>(std::move(why));
}

}  // namespace kto::com
