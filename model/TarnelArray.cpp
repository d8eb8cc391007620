#include "model/TarnelArray.h"

#include "errors/ConfigErrors.h"
#include "model/MergedFaultDomain.h"
#include "model/OperationCall.h"
#include "model/Validation.h"
#include "trace/ArvTrace.h"

namespace {

// Null for an empty pointer as well as for another kind of controller. The result is borrowed: it
// is valid only while a shared pointer keeps the controller alive.
CKTOTarnelController* tarnel(const IktoControllerPtr& controller) {
    return dynamic_cast<CKTOTarnelController*>(controller.get());
}

// 2: hardware serial number, 1: controller index, 0: neither.
int identityKind(const CKTOTarnelController& c) {
    // The serial number takes precedence: a controller with both a serial number and index 1 is of
    // kind 2.
    if (!c.getHardwareSn().empty()) return 2;
    if (c.getControllerIndex() != CKTOTarnelController::kNoControllerIndex) return 1;
    return 0;
}

}  // namespace

int32_t CKTOTarnelArray::getProductFamily() const {
    return controllers_.empty() ? 0 : controllers_.front()->getProductFamily();
}

int32_t CKTOTarnelArray::getProductVersion() const {
    return controllers_.empty() ? 0 : static_cast<int32_t>(controllers_.front()->getProductVersion());
}

IktoControllerPtr CKTOTarnelArray::getController(uint32_t index) const {
    // An index past the end gives a null pointer, so callers must test the result.
    return index < controllers_.size() ? controllers_[index] : IktoControllerPtr();
}

std::wstring CKTOTarnelArray::getHostMac() const {
    for (const auto& controller : controllers_) {
        const CKTOTarnelController* c = tarnel(controller);
        if (c && c->isPrimaryController()) return c->getMacAddress();
    }
    return std::wstring();
}

void CKTOTarnelArray::updateArrayState() {
    // An empty array keeps the state values it had, which are 0 in a new object.
    if (controllers_.empty()) return;
    const IktoController& a = *controllers_[0];
    if (controllers_.size() == 1) {
        arrayState_ = a.isInitialized() ? kStateAllInitialized : kStateNoneInitialized;
        ipConfigured_ = a.isIpConfigured() ? kIpConfigured : kIpNotConfigured;
        return;
    }
    const IktoController& b = *controllers_[1];
    // Differing answers mean exactly one of the two is initialized. When they agree, a alone can
    // decide between all and none; the IP state below is worked out the same way.
    if (a.isInitialized() != b.isInitialized()) arrayState_ = kStateOneInitialized;
    else arrayState_ = a.isInitialized() ? kStateAllInitialized : kStateNoneInitialized;
    if (a.isIpConfigured() != b.isIpConfigured()) ipConfigured_ = kIpOneConfigured;
    else ipConfigured_ = a.isIpConfigured() ? kIpConfigured : kIpNotConfigured;
}

void CKTOTarnelArray::addDiscoveredController(const IktoControllerPtr& controller) {
    const CKTOTarnelController* added = tarnel(controller);
    if (!added) return;
    if (controllers_.empty()) {
        // The first controller to answer gives the array its id, and its name if it is already
        // initialized. Later ones change neither, even when they are inserted ahead of it.
        arrayId_ = added->getServiceTag();
        if (added->isInitialized()) arrayName_ = added->getZelName();
        controllers_.push_back(controller);
        updateArrayState();
        return;
    }
    const std::wstring serial = added->getSerialNumber();
    const std::wstring hardwareSn = added->getHardwareSn();
    size_t insertAt = controllers_.size();
    bool chosen = false;
    for (size_t i = 0; i < controllers_.size(); ++i) {
        const CKTOTarnelController* present = tarnel(controllers_[i]);
        // The scan goes on after an insert position is found, because a later entry may still
        // carry the same serial number, and then the newcomer must replace that entry or be
        // dropped, not be inserted.
        if (present->getSerialNumber() == serial) {
            // Of two answers from one controller, the one with the lower last
            // MAC byte stays (the earlier one on a tie).
            if (present->GetMacAddressBytes()[5] <= added->GetMacAddressBytes()[5]) return;
            controllers_[i] = controller;
            updateArrayState();
            return;
        }
        // Only the first entry with a greater hardware serial number sets the position, which
        // keeps ascending order. With "B" and "D" present, "C" is not below "B" but is below "D",
        // so insertAt becomes 1; "E" finds none and goes to the end.
        if (!chosen && hardwareSn < present->getHardwareSn()) {
            insertAt = i;
            chosen = true;
        }
    }
    controllers_.insert(controllers_.begin() + static_cast<std::ptrdiff_t>(insertAt), controller);
    updateArrayState();
}

