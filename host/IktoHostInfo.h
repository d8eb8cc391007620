/*
 * Gives the client a read-only view of the host's identity, operating system and addresses. The
 * client reads through the abstract interface, while the concrete class keeps the values in public
 * fields that its getters return by copy. Filling must be finished before the object is shared
 * with a reader.
 */
#pragma once
#include <memory>
#include <string>

// What the client learns about the host.
class IktoHostInfo {
public:
    virtual ~IktoHostInfo() = default;
    virtual std::wstring getHostName() const = 0;
    virtual std::wstring getHostDomain() const = 0;
    virtual std::wstring getOsName() const = 0;
    virtual std::wstring getOsVersion() const = 0;
    virtual std::wstring getOsFamily() const = 0;
    virtual std::wstring getServicePack() const = 0;
    virtual std::wstring getProductType() const = 0;
    virtual std::wstring getArchType() const = 0;
    virtual std::wstring getInitiatorName() const = 0;
    virtual std::wstring getIpV4Addresses() const = 0;
    virtual std::wstring getIpV6Addresses() const = 0;
};

// Created empty, filled in place by CHostMgr::GetHostInfo (no lock: not to
// be read while it is being filled).
class CKTOHostInfo final : public IktoHostInfo {
public:
    std::wstring getHostName() const override { return m_hostName; }
    std::wstring getHostDomain() const override { return m_hostDomain; }
    std::wstring getOsName() const override { return m_osName; }
    std::wstring getOsVersion() const override { return m_osVersion; }
    std::wstring getOsFamily() const override { return m_osFamily; }
    std::wstring getServicePack() const override { return m_servicePack; }
    std::wstring getProductType() const override { return m_productType; }
    std::wstring getArchType() const override { return m_archType; }
    std::wstring getInitiatorName() const override { return m_initiatorName; }
    std::wstring getIpV4Addresses() const override { return m_ipV4Addresses; }
    std::wstring getIpV6Addresses() const override { return m_ipV6Addresses; }

    // Public because the class has no setters: whoever fills it writes the fields directly. A
    // field that was not filled reads as an empty string, so a getter cannot tell a missing value
    // from an empty one.
    std::wstring m_hostName, m_hostDomain, m_osName, m_osVersion, m_osFamily, m_servicePack, m_productType,
        m_archType, m_initiatorName, m_ipV4Addresses, m_ipV6Addresses;
};
