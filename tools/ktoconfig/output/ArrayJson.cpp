#include "tools/ktoconfig/output/ArrayJson.h"

#include <utility>
#include <vector>

#include "model/TarnelArray.h"
#include "model/KeyFingerprint.h"
#include "model/TarnelController.h"
#include "tools/ktoconfig/output/Light.h"
#include "tools/ktoconfig/output/ArrayShape.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

const IktoTarnelController* tarnelOf(const IktoControllerPtr& c) {
    // Gives null for a controller of another type as well as for an empty pointer, so callers test
    // the result before using it. The pointer is borrowed and valid only while the controller
    // lives.
    return dynamic_cast<const IktoTarnelController*>(c.get());
}

// Address, netmask and gateway, or null when the controller reported none.
nlohmann::json addressJson(const std::wstring& address, const std::wstring& netmask, const std::wstring& gateway) {
    // One reported part is enough to produce the object; the parts that are missing then appear as
    // empty text.
    if (address.empty() && netmask.empty() && gateway.empty()) return nullptr;
    return {{"address", safeText(address)}, {"netmask", safeText(netmask)}, {"gateway", safeText(gateway)}};
}

}  // namespace

std::string adapterOf(const IktoControllerPtr& c) {
    // The adapter is read through the concrete class, not the interface tarnelOf casts to. A
    // failed cast and a controller without a recorded adapter both give an empty name.
    const auto* t = dynamic_cast<const CKTOTarnelController*>(c.get());
    const AdapterEntry* a = t ? t->GetDiscoveryAdapter() : nullptr;
    return a ? a->adapterName : std::string();
}

std::string arrayStateText(int32_t state) {
    switch (state) {
        case CKTOTarnelArray::kStateNoneInitialized: return "uninitialized";
        case CKTOTarnelArray::kStateOneInitialized: return "partly initialized";
        case CKTOTarnelArray::kStateAllInitialized: return "initialized";
        // A value outside the three known states keeps its number, so 7 reads "state 7" and is not
        // lost.
        default: return "state " + std::to_string(state);
    }
}

nlohmann::json faultDomainsJson(const IktoFaultDomainConfigDataList& domains) {
    // An explicit array, so that a controller without fault domains shows [] and not null. Empty
    // pointers among domains and ports are left out without a placeholder.
    nlohmann::json out = nlohmann::json::array();
    for (const IktoFaultDomainConfigDataPtr& fd : domains) {
        if (!fd) continue;
        nlohmann::json ports = nlohmann::json::array();
        for (const IktoPortConfigDataPtr& p : fd->getPortConfigurationData()) {
            if (!p) continue;
            ports.push_back({{"slot", p->getSlotNumber()},
                             {"port", p->getSlotPortNumber()},
                             {"controllerIndex", p->getControllerIndex()},
                             {"address", safeText(p->getIpv4Address())},
                             {"netmask", safeText(p->getIpv4NetMask())},
                             {"gateway", safeText(p->getIpv4Gateway())},
                             {"configured", p->getConfigured()},
                             {"status", p->getStatus()}});
        }
        out.push_back({{"id", fd->getFaultDomainID()},
                       {"address", safeText(fd->getIpv4Address())},
                       {"netmask", safeText(fd->getIpv4NetMask())},
                       {"gateway", safeText(fd->getIpv4Gateway())},
                       {"transportType", fd->getTransportType()},
                       {"ports", ports}});
    }
    return out;
}

