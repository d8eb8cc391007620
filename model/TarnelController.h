#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/AdapterEntry.h"
#include "link/Frame.h"
#include "model/IktoController.h"
#include "protocol/PortConfigRecord.h"
#include "util/ArvIpAddress.h"

namespace kto {

// A text as the user or discovery gave it, with the address record that
// validation and the setup request use. A setter changes the record only when
// the text names a valid IPv4 address, so the two may disagree.
struct AddressPair {
    std::wstring text;
    ARV_IP_ADDRESS_s record{};
};

// What a hello response tells about one controller, as discovery hands it
// to the controller (the port configuration and the adapter come separately).
struct ControllerFacts {
    link::MacAddress macAddress{};
    bool initialized = false;
    bool ipConfigured = false;
    std::wstring serialNumber;
    std::wstring raidLevel;
    std::wstring ethernetDev;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint8_t versionRevision = 0;
    std::wstring serviceTag;
    std::wstring hardwareSn;
    uint32_t productVersion = 0;
    uint16_t productFamily = 0;
    std::wstring zelName;
    std::wstring domainName;
    ARV_IP_ADDRESS_s mgmtIp4Address{};
    ARV_IP_ADDRESS_s eth0Ip4Address{};
    ARV_IP_ADDRESS_s eth0Ip4Netmask{};
    ARV_IP_ADDRESS_s eth0Ip4Gateway{};
    ARV_IP_ADDRESS_s mgmtIp6Address{};
    ARV_IP_ADDRESS_s eth0Ip6Address{};
    uint16_t eth0Ip6Prefix = 0;
    ARV_IP_ADDRESS_s primaryDns{};
    ARV_IP_ADDRESS_s secondaryDns{};
    uint32_t publicKeyLength = 0;
    std::wstring publicKey;
    uint32_t licensedControllers = 0;
    uint32_t iscsiPorts = 0;
    uint32_t canisterId = 0;
    int32_t blinkValue = -1;
    uint32_t discoveryErrorStatus = 0;
    uint32_t controllerModelNum = 999;
    bool primaryController = false;
};

}  // namespace kto

