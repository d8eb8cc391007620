#include "tools/ktoconfig/arrays/PortalRecord.h"

#include <algorithm>
#include <memory>

#include "model/IktoController.h"
#include "tools/ktoconfig/arrays/KnownControllers.h"
#include "tools/ktoconfig/input/Settings.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli::connect {
namespace {

std::string text(const std::wstring& w) { return safeText(w); }

std::vector<ReportedFaultDomain> domainsOf(const IktoTarnelController& c) {
    std::vector<ReportedFaultDomain> out;
    for (const auto& fd : c.getFaultDomainConfigurationData()) {
        if (!fd) continue;
        ReportedFaultDomain r{fd->getFaultDomainID(), text(fd->getIpv4Address()), text(fd->getIpv4NetMask()), {}};
        for (const auto& p : fd->getPortConfigurationData())
            if (p) r.ports.push_back(ReportedPort{text(p->getIpv4Address()), text(p->getIpv4NetMask())});
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::shared_ptr<IktoTarnelController>> tarnelControllers(const IktoArray& array) {
    std::vector<std::shared_ptr<IktoTarnelController>> out;
    for (const auto& c : array.getControllers())
        if (auto t = std::dynamic_pointer_cast<IktoTarnelController>(c)) out.push_back(std::move(t));
    std::stable_partition(out.begin(), out.end(), [](const auto& c) { return c->isPrimaryController(); });
    return out;
}

}  // namespace

std::vector<ReportedFaultDomain> faultDomainsOf(const IktoArray& array) {
    std::vector<ReportedFaultDomain> out;
    for (const auto& c : tarnelControllers(array))
        for (auto& d : domainsOf(*c)) out.push_back(std::move(d));
    return out;
}

RecordLookup knownRecord(const IktoArray& array, const std::string& storePath) {
    RecordLookup out;
    KnownControllers store(storePath.empty() ? KnownControllers::defaultPath() : storePath);
    if (auto why = store.load(false)) {
        out.error = "the known-controllers store " + store.path() + " cannot be used: " + *why;
        return out;
    }
    PortalRecord record;
    int64_t newest = 0;
    std::string origin;
    for (const auto& c : tarnelControllers(array)) {
        const KnownController* known = store.find(text(c->getSerialNumber()));
        if (!known || !known->portals) continue;
        record.faultDomains.insert(record.faultDomains.end(), known->portals->faultDomains.begin(),
                                   known->portals->faultDomains.end());
        if (known->portals->time >= newest) {
            newest = known->portals->time;
            origin = known->portals->origin;
        }
    }
    if (origin.empty()) return out;
    record.source = "known";
    record.description = (origin == "configure" ? "the addresses this host sent at configure, "
                                                : "the portals accepted with --accept-new, ") +
                         KnownControllers::timeText(newest) + " (" + store.path() + ")";
    out.record = std::move(record);
    return out;
}

PortalRecord settingsRecord(const ArraySettings& settings, const std::string& file) {
    PortalRecord record;
    record.source = "settings";
    record.description = "the settings file " + file;
    for (const ControllerSettings& c : settings.controllers)
        for (const FaultDomainSettings& fd : c.faultDomains) {
            ReportedFaultDomain r{fd.id, fd.address.ip.value_or(""), fd.address.netmask.value_or(""), {}};
            for (const PortSettings& p : fd.ports)
                r.ports.push_back({p.address.ip.value_or(""), p.address.netmask.value_or(fd.address.netmask.value_or(""))});
            record.faultDomains.push_back(std::move(r));
        }
    return record;
}

PortalDifference comparePortals(const std::vector<PortalRef>& announced, const std::vector<PortalRef>& recorded) {
    PortalDifference d;
    auto among = [](const PortalRef& p, const std::vector<PortalRef>& list) {
        return std::any_of(list.begin(), list.end(), [&](const PortalRef& q) { return samePortal(p, q); });
    };
    for (const PortalRef& p : announced)
        if (!among(p, recorded)) d.unrecorded.push_back(p);
    for (const PortalRef& p : recorded)
        if (!among(p, announced)) d.unannounced.push_back(p);
    return d;
}

std::string portalList(const std::vector<PortalRef>& portals) {
    std::string out;
    for (const PortalRef& p : portals) out += (out.empty() ? "" : ", ") + p.address + ":" + std::to_string(p.port);
    return out.empty() ? "none" : out;
}

PortalCheck checkPortals(const IktoArray& array, const std::string& settingsFile, bool acceptNew,
                         const std::string& storePath) {
    PortalCheck out;
    const std::string tag = text(array.getArrayId());
    const std::vector<ReportedFaultDomain> announced = faultDomainsOf(array);
    std::optional<PortalRecord> record;
    if (!settingsFile.empty()) {
        try {
            const ArraySettings settings = loadSettingsFile(settingsFile);
            if (settings.array && *settings.array != tag) {
                printError(settingsFile + " is for array " + safeText(*settings.array) + ", not " + tag);
                out.exitStatus = kExitUsage;
                return out;
            }
            record = settingsRecord(settings, settingsFile);
        } catch (const SettingsError& e) {
            printError(e.what());
            out.exitStatus = kExitUsage;
            return out;
        }
    } else {
        RecordLookup found = knownRecord(array, storePath);
        if (found.error) {
            printError(safeText(*found.error) + "; nothing was changed");
            out.exitStatus = kExitFailed;
            return out;
        }
        record = std::move(found.record);
    }
    if (!record) {
        if (!acceptNew) {
            printError("no record of this host names the portals of array " + tag + " (it was not configured from here); "
                       "give the settings file it was configured with (--settings FILE), or take the portals it "
                       "announces (" + portalList(discoveryPortals(announced)) + ") with --accept-new; nothing was changed");
            out.exitStatus = kExitFailed;
            return out;
        }
        record = PortalRecord{"accept-new", "the portals array " + tag + " announces, accepted with --accept-new", announced};
        out.acceptedNew = true;
    }
    const PortalDifference d = comparePortals(discoveryPortals(announced), record->portals());
    if (d.refused()) {
        printError("array " + tag + " announces portals that " + record->description + " does not name: " +
                   portalList(d.unrecorded) + (d.unannounced.empty() ? "" : "; named but not announced: " +
                                                                             portalList(d.unannounced)) +
                   "; nothing was changed");
        out.exitStatus = kExitFailed;
        return out;
    }
    out.record = std::move(record);
    return out;
}

std::vector<ControllerPortals> portalsHeld(const IktoArray& array, const std::string& origin) {
    const int64_t now = KnownControllers::now();
    std::string management;
    for (const auto& c : tarnelControllers(array))
        if (management.empty()) management = text(c->getMgmtIp4Address());
    std::vector<ControllerPortals> out;
    for (const auto& c : tarnelControllers(array))
        out.push_back({text(c->getSerialNumber()),
                       KnownPortals{origin, now, management, text(c->getEth0Ip4Address()), domainsOf(*c)}});
    return out;
}

std::optional<std::string> rememberPortals(const std::vector<ControllerPortals>& held, const std::string& storePath) {
    KnownControllers store(storePath.empty() ? KnownControllers::defaultPath() : storePath);
    if (auto why = store.load(true)) return store.path() + ": " + *why;
    for (const ControllerPortals& h : held) {
        // Every array command records its controllers first; one missing
        // here was forgotten meanwhile and is left so.
        if (KnownController* known = store.find(h.serial)) known->portals = h.portals;
    }
    if (auto why = store.save()) return store.path() + ": " + *why;
    return std::nullopt;
}

}  // namespace kto::cli::connect
