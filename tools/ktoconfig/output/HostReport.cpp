#include "tools/ktoconfig/output/HostReport.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "bestpractices/BestPracticesXML.h"
#include "bestpractices/TextMatch.h"
#include "host/HBAMgr.h"
#include "host/HostAdapter.h"
#include "host/HostPlatform.h"
#include "host/HostTargetPortal.h"
#include "host/IscsiMgr.h"
#include "host/IscsiPortalList.h"
#include "host/component/ComError.h"
#include "host/component/HostProvider.h"
#include "platform/Iscsi.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/HostOutput.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Listing.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

using nlohmann::json;

namespace {

std::string text(const std::wstring& s) { return safeText(s); }
std::string text(const com::Bstr& s) { return safeText(com::textOf(s)); }

// Runs one section; whatever it throws becomes the section's "error", an
// error object as everywhere else (without a code of its own: exit status 1).
void section(json& into, const std::function<void()>& read) {
    try {
        read();
    } catch (const com::ComError& e) {
        into["error"] = errorObject(e.Error(), libraryReason(text(e.ErrorMessage()), e.Error()));
    } catch (const std::exception& e) {
        into["error"] = errorObject(kExitFailed, safeText(std::string(e.what())));
    } catch (int32_t status) {
        into["error"] = hostErrorObject(status, {});
    } catch (...) {
        into["error"] = errorObject(kExitFailed, "unknown failure");
    }
}

std::string messageOf(const json& error) { return error["message"].get<std::string>(); }

// A yes/no query of the provider: the answer, and its reason when it is no.
json flag(com::HostProvider& provider, bool (com::HostProvider::*query)(com::Bstr&)) {
    json j;
    // If the query throws, "answer" is not set and the object holds just the error, which yesNo
    // shows as "unknown" instead of "no".
    section(j, [&] {
        com::Bstr why;
        const bool yes = (provider.*query)(why);
        j["answer"] = yes;
        if (!yes && !com::textOf(why).empty()) j["detail"] = text(why);
    });
    return j;
}

std::string linuxArchitecture(const std::string& name) {
    // The library names the processor as its exports always have; the
    // program speaks as uname does.
    static const std::pair<const char*, const char*> names[] = {
        {"AMD64", "x86_64"}, {"ARM64", "aarch64"}, {"x86", "i686"}, {"ARM", "arm"}};
    // The comparison is exact, and a name outside the table passes through unchanged: "AMD64"
    // becomes "x86_64", "riscv64" stays.
    for (const auto& [library, unameName] : names)
        if (name == library) return unameName;
    return name;
}

// The host's addresses as a list: the provider writes them as one text,
// separated by commas (or spaces).
json addressList(const std::string& addresses) {
    json list = json::array();
    std::string one;
    for (const char c : addresses + ',') {
        if (c == ',' || c == ' ') {
            if (!one.empty()) list.push_back(one);
            one.clear();
        } else {
            one += c;
        }
    }
    return list;
}

// A fact as the table shows it: a list as the provider wrote it.
std::string factText(const json& fact) {
    if (!fact.is_array()) return fact.get<std::string>();
    std::string text;
    for (const json& item : fact) text += (text.empty() ? "" : ", ") + item.get<std::string>();
    return text;
}

json hostFacts(com::HostProvider& provider) {
    json facts = json::object();
    section(facts, [&] {
        struct Field {
            const char* key;
            com::DispId id;
        } fields[] = {{"hostName", com::op::hostName},       {"domain", com::op::domain},
                      {"osName", com::op::osName},           {"osVersion", com::op::osVersion},
                      {"kernel", com::op::servicePack},      {"productType", com::op::productType},
                      {"architecture", com::op::architecture}, {"ipv4Addresses", com::op::ipv4Addresses},
                      {"ipv6Addresses", com::op::ipv6Addresses}};
        for (const Field& f : fields) {
            com::Bstr out;
            provider.text(f.id, out);
            facts[f.key] = text(out);
        }
        facts["architecture"] = linuxArchitecture(facts["architecture"].get<std::string>());
        for (const char* key : {"ipv4Addresses", "ipv6Addresses"}) facts[key] = addressList(facts[key].get<std::string>());
        facts["osFamily"] = text(std::wstring(kHostOsFamily));
    });
    std::wstring name, message;
    CIscsiMgr iscsi;
    const uint32_t status = iscsi.GetInitiatorName(name, message);
    facts["initiatorName"] = text(name);
    if (status != 0) facts["initiatorError"] = hostErrorObject(static_cast<int32_t>(status), message);
    return facts;
}

json iscsiAdapters() {
    json j = {{"adapters", json::array()}};
    section(j, [&] {
        IktoHostAdapterList adapters;
        const int32_t status = CIscsiPortalList().GetHostAdapters(adapters);
        for (const auto& a : adapters) {
            if (!a) continue;
            json adapter = {{"address", text(a->getAddress())},
                            {"description", text(a->getDescription())},
                            {"family", a->getAddrFamily() == 2 ? "IPv4" : "IPv6"}};
            if (const auto port = boundInitiatorPort(a->getPort())) adapter["initiatorPort"] = *port;
            j["adapters"].push_back(std::move(adapter));
        }
        if (status != 0) j["error"] = hostErrorObject(status, {});
    });
    return j;
}

json hbaList() {
    json j = {{"hbas", json::array()}};
    section(j, [&] {
        std::vector<std::shared_ptr<IktoHostHba>> hbas;
        std::wstring message;
        const int32_t status = CHBAMgr().GetHostHBAs(hbas, message);
        for (const auto& h : hbas)
            if (h) j["hbas"].push_back({{"type", text(h->getHBAType())}, {"name", text(h->getName())}, {"description", text(h->getDesc())}});
        if (status != 0) j["error"] = hostErrorObject(status, message);
    });
    return j;
}

json sendTargetPortals() {
    json j = {{"portals", json::array()}};
    section(j, [&] {
        IktoHostTargetPortalList portals;
        std::wstring message;
        const uint32_t status = CIscsiMgr().GetTargetPortals(portals, message);
        for (const auto& p : portals)
            if (p)
                j["portals"].push_back({{"address", text(p->getAddress())},
                                        {"port", p->getSocket()},
                                        {"symbolicName", text(p->getSymbolicName())}});
        if (status != 0) j["error"] = hostErrorObject(static_cast<int32_t>(status), message);
    });
    return j;
}

json sessions() {
    json j = {{"sessions", json::array()}};
    section(j, [&] {
        platform::Iscsi& initiator = platform::iscsiInitiator();
        uint32_t size = 0, count = 0;
        uint32_t status = initiator.getSessionList(size, count, nullptr);
        std::vector<platform::IscsiSessionInfo> list;
        if (status == platform::iscsi::kInsufficientBuffer) {
            list.resize(count);
            size = static_cast<uint32_t>(list.size() * sizeof(platform::IscsiSessionInfo));
            status = initiator.getSessionList(size, count, list.data());
            list.resize(std::min<size_t>(count, list.size()));
        }
        if (status != 0 && status != platform::iscsi::kInsufficientBuffer) {
            j["error"] = hostErrorObject(static_cast<int32_t>(status), iscsiStatusMessage(status));
            return;
        }
        for (const auto& s : list) {
            json connections = json::array();
            for (const auto& c : s.connections)
                connections.push_back({{"initiatorAddress", text(c.initiatorAddress)}, {"targetAddress", text(c.targetAddress)},
                                       {"targetPort", c.targetSocket}});
            j["sessions"].push_back({{"target", text(s.targetName)},
                                     {"connectionCount", connections.size()},
                                     {"connections", connections}});
        }
    });
    return j;
}

// The document's entries for this platform with what the last analysis
// wrote into it; nothing is measured here.
json bestPracticeSummary(const std::string& document) {
    json j = {{"document", safeText(document)}, {"entries", json::array()}};
    if (document.empty()) {
        j["error"] = errorObject(kExitFailed, "no document given (--document FILE)");
        return j;
    }
    section(j, [&] {
        BestPracticesXML xml;
        std::wstring error;
        if (!xml.LoadDocument(platform::fromUtf8(document), error)) {
            j["error"] = errorObject(kExitFailed, "cannot read " + safeText(document) + ": " + text(error));
            return;
        }
        for (auto bp = xml.GetFirstBestPractice(); bp; bp = xml.GetNextBestPractice()) {
            if (!sameIgnoringCase(bp->platform(), kHostOsFamily)) continue;
            j["entries"].push_back({{"caption", text(bp->getCaption())},
                                    {"severity", text(bp->getSeverity())},
                                    {"acceptableValue", text(bp->getAcceptableValue())},
                                    {"lastValue", text(bp->getOriginalValue())},
                                    {"os", text(bp->os())}});
        }
    });
    return j;
}

std::string yesNo(const json& answer) {
    if (answer.contains("error")) return "unknown (" + messageOf(answer["error"]) + ")";
    std::string s = answer.value("answer", false) ? "yes" : "no";
    if (answer.contains("detail")) s += " (" + answer["detail"].get<std::string>() + ")";
    return s;
}

// `whenAbsent`: what a column reads when a row leaves its key out ("" else).
void printSection(std::ostream& out, const std::string& title, const json& j, const char* listKey,
                  const std::vector<Listing::Column>& columns, const std::string& none,
                  const std::map<std::string, std::string>& whenAbsent = {}) {
    out << '\n' << title << ":\n";
    if (j.contains("error")) out << "  cannot be read: " << messageOf(j["error"]) << '\n';
    const json& list = j[listKey];
    if (list.empty()) {
        if (!j.contains("error")) out << "  " << none << '\n';
        return;
    }
    Listing listing(columns);
    for (const json& row : list) {
        std::vector<Listing::Cell> cells;
        for (const Listing::Column& c : columns) {
            const auto absent = whenAbsent.find(c.key);
            cells.push_back(row.contains(c.key) ? Listing::Cell(row[c.key])
                                                : Listing::Cell::absent(absent == whenAbsent.end() ? "" : absent->second));
        }
        listing.add(std::move(cells));
    }
    listing.table().print(out);
}

}  // namespace

