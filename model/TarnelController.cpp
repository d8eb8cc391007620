#include "model/TarnelController.h"

#include <algorithm>

#include "errors/ConfigErrors.h"
#include "model/KeyFingerprint.h"
#include "model/OperationCall.h"
#include "model/Validation.h"
#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace {

bool isValid(const ARV_IP_ADDRESS_s& record) { return CArvIpAddress(record).valid(); }

std::wstring addressText(const ARV_IP_ADDRESS_s& record) {
    wchar_t text[kIpTextChars];
    // Terminated up front, so the result is an empty string if the conversion writes nothing.
    text[0] = L'\0';
    ipAddrToString(&record, text);
    return text;
}

// A discovered address: the record and its standard text when it holds a
// valid address, an empty pair otherwise.
void takeDiscovered(kto::AddressPair& pair, const ARV_IP_ADDRESS_s& record) {
    if (isValid(record)) {
        pair.record = record;
        pair.text = addressText(record);
    } else {
        // Clearing both halves keeps an address from an earlier discovery from surviving an answer
        // that no longer has one.
        pair = kto::AddressPair{};
    }
}

// Overwrites the characters before the text lets them go, so a password does
// not linger in freed memory.
void wipe(std::wstring& text) {
    std::fill(text.begin(), text.end(), L'\0');
    text.clear();
}

}  // namespace

CKTOTarnelController::~CKTOTarnelController() { wipe(password_); }

void CKTOTarnelController::setAddress(kto::AddressPair& pair, const std::wstring& text) {
    // The text is kept as given, even if it is not an address; nothing is rejected at this point.
    pair.text = text;
    ipv4StringToAddr(text, &pair.record);
}

void CKTOTarnelController::setEth0Ip4Gateway(const std::wstring& text) {
    // An empty gateway is shown as kNoGateway, while the record below is converted from the
    // caller's text and not from that substitute.
    eth0Gateway_.text = text.empty() ? std::wstring(kNoGateway) : text;
    ipv4StringToAddr(text, &eth0Gateway_.record);
}

void CKTOTarnelController::setEth0Ip6AddrPrefix(uint16_t prefix) {
    // A value that does not fit one byte is ignored and the old one stays: after 64, a call with
    // 300 leaves 64.
    if (prefix < 256) eth0Ip6Prefix_ = prefix;
}

void CKTOTarnelController::setControllerIndex(uint16_t index) {
    // Other values are ignored without notice, so the index keeps its previous value.
    if (index == 0 || index == 1) controllerIndex_ = index;
}

void CKTOTarnelController::setPassword(const std::wstring& text) {
    // Wiped before the assignment, which may free the old buffer with the old characters still in
    // it. For this reason text must not refer to password_ itself.
    wipe(password_);
    password_ = text;
}

void CKTOTarnelController::addFaultDomain(const IktoFaultDomainConfigDataPtr& faultDomain) {
    // Shares the caller's record instead of copying it, so later changes to that record show here
    // too. AddPeerFaultDomains makes new records.
    if (faultDomain) faultDomains_.push_back(faultDomain);
}

uint32_t CKTOTarnelController::getTransportType() {
    for (const auto& faultDomain : faultDomains_) {
        // The first fault domain that is not embedded decides. If there is none, the value stored
        // earlier is returned unchanged.
        if (faultDomain && !faultDomain->getEmbedded()) {
            transportType_ = static_cast<uint32_t>(faultDomain->getTransportType());
            break;
        }
    }
    return transportType_;
}

