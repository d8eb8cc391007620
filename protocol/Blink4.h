#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "link/AdapterEntry.h"
#include "link/L2.h"
#include "protocol/Exchange.h"

// The blink exchange: asks one controller to change its identification
// indicator and reads its answer.

class IktoBlinkResponse {
public:
    virtual ~IktoBlinkResponse() = default;
    virtual int32_t getBlinkStatus() const = 0;
};

class CktoBlinkResponse final : public IktoBlinkResponse {
public:
    CktoBlinkResponse() = default;
    explicit CktoBlinkResponse(int32_t blinkStatus) : blinkStatus_(blinkStatus) {}
    int32_t getBlinkStatus() const override { return blinkStatus_; }
    void setBlinkStatus(int32_t v) { blinkStatus_ = v; }

private:
    int32_t blinkStatus_ = 0;
};

class CBlink4 : private kto::protocol::CExchange {
public:
    static constexpr uint8_t kTlvRequestCode = 1;
    static constexpr uint8_t kTlvResultCode = 1;   // response: 4 bytes, least significant first
    static constexpr uint8_t kTlvBlinkStatus = 2;  // response: 2 bytes, least significant first

    using Request = std::array<uint8_t, 1470>;
    // The 1470-byte blink request carrying the low byte of code in TLV 1.
    static Request buildRequest(uint16_t code);

    // request is not owned and must outlive the exchange. opener and clock
    // default to the capture link and the steady clock.
    CBlink4(const AdapterEntry& adapter, const kto::link::MacAddress& controllerMac,
            std::span<const uint8_t> request, kto::link::LinkOpener opener = {},
            kto::link::SecondsClock clock = {});
    ~CBlink4();

    // 0 when a blink response was received and taken in, -1 otherwise.
    int run(int32_t timeLimitSeconds);

    // One received frame (length as read returned it, buffer the read
    // buffer): 0 when it was the blink response, 1 to keep waiting. A
    // response whose TLVs are malformed is dropped (traced) and changes nothing.
    int packet_handler(int length, std::span<const uint8_t> buffer);

    int32_t getResultCode() const { return resultCode_; }
    int32_t getBlinkStatus() const { return blinkStatus_; }

private:
    std::span<const uint8_t> request_;
    int32_t resultCode_ = -1;
    int32_t blinkStatus_ = 0;
};
