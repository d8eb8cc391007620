#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "link/AdapterEntry.h"
#include "link/L2.h"
#include "protocol/Exchange.h"
#include "protocol/DiskRecord.h"

// The disk-information exchange: asks one controller for its disks, each
// given by enclosure index, position in the enclosure and disk status.

class IktoDiskInfo {
public:
    virtual ~IktoDiskInfo() = default;
    virtual int32_t getEnclosureIndex() const = 0;
    virtual int32_t getEnclosurePosition() const = 0;
    virtual int32_t getDiskStatus() const = 0;
};

// Each value is the low 32 bits of the record's 8-byte field.
class CktoDiskInfo final : public IktoDiskInfo {
public:
    CktoDiskInfo(int32_t enclosureIndex, int32_t enclosurePosition, int32_t diskStatus)
        : enclosureIndex_(enclosureIndex), enclosurePosition_(enclosurePosition), diskStatus_(diskStatus) {}
    explicit CktoDiskInfo(const DiskEntry& e)
        : CktoDiskInfo(static_cast<int32_t>(e.enclosureIndex), static_cast<int32_t>(e.enclosurePosition),
                       static_cast<int32_t>(e.diskStatus)) {}
    int32_t getEnclosureIndex() const override { return enclosureIndex_; }
    int32_t getEnclosurePosition() const override { return enclosurePosition_; }
    int32_t getDiskStatus() const override { return diskStatus_; }

private:
    int32_t enclosureIndex_;
    int32_t enclosurePosition_;
    int32_t diskStatus_;
};

class CDiskInfo : private kto::protocol::CExchange {
public:
    static constexpr uint8_t kTlvStatus = 1;  // 2 bytes, least significant first; 0 = the list is valid
    static constexpr uint8_t kTlvDisks = 2;   // disk record

    using Request = std::array<uint8_t, 12>;
    static Request buildRequest();

    // request is not owned and must outlive the exchange. opener and clock
    // default to the capture link and the steady clock.
    CDiskInfo(const AdapterEntry& adapter, const kto::link::MacAddress& controllerMac,
              std::span<const uint8_t> request, kto::link::LinkOpener opener = {},
              kto::link::SecondsClock clock = {});
    ~CDiskInfo();

    // 0 when a disk-information response was received and taken in, -1
    // otherwise. The disks are valid only when getStatus() is then 0.
    int run(int32_t timeLimitSeconds);

    // One received frame (length as read returned it, buffer the read
    // buffer): 0 when it was the response, non-zero to keep waiting. A
    // response whose TLVs are malformed is dropped (traced) and changes nothing.
    int packet_handler(int length, std::span<const uint8_t> buffer);
    // Version 4 and the disk-information response opcode.
    static bool validatePkt(uint16_t version, uint16_t opcode);

    // -1 until a response carried TLV 1.
    int32_t getStatus() const { return status_; }
    const DISKConfigDataReader& getDiskReader() const { return disks_; }

private:
    std::span<const uint8_t> request_;
    DISKConfigDataReader disks_;
    int32_t status_ = -1;
};