std::wstring CKTOTarnelController::MacText(const kto::link::MacAddress& mac) {
    return kto::wformat(L"%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void CKTOTarnelController::SetMacAddress(const kto::link::MacAddress& mac) {
    mac_ = mac;
    macText_ = MacText(mac);
}

void CKTOTarnelController::SetDiscoveryAdapter(const AdapterEntry& adapter) {
    // The first adapter stays; later calls have no effect.
    if (!discoveryAdapter_) discoveryAdapter_ = std::make_unique<AdapterEntry>(adapter);
}

void CKTOTarnelController::AddConflictingAnswer(const ConflictingAnswer& answer) {
    if (std::find(conflict_.begin(), conflict_.end(), answer) != conflict_.end()) return;
    conflict_.push_back(answer);
    std::sort(conflict_.begin(), conflict_.end(), [](const ConflictingAnswer& a, const ConflictingAnswer& b) {
        return a.mac != b.mac ? a.mac < b.mac : a.publicKey < b.publicKey;
    });
}

std::wstring CKTOTarnelController::ConflictText() const {
    return FormatText(configErrorText(KTO_ERR_CONTROLLER_CONFLICT).c_str(), serialNumber_.c_str(),
                      ConflictAnswersText().c_str());
}

std::wstring CKTOTarnelController::ConflictAnswersText() const {
    std::wstring answers;
    for (size_t i = 0; i < conflict_.size(); ++i) {
        if (i > 0) answers += i + 1 == conflict_.size() ? L" and " : L", ";
        answers += MacText(conflict_[i].mac);
        const std::string fingerprint = kto::keyFingerprint(conflict_[i].publicKey);
        answers += L" (";
        answers += fingerprint.empty() ? std::wstring(L"no readable key") : std::wstring(fingerprint.begin(), fingerprint.end());
        answers += L")";
    }
    return answers;
}

void CKTOTarnelController::SetPublicKey(const std::wstring& key, uint32_t length) {
    publicKey_ = key;
    publicKeyLength_ = length;
}

void CKTOTarnelController::rebuildEth0Ip6Text() {
    eth0Ip6_.text.clear();
    if (!isValid(eth0Ip6_.record)) return;
    // A prefix of 64 adds "\64" to the address, and 0 adds nothing. Record and prefix must both be
    // set before this runs.
    eth0Ip6_.text = addressText(eth0Ip6_.record);
    // A backslash, not a slash: the client splits the prefix off at it.
    if (eth0Ip6Prefix_ != 0) eth0Ip6_.text += kto::wformat(L"\\%d", eth0Ip6Prefix_);
}

void CKTOTarnelController::SetDiscoveredFacts(const kto::ControllerFacts& f) {
    SetMacAddress(f.macAddress);
    initialized_ = f.initialized;
    ipConfigured_ = f.ipConfigured;
    serialNumber_ = f.serialNumber;
    raidLevel_ = f.raidLevel;
    ethernetDev_ = f.ethernetDev;
    version_ = kto::wformat(L"%d.%d.%d", f.versionMajor, f.versionMinor, f.versionRevision);
    serviceTag_ = f.serviceTag;
    hardwareSn_ = f.hardwareSn;
    productVersion_ = f.productVersion;
    zelName_ = f.zelName;
    takeDiscovered(mgmtIp4_, f.mgmtIp4Address);
    takeDiscovered(eth0Ip4_, f.eth0Ip4Address);
    takeDiscovered(eth0Netmask_, f.eth0Ip4Netmask);
    takeDiscovered(eth0Gateway_, f.eth0Ip4Gateway);
    takeDiscovered(mgmtIp6_, f.mgmtIp6Address);
    // Only the low byte counts: 320 is 0x140 and gives 0x40, which is 64. It is stored before
    // rebuildEth0Ip6Text, which reads it.
    eth0Ip6Prefix_ = static_cast<uint16_t>(f.eth0Ip6Prefix & 0xFF);
    // Unlike the other addresses, this record is stored even when invalid; only its text is then
    // left empty.
    eth0Ip6_.record = f.eth0Ip6Address;
    rebuildEth0Ip6Text();
    domainName_ = f.domainName;
    takeDiscovered(primaryDns_, f.primaryDns);
    takeDiscovered(secondaryDns_, f.secondaryDns);
    publicKeyLength_ = f.publicKeyLength;
    publicKey_ = f.publicKey;
    licensedControllers_ = f.licensedControllers;
    iscsiPorts_ = f.iscsiPorts;
    productFamily_ = f.productFamily;
    canisterId_ = f.canisterId;
    blinkValue_ = f.blinkValue;
    discoveryErrorStatus_ = f.discoveryErrorStatus;
    controllerModelNum_ = f.controllerModelNum;
    primary_ = f.primaryController;
}

void CKTOTarnelController::SetControllerPortConfigData(const CONTROLLERPortDataRawConverter& entry) {
    constexpr const char* fn = "CKTOTarnelController::SetControllerPortConfigData";
    // Adds to the fault domains already present, so passing the same entry twice lists its domains
    // twice.
    for (const FAULTDomainDataRawConverter* child : entry.faultDomains()) {
        if (!child) continue;
        auto faultDomain = std::make_shared<CktoFaultDomainConfigData>();
        *faultDomain = *child;
        KTO_TRACE(2, fn, L"FaultDomain ID: %d", faultDomain->getFaultDomainID());
        KTO_TRACE(2, fn, L"FaultDomain IPAddr: %s", faultDomain->getIpv4Address().c_str());
        KTO_TRACE(2, fn, L"FaultDomain Netmask: %s", faultDomain->getIpv4NetMask().c_str());
        KTO_TRACE(2, fn, L"FaultDomain Gateway: %s", faultDomain->getIpv4Gateway().c_str());
        KTO_TRACE(2, fn, L"FaultDomain NoOfPorts: %d", faultDomain->getNumberOfPorts());
        KTO_TRACE(2, fn, L"FaultDomain TransportType: %d", faultDomain->getTransportType());
        KTO_TRACE(2, fn, L"FaultDomain Embedded: %d", faultDomain->getEmbedded() ? 1 : 0);
        faultDomains_.push_back(std::move(faultDomain));
    }
}

void CKTOTarnelController::AddPeerFaultDomains(const IktoFaultDomainConfigDataList& faultDomains) {
    for (const auto& source : faultDomains) {
        if (!source) continue;
        // Each peer gets a record of its own, appended to the list; a repeated call appends the
        // same domains again.
        auto copy = std::make_shared<CktoFaultDomainConfigData>();
        *copy = source;
        peerFaultDomains_.push_back(std::move(copy));
    }
}

void CKTOTarnelController::SetPeerEth0Ip4(const std::wstring& address, const std::wstring& gateway,
                                          const std::wstring& netmask) {
    // Only the binary records are kept for the peer. The gateway comes before the netmask in the
    // parameters, and as they are of one type the compiler will not notice a swap.
    ipv4StringToAddr(address, &peerAddress_);
    ipv4StringToAddr(gateway, &peerGateway_);
    ipv4StringToAddr(netmask, &peerNetmask_);
}

CKTOTarnelController::PeerState CKTOTarnelController::SavePeerState() const {
    // The values are matched to PeerState by position, here with the netmask before the gateway.
    // The lists copy pointers, so a restore brings back which fault domains were listed, not
    // changes made inside a record.
    return PeerState{eth0Ip4_,     eth0Netmask_,  eth0Gateway_,  peerAddress_,
                     peerNetmask_, peerGateway_, faultDomains_, peerFaultDomains_};
}

// Covers the fields that CKTOTarnelArray::propagatePeerData changes. If the hand-over begins to
// alter another field, that field must be added to PeerState, to SavePeerState and here, or a
// failed setup would leave it altered.
void CKTOTarnelController::RestorePeerState(const PeerState& state) {
    eth0Ip4_ = state.eth0Ip4;
    eth0Netmask_ = state.eth0Netmask;
    eth0Gateway_ = state.eth0Gateway;
    peerAddress_ = state.peerAddress;
    peerNetmask_ = state.peerNetmask;
    peerGateway_ = state.peerGateway;
    faultDomains_ = state.faultDomains;
    peerFaultDomains_ = state.peerFaultDomains;
}

ApiResult CKTOTarnelController::initialize() {
    return kto::callManager("CKTOTarnelController::initialize",
                            L"Exception occurred while initializing the controller.",
                            [this](kto::ControllerOperations& m, std::wstring& message) {
                                return m.InitializeTarnelController(shared_from_this(), message);
                            });
}

ApiResult CKTOTarnelController::getInitializeStatus(std::shared_ptr<IktoConfigurationStatusResponse>& response) {
    return kto::callManager("CKTOTarnelController::getInitializeStatus",
                            L"Exception occurred while fetching the initialize status.",
                            [this, &response](kto::ControllerOperations& m, std::wstring& message) {
                                // response is captured by reference, so the lambda may run only
                                // while this call is in progress.
                                return m.GetTarnelControllerInitializeStatus(shared_from_this(), response, message);
                            });
}

ApiResult CKTOTarnelController::blinkController(uint16_t code, std::shared_ptr<IktoBlinkResponse>& response) {
    // Codes 0 to 2 go on to the manager; a higher one is refused before the manager is involved,
    // and response stays untouched.
    if (code > 2) return ApiResult(KTO_ERR_BLINK_CODE, configErrorText(KTO_ERR_BLINK_CODE));
    return kto::callManager("CKTOTarnelController::blinkController",
                            L"Exception occurred while fetching the blink status.",
                            [this, code, &response](kto::ControllerOperations& m, std::wstring& message) {
                                return m.BlinkTarnelController(shared_from_this(), code, response, message);
                            });
}

ApiResult CKTOTarnelController::getDiskInfo(std::vector<std::shared_ptr<IktoDiskInfo>>& disks) {
    // Passes null where the other operations supply a trace line for exceptions.
    return kto::callManager("CKTOTarnelController::getDiskInfo", nullptr,
                            [this, &disks](kto::ControllerOperations& m, std::wstring& message) {
                                return m.GetDiskInfo(shared_from_this(), disks, message);
                            });
}