class CKTOTarnelController : public IktoTarnelController,
                             public std::enable_shared_from_this<CKTOTarnelController> {
public:
    static constexpr uint16_t kNoControllerIndex = 65535;
    static constexpr const wchar_t* kNoGateway = L"0.0.0.0";

    CKTOTarnelController() = default;
    ~CKTOTarnelController() override;
    CKTOTarnelController(const CKTOTarnelController&) = delete;
    CKTOTarnelController& operator=(const CKTOTarnelController&) = delete;

    // IktoController
    std::wstring getMacAddress() const override { return macText_; }
    std::wstring getSerialNumber() const override { return serialNumber_; }
    std::wstring getServiceTag() const override { return serviceTag_; }
    uint16_t getProductFamily() const override { return productFamily_; }
    uint32_t getProductVersion() const override { return productVersion_; }
    bool isInitialized() const override { return initialized_; }
    bool isIpConfigured() const override { return ipConfigured_; }
    std::wstring getEthernetDev() const override { return ethernetDev_; }
    std::wstring getRaidLevel() const override { return raidLevel_; }
    std::wstring getVersion() const override { return version_; }
    ApiResult initialize() override;
    ApiResult getInitializeStatus(std::shared_ptr<IktoConfigurationStatusResponse>& response) override;
    ApiResult blinkController(uint16_t code, std::shared_ptr<IktoBlinkResponse>& response) override;
    ApiResult getDiskInfo(std::vector<std::shared_ptr<IktoDiskInfo>>& disks) override;
    uint32_t getPublicKeyLength() const override { return publicKeyLength_; }
    std::wstring getPublicKey() const override { return publicKey_; }

    // IktoTarnelController
    std::wstring getHardwareSn() const override { return hardwareSn_; }
    std::wstring getMgmtIp4Address() const override { return mgmtIp4_.text; }
    std::wstring getEth0Ip4Address() const override { return eth0Ip4_.text; }
    std::wstring getEth0Ip4Netmask() const override { return eth0Netmask_.text; }
    std::wstring getEth0Ip4Gateway() const override { return eth0Gateway_.text; }
    std::wstring getMgmtIp6Address() const override { return mgmtIp6_.text; }
    std::wstring getEth0Ip6Address() const override { return eth0Ip6_.text; }
    std::wstring getZelName() const override { return zelName_; }
    std::wstring getDomainName() const override { return domainName_; }
    std::wstring getPrimaryDns() const override { return primaryDns_.text; }
    std::wstring getSecondaryDns() const override { return secondaryDns_.text; }
    uint16_t getControllerIndex() const override { return controllerIndex_; }
    uint32_t getLicensedControllers() const override { return licensedControllers_; }
    uint32_t getIscsiPorts() const override { return iscsiPorts_; }
    std::wstring getEmailAddress() const override { return email_; }
    uint32_t getCanisterId() const override { return canisterId_; }
    int32_t getBlinkValue() const override { return blinkValue_; }
    uint32_t getDiscoveryErrorStatus() const override { return discoveryErrorStatus_; }
    uint32_t getControllerModelNum() const override { return controllerModelNum_; }
    // The transport type of the first non-embedded fault domain; the last
    // one found when none is (0 on a new controller).
    uint32_t getTransportType() override;
    bool getIndicator() const override { return indicator_; }
    bool isPrimaryController() const override { return primary_; }
    IktoFaultDomainConfigDataList getFaultDomainConfigurationData() const override { return faultDomains_; }
    void addFaultDomain(const IktoFaultDomainConfigDataPtr& faultDomain) override;
    std::wstring getLocale() const override { return locale_; }
    void setMgmtIp4Address(const std::wstring& text) override { setAddress(mgmtIp4_, text); }
    void setEth0Ip4Address(const std::wstring& text) override { setAddress(eth0Ip4_, text); }
    void setEth0Ip4Netmask(const std::wstring& text) override { setAddress(eth0Netmask_, text); }
    // An empty text stands for "no gateway" (0.0.0.0) and keeps the record.
    void setEth0Ip4Gateway(const std::wstring& text) override;
    void setMgmtIp6Address(const std::wstring& text) override { setAddress(mgmtIp6_, text); }
    void setEth0Ip6Address(const std::wstring& text) override { setAddress(eth0Ip6_, text); }
    void setEth0Ip6AddrPrefix(uint16_t prefix) override;
    void setServiceTag(const std::wstring& text) override { serviceTag_ = text; }
    void setControllerIndex(uint16_t index) override;
    void setHWAddress(const std::wstring& text) override { hardwareSn_ = text; }
    void setDomainName(const std::wstring& text) override { domainName_ = text; }
    void setPrimaryDns(const std::wstring& text) override { setAddress(primaryDns_, text); }
    void setSecondaryDns(const std::wstring& text) override { setAddress(secondaryDns_, text); }
    void setPassword(const std::wstring& text) override;
    void setZelName(const std::wstring& text) override { zelName_ = text; }
    void setEmailAddress(const std::wstring& text) override { email_ = text; }
    void setLocale(const std::wstring& text) override { locale_ = text; }

    // --- Used by discovery, the engine, the array and the request builder.

    // "02:4B:54:00:20:01"
    static std::wstring MacText(const kto::link::MacAddress& mac);
    // Copies the bytes and rebuilds the MAC text ("%02X:..").
    void SetMacAddress(const kto::link::MacAddress& mac);
    const kto::link::MacAddress& GetMacAddressBytes() const { return mac_; }
    // Keeps a copy of the first adapter it is given; later calls do nothing.
    void SetDiscoveryAdapter(const AdapterEntry& adapter);
    // The adapter the controller was found on, or null.
    const AdapterEntry* GetDiscoveryAdapter() const { return discoveryAdapter_.get(); }
    // Takes every fact of a hello response: address texts become the standard
    // text of records that hold a valid address and stay empty otherwise; the
    // version and Eth0 IPv6 texts are rebuilt.
    void SetDiscoveredFacts(const kto::ControllerFacts& facts);
    // One of several answers that one discovery got under this controller's
    // product version and serial number, with another MAC address or key.
    struct ConflictingAnswer {
        kto::link::MacAddress mac{};
        std::wstring publicKey;
        bool operator==(const ConflictingAnswer&) const = default;
    };
    // Marks the controller as claimed by every answer listed (two or more,
    // kept ordered by MAC address, then key): no unicast exchange may go to
    // it, since which of them is the real controller is unknown.
    void AddConflictingAnswer(const ConflictingAnswer& answer);
    bool InConflict() const { return conflict_.size() > 1; }
    const std::vector<ConflictingAnswer>& GetConflictingAnswers() const { return conflict_; }
    // The refusal's text: code 1015 naming the serial number and each
    // answer's MAC address and key fingerprint.
    std::wstring ConflictText() const;
    // "02:4B:54:00:20:01 (SHA256:…) and 02:4B:54:00:20:66 (SHA256:…)"
    std::wstring ConflictAnswersText() const;
    // The engine refreshes these from a new discovery.
    void SetPublicKey(const std::wstring& key, uint32_t length);
    // One fault-domain record (with its ports) per fault domain of the
    // decoded controller entry, appended to the own list.
    void SetControllerPortConfigData(const CONTROLLERPortDataRawConverter& entry);
    // Copies (new records) of every non-empty entry, appended to the peer list.
    void AddPeerFaultDomains(const IktoFaultDomainConfigDataList& faultDomains);
    const IktoFaultDomainConfigDataList& GetPeerFaultDomains() const { return peerFaultDomains_; }
    // Replaces the own list (sharing the given records).
    void SetFaultDomains(const IktoFaultDomainConfigDataList& faultDomains) { faultDomains_ = faultDomains; }
    // Parses each text into its peer record; a record changes only when its
    // text is a valid IPv4 address.
    void SetPeerEth0Ip4(const std::wstring& address, const std::wstring& gateway, const std::wstring& netmask);

    // What the array's hand-over of partner settings changes: the Eth0
    // address, gateway and netmask, the peer records and both fault-domain
    // lists. The array keeps one from before the hand-over and puts it back
    // when the configuration fails, so a retry sends what the first try did.
    struct PeerState {
        kto::AddressPair eth0Ip4, eth0Netmask, eth0Gateway;
        ARV_IP_ADDRESS_s peerAddress{}, peerNetmask{}, peerGateway{};
        IktoFaultDomainConfigDataList faultDomains, peerFaultDomains;
    };
    PeerState SavePeerState() const;
    void RestorePeerState(const PeerState& state);

    // The records behind the texts.
    const ARV_IP_ADDRESS_s& GetMgmtIp4Record() const { return mgmtIp4_.record; }
    const ARV_IP_ADDRESS_s& GetEth0Ip4Record() const { return eth0Ip4_.record; }
    const ARV_IP_ADDRESS_s& GetEth0NetmaskRecord() const { return eth0Netmask_.record; }
    const ARV_IP_ADDRESS_s& GetEth0GatewayRecord() const { return eth0Gateway_.record; }
    const ARV_IP_ADDRESS_s& GetMgmtIp6Record() const { return mgmtIp6_.record; }
    const ARV_IP_ADDRESS_s& GetEth0Ip6Record() const { return eth0Ip6_.record; }
    uint16_t GetEth0Ip6Prefix() const { return eth0Ip6Prefix_; }
    const ARV_IP_ADDRESS_s& GetPrimaryDnsRecord() const { return primaryDns_.record; }
    const ARV_IP_ADDRESS_s& GetSecondaryDnsRecord() const { return secondaryDns_.record; }
    const ARV_IP_ADDRESS_s& GetPeerEth0Ip4Record() const { return peerAddress_; }
    const ARV_IP_ADDRESS_s& GetPeerEth0NetmaskRecord() const { return peerNetmask_; }
    const ARV_IP_ADDRESS_s& GetPeerEth0GatewayRecord() const { return peerGateway_; }

    // Checks the settings before any configuration: 0, or the code of the
    // first failing rule (1018-1029) with its message.
    int32_t Validate(std::wstring& message) const;
    // What the array asks of each of its two controllers before their Eth0
    // settings are handed from one to the other: the same rules and codes
    // without the DNS rule (only the primary's DNS settings are sent), and
    // the Eth0 address, netmask and gateway texts must name the records they
    // stand beside, since the hand-over parses the texts again.
    int32_t ValidateForArray(std::wstring& message) const;

    // Writes the whole setup request message into `request` (1470 bytes; a
    // shorter buffer is left untouched).
    void GetRequestData(std::span<uint8_t> request) const;
    // For the request builder only: never trace, show or keep it.
    const std::wstring& GetPassword() const { return password_; }
    const IktoFaultDomainConfigDataList& GetFaultDomains() const { return faultDomains_; }

private:
    static void setAddress(kto::AddressPair& pair, const std::wstring& text);
    void rebuildEth0Ip6Text();
    int32_t validate(std::wstring& message, bool forArray) const;

    kto::link::MacAddress mac_{};
    std::wstring macText_;
    std::wstring serialNumber_;
    bool initialized_ = false;
    bool ipConfigured_ = false;
    std::wstring ethernetDev_;
    std::wstring raidLevel_;
    std::wstring version_;
    std::wstring serviceTag_;
    std::wstring hardwareSn_;
    uint32_t productVersion_ = 0;
    uint16_t productFamily_ = 0;
    std::wstring zelName_;
    std::wstring domainName_;
    uint16_t controllerIndex_ = kNoControllerIndex;
    kto::AddressPair mgmtIp4_;
    kto::AddressPair eth0Ip4_;
    kto::AddressPair eth0Netmask_;
    kto::AddressPair eth0Gateway_;
    kto::AddressPair mgmtIp6_;
    kto::AddressPair eth0Ip6_;
    uint16_t eth0Ip6Prefix_ = 0;
    kto::AddressPair primaryDns_;
    kto::AddressPair secondaryDns_;
    ARV_IP_ADDRESS_s peerAddress_{};
    ARV_IP_ADDRESS_s peerNetmask_{};
    ARV_IP_ADDRESS_s peerGateway_{};
    uint32_t publicKeyLength_ = 0;
    std::wstring publicKey_;
    std::wstring password_;  // never traced; wiped when replaced or destroyed
    std::wstring email_;
    std::wstring locale_;
    uint32_t licensedControllers_ = 0;
    uint32_t iscsiPorts_ = 0;
    uint32_t canisterId_ = 0;
    int32_t blinkValue_ = -1;
    uint32_t discoveryErrorStatus_ = 0;
    uint32_t controllerModelNum_ = 999;
    bool primary_ = false;
    bool indicator_ = false;
    uint32_t transportType_ = 0;
    IktoFaultDomainConfigDataList faultDomains_;
    IktoFaultDomainConfigDataList peerFaultDomains_;
    std::unique_ptr<AdapterEntry> discoveryAdapter_;
    std::vector<ConflictingAnswer> conflict_;
};

using CKTOTarnelControllerPtr = std::shared_ptr<CKTOTarnelController>;