namespace {

using Cell = Listing::Cell;

Cell optional(nlohmann::json value) { return value.is_null() ? Cell::absent() : Cell(std::move(value)); }

// One controller's cells, in the order of the nested columns below.
std::vector<Cell> controllerCells(const IktoControllerPtr& c) {
    const IktoTarnelController* t = tarnelOf(c);
    const std::string serial = safeText(c->getSerialNumber());
    nlohmann::json conflict = nullptr;
    if (const auto* own = dynamic_cast<const CKTOTarnelController*>(c.get()); own && own->InConflict()) {
        nlohmann::json macs = nlohmann::json::array(), fingerprints = nlohmann::json::array();
        for (const auto& answer : own->GetConflictingAnswers()) {
            macs.push_back(safeText(CKTOTarnelController::MacText(answer.mac)));
            const std::string fingerprint = kto::keyFingerprint(answer.publicKey);
            fingerprints.push_back(fingerprint.empty() ? nlohmann::json(nullptr) : nlohmann::json(fingerprint));
        }
        conflict = {{"macAddresses", macs}, {"keyFingerprints", fingerprints}};
    }
    const std::string fingerprint = kto::keyFingerprint(c->getPublicKey());
    // The canister tells the pair's controllers apart in their ports'
    // controller index; the light, whether a blink request changes it.
    Cell canister = Cell::absent(), light = Cell::absent(), management = Cell::absent(), eth0 = Cell::absent();
    if (t) {
        canister = t->getCanisterId();
        const char* name = lightName(t->getBlinkValue());
        light = name ? nlohmann::json(name) : nlohmann::json(nullptr);
        if (const std::wstring m = t->getMgmtIp4Address(); !m.empty()) management = safeText(m);
        eth0 = optional(addressJson(t->getEth0Ip4Address(), t->getEth0Ip4Netmask(), t->getEth0Ip4Gateway()));
    }
    return {Cell::shown(serial, conflict.is_null() ? serial : serial + " (conflict)"),
            safeText(c->getMacAddress()),
            safeText(adapterOf(c)),
            Cell::textOr(fingerprint),
            t ? t->getControllerModelNum() : 0u,
            c->getProductVersion(),
            safeText(c->getVersion()),
            c->isInitialized(),
            t && t->isPrimaryController(),
            t ? faultDomainsJson(t->getFaultDomainConfigurationData()) : nlohmann::json::array(),
            optional(std::move(conflict)),
            std::move(canister),
            std::move(light),
            std::move(management),
            std::move(eth0)};
}

}  // namespace

Listing arrayListing() {
    // One line per controller, its serial number beside its MAC address (the
    // names blink and disks take), the array's columns on the first.
    return Listing({{"SERVICE TAG", "serviceTag"},
                    {"MODEL", "model"},
                    {"PRODUCT VERSION", "productVersion"},
                    {"STATE", "stateName"},
                    {"", "state"},
                    {"", "incomplete"},
                    {"", "partial"}},
                   {"controllers",
                    {{"CONTROLLER", "serialNumber"},
                     {"MAC ADDRESS", "macAddress"},
                     {"ADAPTER", "adapter"},
                     {"KEY", "keyFingerprint"},
                     {"", "model"},
                     {"", "productVersion"},
                     {"", "version"},
                     {"", "initialized"},
                     {"", "primary"},
                     {"", "faultDomains"},
                     {"", "conflict"},
                     {"", "canisterId"},
                     {"", "light"},
                     {"", "managementAddress"},
                     {"", "eth0"}}});
}

void addArray(Listing& arrays, const IktoArray& array, const IktoControllerList& controllers, bool partial) {
    Listing list = arrays.inner();
    uint32_t model = 0;
    for (const IktoControllerPtr& c : controllers) {
        if (!c) continue;
        if (const IktoTarnelController* t = tarnelOf(c); t && model == 0) model = t->getControllerModelNum();
        list.add(controllerCells(c));
    }
    const std::string state = arrayStateText(array.getArrayState());
    // Said only of an array that is not whole, and of a discovery that ended
    // early, so the others read as before.
    const bool whole = shapeOf(array).whole();
    arrays.add({safeText(array.getArrayId()), model, array.getProductVersion(),
                Cell::shown(state, whole ? state : state + " (incomplete)"), array.getArrayState(),
                whole ? Cell::absent() : Cell(true), partial ? Cell(true) : Cell::absent()},
               std::move(list));
}

nlohmann::json arrayJson(const IktoArray& array, const IktoControllerList& controllers, bool partial) {
    Listing one = arrayListing();
    addArray(one, array, controllers, partial);
    return one.json().at(0);
}

}  // namespace kto::cli
