#include "protocol/Setup.h"

#include <algorithm>
#include <array>

#include "trace/ArvTrace.h"

using namespace kto::link;

CSetup::CSetup(const AdapterEntry& adapter, std::span<const uint8_t> request, const MacAddress& controllerMac,
               LinkOpener opener, SecondsClock clock)
    : adapter_(adapter),
      request_(request),
      controllerMac_(controllerMac),
      opener_(opener ? std::move(opener) : pcapOpener()),
      clock_(clock ? std::move(clock) : SecondsClock(steadySeconds)) {}

CSetup::~CSetup() = default;

std::wstring CSetup::getErrorText() const {
    // The texts are our own ASCII sentences: one wide character per byte.
    return std::wstring(errorText_.begin(), errorText_.end());
}

int CSetup::run(int32_t timeLimitSeconds) {
    const char* device = adapter_.deviceName.c_str();
    link_ = opener_(adapter_.macAddress, adapter_.deviceName);
    if (!link_) {
        errorText_ = "Unexpected Error: CL2::GetInterface failed.";
        KTO_TRACE(1, "CSetup::run", L"Unexpected Error: CL2::GetInterface failed for %hs", device);
        return -1;
    }
    if (link_->setfilter(kMulticastMac, kSnapHeader) != 0) {
        errorText_ = "Unexpected Error: SetFilter failed.";
        KTO_TRACE(1, "CSetup::run", L"Unexpected Error: SetFilter failed for %hs", device);
        return -1;
    }
    KTO_TRACE(2, "CSetup::run", L"Sending Setup request to: %hs", macToString(controllerMac_).c_str());
    if (link_->write(controllerMac_, request_) <= 0) {
        errorText_ = "Unexpected Error: Send config frame failed.";
        KTO_TRACE(1, "CSetup::run", L"Unexpected Error: Write Frame failed for %hs", device);
        return -1;
    }
    std::array<uint8_t, kReadBufferSize> buffer{};
    const int64_t start = clock_();
    int n = link_->read(buffer, timeLimitSeconds);
    for (; n >= 0; n = link_->read(buffer, timeLimitSeconds)) {
        if (clock_() - start > timeLimitSeconds) {
            errorText_ = "Setup request timed out.";
            KTO_TRACE(1, "CSetup::run", L"Error: Setup timeout after %d seconds.", timeLimitSeconds);
            return -1;
        }
        if (packet_handler(n, buffer) == 0) {
            KTO_TRACE(2, "CSetup::run", L"Successfully initialized controller.");
            return 0;
        }
    }
    errorText_ = "Setup response was empty.";
    KTO_TRACE(1, "CSetup::run", L"Error: Invalid packet length %d", n);
    return -1;
}

int CSetup::packet_handler(int length, std::span<const uint8_t> buffer) {
    if (buffer.empty()) {
        KTO_TRACE(1, "CSetup::packet_handler", L"packet handler received empty data packet");
        return -1;
    }
    if (length < static_cast<int>(kMinResponseFrame)) return 1;
    auto frame = buffer.first(std::min(static_cast<size_t>(length), buffer.size()));
    DecodedFrame f;
    DecodeStatus s = decodeFrame(frame, f);
    if ((s != DecodeStatus::Ok && s != DecodeStatus::WrongVersion) || frame.size() <= kStatusOffset) return 1;
    if (f.header.version != kProtocolVersion || f.header.opcode != static_cast<uint16_t>(Opcode::SetupResponse)) {
        KTO_TRACE(2, "CSetup::packet_handler", L"Setup packet handler ignored pkt v(%d),opcode(%d)",
                  f.header.version, f.header.opcode);
        return -1;
    }
    KTO_TRACE(2, "CSetup::packet_handler", L"Processing response from SourceMacAddress: %hs",
              macToString(f.source).c_str());
    status_ = frame[kStatusOffset];
    KTO_TRACE(2, "CSetup::packet_handler", L"Setup status code %d", status_);
    return status_;
}
