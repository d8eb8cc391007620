/*
 * Carries one send-targets portal from the platform's iSCSI record to the client. The client holds
 * it through a shared pointer to the abstract interface, and the concrete class fills its fields
 * once, at construction. There are no setters, so a portal that has changed needs a new object.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Iscsi.h"

// A send-targets portal the host's initiator knows, as the client sees it.
class IktoHostTargetPortal {
public:
    virtual ~IktoHostTargetPortal() = default;
    virtual std::wstring getInitiatorName() const = 0;
    virtual uint32_t getInitiatorPortNumber() const = 0;
    virtual std::wstring getSymbolicName() const = 0;
    virtual std::wstring getAddress() const = 0;
    virtual uint16_t getSocket() const = 0;  // TCP port
};

using IktoHostTargetPortalPtr = std::shared_ptr<IktoHostTargetPortal>;
using IktoHostTargetPortalList = std::vector<IktoHostTargetPortalPtr>;

// A snapshot of the platform record: the constructor copies the fields, so the object does not
// depend on the record's buffer and can outlive it.
class CktoHostTargetPortal final : public IktoHostTargetPortal {
public:
    explicit CktoHostTargetPortal(const kto::platform::IscsiTargetPortalInfo& info)
        : initiatorName_(info.initiatorName),
          initiatorPortNumber_(info.initiatorPortNumber),
          symbolicName_(info.symbolicName),
          address_(info.address),
          socket_(info.socket) {}
    std::wstring getInitiatorName() const override { return initiatorName_; }
    uint32_t getInitiatorPortNumber() const override { return initiatorPortNumber_; }
    std::wstring getSymbolicName() const override { return symbolicName_; }
    std::wstring getAddress() const override { return address_; }
    uint16_t getSocket() const override { return socket_; }

private:
    std::wstring initiatorName_;
    uint32_t initiatorPortNumber_;
    std::wstring symbolicName_;
    std::wstring address_;
    uint16_t socket_;
};
