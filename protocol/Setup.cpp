#include "protocol/Setup.h"

#include "protocol/Exchange.h"
#include "trace/ArvTrace.h"

using namespace kto::link;
using namespace kto::protocol;

CSetup::CSetup(const AdapterEntry& adapter, std::span<const uint8_t> request, const MacAddress& controllerMac,
               LinkOpener opener, SecondsClock clock)
    : CExchange(adapter, controllerMac, std::move(opener), std::move(clock)),
      request_(request) {}

CSetup::~CSetup() = default;

std::wstring CSetup::getErrorText() const {
    // The texts are our own ASCII sentences: one wide character per byte.
    return std::wstring(errorText_.begin(), errorText_.end());
}

// The request is only a view, so the caller's bytes must stay valid until this returns.
int CSetup::run(int32_t timeLimitSeconds) {
    const char* device = adapter_.deviceName.c_str();
    const ExchangeResult r = exchange(request_, timeLimitSeconds, "CSetup::run", L"Setup",
                                      [this](int n, std::span<const uint8_t> b) { return packet_handler(n, b); });
    // Only Answered returns 0; every other outcome sets its error text, leaves the switch and
    // reaches the -1 below.
    switch (r.outcome) {
        case ExchangeOutcome::Answered:
            KTO_TRACE(2, "CSetup::run", L"Successfully initialized controller.");
            return 0;
        case ExchangeOutcome::NoLink:
            errorText_ = "Unexpected Error: CL2::GetInterface failed.";
            KTO_TRACE(1, "CSetup::run", L"Unexpected Error: CL2::GetInterface failed for %hs", device);
            break;
        case ExchangeOutcome::NoFilter:
            errorText_ = "Unexpected Error: SetFilter failed.";
            KTO_TRACE(1, "CSetup::run", L"Unexpected Error: SetFilter failed for %hs", device);
            break;
        case ExchangeOutcome::NotSent:
            errorText_ = "Unexpected Error: Send config frame failed.";
            KTO_TRACE(1, "CSetup::run", L"Unexpected Error: Write Frame failed for %hs", device);
            break;
        case ExchangeOutcome::TimedOut:
            errorText_ = "Setup request timed out.";
            KTO_TRACE(1, "CSetup::run", L"Error: Setup timeout after %d seconds.", timeLimitSeconds);
            break;
        case ExchangeOutcome::ReadFailed:
            errorText_ = "Setup response was empty.";
            KTO_TRACE(1, "CSetup::run", L"Error: Invalid packet length %d", r.lastRead);
            break;
    }
    return -1;
}

int CSetup::packet_handler(int length, std::span<const uint8_t> buffer) {
    DecodedFrame f;
    std::span<const uint8_t> frame;
    const auto r = receiveFrame(length, buffer, kMinResponseFrame, "CSetup::packet_handler", false, f, frame);
    if (r == Received::Empty) return -1;
    if (r != Received::Frame || frame.size() <= kStatusOffset) return 1;
    if (f.header.version != kProtocolVersion || f.header.opcode != static_cast<uint16_t>(Opcode::SetupResponse)) {
        KTO_TRACE(2, "CSetup::packet_handler", L"Setup packet handler ignored pkt v(%d),opcode(%d)",
                  f.header.version, f.header.opcode);
        return -1;
    }
    traceResponseSource("CSetup::packet_handler", f);
    status_ = frame[kStatusOffset];
    KTO_TRACE(2, "CSetup::packet_handler", L"Setup status code %d", status_);
    if (statusListener_) statusListener_(status_);
    return status_;
}