bool CKTOTarnelArray::addController(const IktoControllerPtr& controller) {
    constexpr const char* fn = "CKTOTarnelArray::addController";
    if (!controller) {
        KTO_TRACE(1, fn, L"NULL controller object");
        return false;
    }
    if (controllers_.size() >= 2) {
        KTO_TRACE(1, fn, L"Invalid attempt to add more than two tarnel controllers");
        return false;
    }
    const uint32_t version = controller->getProductVersion();
    if (version != 11 && version != 9) {
        KTO_TRACE(1, fn, L"Attempt to add invalid type controller %d", static_cast<int>(version));
        return false;
    }
    const CKTOTarnelController* added = tarnel(controller);
    // Another implementation of the interface can report an accepted version and still fail the
    // cast; it is refused here without a trace.
    if (!added) return false;
    std::wstring message;
    if (added->Validate(message) != 0) {
        KTO_TRACE(1, fn, L"Controller validation failed: %s", message.c_str());
        return false;
    }
    // At most one controller is present at this point, so comparing with the front entry covers
    // the whole array.
    if (!controllers_.empty()) {
        const CKTOTarnelController* first = tarnel(controllers_.front());
        if (identityKind(*first) != identityKind(*added)) {
            KTO_TRACE(1, fn, L"Attempt to add controllers with incompatible id fields");
            return false;
        }
        if (first->getServiceTag() != added->getServiceTag()) {
            KTO_TRACE(1, fn, L"Attempt to add controllers with different ServiceTag fields");
            return false;
        }
        if (first->getHardwareSn() == added->getHardwareSn()) {
            KTO_TRACE(1, fn, L"Attempt to add controller with duplicate HW fields %s", added->getHardwareSn().c_str());
            return false;
        }
    }
    controllers_.push_back(controller);
    return true;
}

int32_t CKTOTarnelArray::Validate(std::wstring& message) const {
    constexpr const char* fn = "CKTOTarnelArray::Validate";
    message.clear();
    // Anything but a pair passes with 0 and an empty message, so a single controller's own rules
    // are not applied here.
    if (controllers_.size() != 2) return 0;
    KTO_TRACE(2, fn, L"Validating Array input for dual controllers.");
    const CKTOTarnelController* a = tarnel(controllers_[0]);
    const CKTOTarnelController* b = tarnel(controllers_[1]);
    if (!a || !b) return 0;

    struct PairRule {
        int32_t code;
        std::wstring first, second;
        bool mustMatch;  // else: must differ
    };
    const PairRule rules[] = {
        {KTO_ERR_MGMT_MISMATCH, a->getMgmtIp4Address(), b->getMgmtIp4Address(), true},
        {KTO_ERR_CTRL_IP_IDENTICAL, a->getEth0Ip4Address(), b->getEth0Ip4Address(), false},
        {KTO_ERR_NETMASK_MISMATCH, a->getEth0Ip4Netmask(), b->getEth0Ip4Netmask(), true},
        {KTO_ERR_GATEWAY_MISMATCH, a->getEth0Ip4Gateway(), b->getEth0Ip4Gateway(), true},
    };
    // The first broken rule decides the code, so the order of the table is the order of reporting.
    // Two equal Eth0 addresses compare as true against mustMatch false and return
    // KTO_ERR_CTRL_IP_IDENTICAL; two equal netmasks compare as true against true and pass.
    for (const PairRule& rule : rules) {
        if (kto::equalNoCase(rule.first, rule.second) == rule.mustMatch) continue;
        message = FormatText(configErrorText(rule.code).c_str(), rule.first.c_str(), rule.second.c_str());
        KTO_TRACE(1, fn, L"%s", message.c_str());
        return rule.code;
    }
    // Both controllers' Eth0 settings go into the one setup request (one
    // pair in the peer fields), so both are held to the controller rules
    // before the hand-over; otherwise a bad partner address would be left
    // out of the request while success is reported.
    for (const CKTOTarnelController* c : {a, b}) {
        if (int32_t code = c->ValidateForArray(message); code != 0) return code;
    }
    return 0;
}

