#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "link/AdapterEntry.h"
#include "link/L2.h"
#include "protocol/Exchange.h"

// The setup exchange: sends one controller its 1470-byte setup request
// (built by the controller, model/SetupRequest.h) and waits for its
// one-byte verdict.
class CSetup : private kto::protocol::CExchange {
public:
    static constexpr size_t kMinResponseFrame = 1060;  // setup responses may be shorter than the others
    static constexpr size_t kStatusOffset = 34;        // frame offset of the status byte

    // request is not owned and must outlive the exchange. opener and clock
    // default to the capture link and the steady clock.
    CSetup(const AdapterEntry& adapter, std::span<const uint8_t> request, const kto::link::MacAddress& controllerMac,
           kto::link::LinkOpener opener = {}, kto::link::SecondsClock clock = {});
    ~CSetup();

    // 0 when the controller answered with status 0 within the time limit,
    // -1 otherwise (the error text says why; getStatus keeps the last code
    // the controller reported).
    int run(int32_t timeLimitSeconds);

    // One received frame (length as read returned it, buffer the read
    // buffer): 0 for a setup response with status 0, its status for one with
    // another status, non-zero for every other frame. Non-zero means keep
    // waiting.
    int packet_handler(int length, std::span<const uint8_t> buffer);

    // Told each status the controller answers, as it arrives (a refusal may
    // still turn into an acceptance before the time limit).
    using StatusListener = std::function<void(int32_t status)>;
    void setStatusListener(StatusListener listener) { statusListener_ = std::move(listener); }

    // The controller's last reported status; -1 until a setup response came.
    int32_t getStatus() const { return status_; }
    // Each byte of the error text as one wide character.
    std::wstring getErrorText() const;

private:
    std::span<const uint8_t> request_;
    int32_t status_ = -1;
    std::string errorText_;
    StatusListener statusListener_;
};