json gatherHostReport(const HostReportOptions& options) {
    json report;
    std::unique_ptr<com::HostProvider> provider;
    json facts = json::object();
    // A failure to make the provider lands in facts, which then stands in for the host section
    // below.
    section(facts, [&] { provider = com::makeDefaultHostProvider(); });
    // Without a provider the yes/no keys are left out altogether, and the printer skips their
    // rows. The sections after this block do not use the provider and run either way.
    if (provider) {
        report["host"] = hostFacts(*provider);
        report["administrator"] = flag(*provider, &com::HostProvider::adminRights);
        report["iscsiService"] = flag(*provider, &com::HostProvider::iscsiRunning);
        report["multipath"] = flag(*provider, &com::HostProvider::mpioInstalled);
        json setup;
        // This query gives no reason with its answer, so it does not fit flag() and builds the
        // same "answer" or "error" object itself.
        section(setup, [&] { setup["answer"] = provider->setupSupported(); });
        report["setupSupported"] = setup;
    } else {
        report["host"] = facts;
    }
    report["iscsiAdapters"] = iscsiAdapters();
    report["hbas"] = hbaList();
    report["sendTargetPortals"] = sendTargetPortals();
    report["sessions"] = sessions();
    report["bestPractices"] = bestPracticeSummary(options.document);
    return report;
}