CKTOTarnelController* CKTOTarnelArray::primaryOfPair(CKTOTarnelController** secondary) const {
    if (controllers_.size() != 2) return nullptr;
    CKTOTarnelController* p = tarnel(controllers_[0]);
    CKTOTarnelController* s = tarnel(controllers_[1]);
    if (!p || !s) return nullptr;
    // Only the first controller is asked. If it does not claim to be primary, the second is taken
    // as primary without being asked.
    if (!p->isPrimaryController()) std::swap(p, s);
    if (secondary) *secondary = s;
    return p;
}

// Fills the primary's peer fields so that this one object describes both controllers. Does nothing
// unless primaryOfPair finds a pair. The secondary is only read.
void CKTOTarnelArray::propagatePeerData() {
    CKTOTarnelController* s = nullptr;
    CKTOTarnelController* p = primaryOfPair(&s);
    if (!p) return;
    // With canister id 1 the primary keeps its own settings and the partner's go into the peer
    // fields. With another id the roles are exchanged: a primary holding address A and a partner
    // holding B end as own B, peer A.
    if (p->getCanisterId() == 1) {
        p->SetPeerEth0Ip4(s->getEth0Ip4Address(), s->getEth0Ip4Gateway(), s->getEth0Ip4Netmask());
        p->AddPeerFaultDomains(s->getFaultDomainConfigurationData());
        return;
    }
    // The primary's settings must reach the peer fields before the setters below overwrite them;
    // in the reverse order the partner's address would land in both places and the primary's would
    // be lost.
    p->SetPeerEth0Ip4(p->getEth0Ip4Address(), p->getEth0Ip4Gateway(), p->getEth0Ip4Netmask());
    p->AddPeerFaultDomains(p->getFaultDomainConfigurationData());
    p->setEth0Ip4Address(s->getEth0Ip4Address());
    p->setEth0Ip4Gateway(s->getEth0Ip4Gateway());
    p->setEth0Ip4Netmask(s->getEth0Ip4Netmask());
    p->SetFaultDomains(s->getFaultDomainConfigurationData());
}

ApiResult CKTOTarnelArray::initialize() { return initializeWith(false, {}); }

ApiResult CKTOTarnelArray::initializeKnown(const kto::SetupStatusListener& onStatus) {
    return initializeWith(true, onStatus);
}

