#include "tools/ktoconfig/output/ArrayJson.h"

#include "model/TarnelArray.h"
#include "model/KeyFingerprint.h"
#include "model/TarnelController.h"
#include "tools/ktoconfig/output/Light.h"
#include "tools/ktoconfig/output/ArrayShape.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

const IktoTarnelController* tarnelOf(const IktoControllerPtr& c) {
    return dynamic_cast<const IktoTarnelController*>(c.get());
}

// Address, netmask and gateway, or null when the controller reported none.
nlohmann::json addressJson(const std::wstring& address, const std::wstring& netmask, const std::wstring& gateway) {
    if (address.empty() && netmask.empty() && gateway.empty()) return nullptr;
    return {{"address", safeText(address)}, {"netmask", safeText(netmask)}, {"gateway", safeText(gateway)}};
}

}  // namespace

std::string adapterOf(const IktoControllerPtr& c) {
    const auto* t = dynamic_cast<const CKTOTarnelController*>(c.get());
    const AdapterEntry* a = t ? t->GetDiscoveryAdapter() : nullptr;
    return a ? a->adapterName : std::string();
}

std::string arrayStateText(int32_t state) {
    switch (state) {
        case CKTOTarnelArray::kStateNoneInitialized: return "uninitialized";
        case CKTOTarnelArray::kStateOneInitialized: return "partly initialized";
        case CKTOTarnelArray::kStateAllInitialized: return "initialized";
        default: return "state " + std::to_string(state);
    }
}

nlohmann::json faultDomainsJson(const IktoFaultDomainConfigDataList& domains) {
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

nlohmann::json controllerJson(const IktoControllerPtr& c) {
    const IktoTarnelController* t = tarnelOf(c);
    nlohmann::json j = {{"serialNumber", safeText(c->getSerialNumber())},
                        {"macAddress", safeText(c->getMacAddress())},
                        {"model", t ? t->getControllerModelNum() : 0u},
                        {"productVersion", c->getProductVersion()},
                        {"version", safeText(c->getVersion())},
                        {"initialized", c->isInitialized()},
                        {"primary", t && t->isPrimaryController()},
                        {"adapter", safeText(adapterOf(c))},
                        {"keyFingerprint", c ? kto::keyFingerprint(c->getPublicKey()) : std::string()},
                        {"faultDomains", t ? faultDomainsJson(t->getFaultDomainConfigurationData())
                                           : nlohmann::json::array()}};
    if (const auto* own = dynamic_cast<const CKTOTarnelController*>(c.get()); own && own->InConflict()) {
        nlohmann::json macs = nlohmann::json::array(), fingerprints = nlohmann::json::array();
        for (const auto& answer : own->GetConflictingAnswers()) {
            macs.push_back(safeText(CKTOTarnelController::MacText(answer.mac)));
            const std::string fingerprint = kto::keyFingerprint(answer.publicKey);
            fingerprints.push_back(fingerprint.empty() ? nlohmann::json(nullptr) : nlohmann::json(fingerprint));
        }
        j["conflict"] = {{"macAddresses", macs}, {"keyFingerprints", fingerprints}};
    }
    if (t) {
        // The canister tells the pair's controllers apart in their ports'
        // controller index; the light, whether a blink request changes it.
        j["canisterId"] = t->getCanisterId();
        const char* light = lightName(t->getBlinkValue());
        j["light"] = light ? nlohmann::json(light) : nlohmann::json(nullptr);
        if (const std::wstring m = t->getMgmtIp4Address(); !m.empty()) j["managementAddress"] = safeText(m);
        if (auto e = addressJson(t->getEth0Ip4Address(), t->getEth0Ip4Netmask(), t->getEth0Ip4Gateway());
            !e.is_null())
            j["eth0"] = std::move(e);
    }
    return j;
}

nlohmann::json arrayJson(const IktoArray& array, const IktoControllerList& controllers) {
    nlohmann::json cj = nlohmann::json::array();
    uint32_t model = 0;
    for (const IktoControllerPtr& c : controllers) {
        if (!c) continue;
        if (const IktoTarnelController* t = tarnelOf(c); t && model == 0) model = t->getControllerModelNum();
        cj.push_back(controllerJson(c));
    }
    nlohmann::json j = {{"serviceTag", safeText(array.getArrayId())},
                        {"productVersion", array.getProductVersion()},
                        {"model", model},
                        {"state", array.getArrayState()},
                        {"stateName", arrayStateText(array.getArrayState())},
                        {"controllers", cj}};
    // Only said of an array that is not whole, so whole ones read as before.
    if (!shapeOf(array).whole()) j["incomplete"] = true;
    return j;
}

}  // namespace kto::cli