bool hostFactsRead(const json& report) {
    // The host section has an "error" both when no provider could be made and when reading a fact
    // threw; failures in other sections do not count here.
    return report.contains("host") && !report["host"].contains("error");
}

void printHostReport(const json& r, std::ostream& out) {
    const json& h = r["host"];
    if (h.contains("error")) out << "Host facts cannot be read: " << messageOf(h["error"]) << '\n';
    Table facts({"HOST", ""});
    const std::pair<const char*, const char*> rows[] = {
        {"name", "hostName"},         {"domain", "domain"},         {"system", "osName"},
        {"version", "osVersion"},     {"family", "osFamily"},       {"kernel", "kernel"},
        {"product type", "productType"}, {"architecture", "architecture"}, {"IPv4", "ipv4Addresses"},
        {"IPv6", "ipv6Addresses"},    {"initiator", "initiatorName"}};
    for (const auto& [label, key] : rows)
        if (h.contains(key)) facts.add({label, factText(h[key])});
    if (h.contains("initiatorError")) facts.add({"initiator", "cannot be read: " + messageOf(h["initiatorError"])});
    for (const auto& [label, key] : {std::pair{"administrator", "administrator"}, std::pair{"iSCSI service", "iscsiService"},
                                     std::pair{"multipath", "multipath"}, std::pair{"host setup", "setupSupported"}})
        if (r.contains(key)) facts.add({label, yesNo(r[key])});
    facts.print(out);

    printSection(out, "iSCSI adapters", r["iscsiAdapters"], "adapters",
                 {{"ADDRESS", "address"}, {"FAMILY", "family"}, {"INITIATOR PORT", "initiatorPort"}, {"DESCRIPTION", "description"}},
                 "none", {{"initiatorPort", kAnyInitiatorPortText}});
    printSection(out, "Host bus adapters", r["hbas"], "hbas",
                 {{"TYPE", "type"}, {"NAME", "name"}, {"DESCRIPTION", "description"}}, "none");
    printSection(out, "Send-targets portals", r["sendTargetPortals"], "portals",
                 {{"ADDRESS", "address"}, {"PORT", "port"}, {"SYMBOLIC NAME", "symbolicName"}}, "none");
    printSection(out, "iSCSI sessions", r["sessions"], "sessions", {{"TARGET", "target"}, {"CONNECTIONS", "connectionCount"}},
                 "none");
    const json& bp = r["bestPractices"];
    printSection(out, "Best practices" + (bp["document"].get<std::string>().empty() ? std::string() : " in " + bp["document"].get<std::string>()),
                 bp, "entries",
                 {{"CAPTION", "caption"}, {"SEVERITY", "severity"}, {"ACCEPTABLE", "acceptableValue"}, {"LAST VALUE", "lastValue"}},
                 "none for this platform");
}

}  // namespace kto::cli