ApiResult CKTOTarnelArray::initializeWith(bool known, const kto::SetupStatusListener& onStatus) {
    constexpr const char* fn = "CKTOTarnelArray::initialize";
    constexpr const wchar_t* exceptionLine = L"Exception occurred while initializing the array.";
    CKTOTarnelController* primary = nullptr;
    CKTOTarnelController::PeerState before;
    try {
        std::wstring message;
        if (int32_t code = Validate(message); code != 0) {
            KTO_TRACE(1, fn, L"Invalid configuration request: %s.", message.c_str());
            return ApiResult(code, message);
        }
        primary = primaryOfPair(nullptr);
        if (primary) before = primary->SavePeerState();
        propagatePeerData();
    } catch (...) {
        KTO_TRACE(1, fn, L"%s", exceptionLine);
        if (primary) primary->RestorePeerState(before);
        return ApiResult(KTO_ERR_UNKNOWN_EXCEPTION, configErrorText(KTO_ERR_UNKNOWN_EXCEPTION));
    }
    ApiResult result =
        kto::callManager(fn, exceptionLine, [this, known, &onStatus](kto::ControllerOperations& m, std::wstring& message) {
            return known ? m.InitializeKnownTarnelArray(shared_from_this(), message, onStatus)
                         : m.InitializeTarnelArray(shared_from_this(), message);
        });
    // The hand-over is derived from the user's settings: after a failure the
    // primary gets them back, so a retry hands over the same again instead
    // of swapping twice or appending the partner's fault domains once more.
    if (result.resultCode != 0 && primary) primary->RestorePeerState(before);
    return result;
}

ApiResult CKTOTarnelArray::getInitializeStatus(std::shared_ptr<IktoConfigurationStatusResponse>& response) {
    constexpr const char* fn = "CKTOTarnelArray::getInitializeStatus";
    try {
        ApiResult result;
        for (int32_t i = 0; i < getControllerCount(); ++i) {
            IktoControllerPtr controller = getController(static_cast<uint32_t>(i));
            const CKTOTarnelController* c = tarnel(controller);
            // Only a primary is asked for its status; a secondary is just traced. Without a
            // primary, response stays as the caller passed it.
            if (c && c->isPrimaryController()) result = controller->getInitializeStatus(response);
            else KTO_TRACE(2, fn, L"Ignoring secondary controller %s status", controller->getSerialNumber().c_str());
        }
        return result;
    } catch (...) {
        KTO_TRACE(1, fn, L"Exception occurred while fetching the array initialization status.");
        return ApiResult(KTO_ERR_UNKNOWN_EXCEPTION, configErrorText(KTO_ERR_UNKNOWN_EXCEPTION));
    }
}

IktoFaultDomainConfigDataList CKTOTarnelArray::getFaultDomainConfigurationData() {
    constexpr const char* fn = "CKTOTarnelArray::getFaultDomainConfigurationData";
    // The first non-empty result is kept, so it reflects the controllers present when it was
    // built. An empty result is not kept and is worked out again on the next call.
    if (!faultDomainCache_.empty()) return faultDomainCache_;
    try {
        if (controllers_.size() == 1) {
            faultDomainCache_ = tarnel(controllers_[0])->getFaultDomainConfigurationData();
        } else if (controllers_.size() == 2) {
            // Each merged record stands for the first controller's own record
            // with the partner's matching ports shown after its own.
            const IktoFaultDomainConfigDataList second = tarnel(controllers_[1])->getFaultDomainConfigurationData();
            IktoFaultDomainConfigDataList merged;
            // The first controller's domains decide which records exist. If it has ids 1 and 2 and
            // the partner has 2 and 3, the result is 1 without partner ports and 2 with the
            // partner's ports; the partner's 3 does not appear.
            for (const auto& own : tarnel(controllers_[0])->getFaultDomainConfigurationData()) {
                if (!own) continue;
                IktoPortConfigDataList partnerPorts;
                for (const auto& q : second) {
                    if (!q || q->getFaultDomainID() != own->getFaultDomainID()) continue;
                    for (const auto& port : q->getPortConfigurationData())
                        if (port) partnerPorts.push_back(port);
                }
                merged.push_back(std::make_shared<CktoMergedFaultDomainConfigData>(own, std::move(partnerPorts)));
            }
            // The list is moved in only once it is complete, so an exception during the merge
            // leaves the cache empty and the next call starts afresh.
            faultDomainCache_ = std::move(merged);
        } else {
            KTO_TRACE(1, fn, L"Invalid controller count (%d) found for array %s: ", getControllerCount(),
                      arrayId_.c_str());
        }
    } catch (...) {
        KTO_TRACE(1, fn, L"Exception occurred while fetching the FaultDomains.");
    }
    return faultDomainCache_;
}
