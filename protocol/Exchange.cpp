/*
 * Runs the request/response round that the concrete exchanges share. exchange opens and filters a
 * link, sends the request, then reads in a loop, skipping frames from other stations and offering
 * the rest to the caller's handler. exchangeTraced wraps it and turns the outcome into traces and
 * a 0 or -1 result. The handlers in turn call receiveFrame to check and decode what they were
 * given.
 */
#include "protocol/Exchange.h"

#include <algorithm>
#include <array>

#include "trace/ArvTrace.h"

using namespace kto::link;

namespace kto::protocol {

namespace {

// A frame whose source is another station (the partner controller answers
// the same kinds of request on the same segment; the link's filter matches
// only our side and the protocol) is no answer to this request. Frames too
// short to name a source go to the handler, which says why it drops them.
bool fromOtherStation(int length, std::span<const uint8_t> buffer, const MacAddress& controller, MacAddress& source) {
    // Both sizes are checked: length says how much was received, buffer.size() how much may be
    // read.
    if (length < static_cast<int>(kSourceOffset + source.size()) || buffer.size() < kSourceOffset + source.size())
        return false;
    std::copy_n(buffer.begin() + kSourceOffset, source.size(), source.begin());
    return source != controller;
}

}  // namespace

CExchange::CExchange(const AdapterEntry& adapter, const MacAddress& controllerMac, LinkOpener opener,
                     SecondsClock clock)
    : adapter_(adapter),
      controllerMac_(controllerMac),
      opener_(opener ? std::move(opener) : pcapOpener()),
      clock_(clock ? std::move(clock) : SecondsClock(steadySeconds)) {}

CExchange::~CExchange() = default;

ExchangeResult CExchange::exchange(std::span<const uint8_t> request, int32_t timeLimitSeconds, const char* function,
                                   const wchar_t* requestName, const FrameHandler& handler) {
    // The link stays in the member after the round; a further round replaces it.
    link_ = opener_(adapter_.macAddress, adapter_.deviceName);
    if (!link_) return {ExchangeOutcome::NoLink, 0};
    // Set before the send, so the filter is already in place when the answer arrives.
    if (link_->setfilter(kMulticastMac, kSnapHeader) != 0) return {ExchangeOutcome::NoFilter, 0};
    KTO_TRACE(2, function, L"Sending %s request to: %hs", requestName, macToString(controllerMac_).c_str());
    if (link_->write(controllerMac_, request) <= 0) return {ExchangeOutcome::NotSent, 0};
    std::array<uint8_t, kReadBufferSize> buffer{};
    const int64_t start = clock_();
    int n = link_->read(buffer, timeLimitSeconds);
    // A negative read ends the loop as ReadFailed. A read of 0 does not: the handler sees it as a
    // short frame and waiting goes on.
    for (; n >= 0; n = link_->read(buffer, timeLimitSeconds)) {
        // Checked before the frame is looked at, so a stream of unrelated frames cannot prolong
        // the round. With a limit of 5 and a start at 100, a frame at 105 still counts; at 106
        // even a valid answer is given up.
        if (clock_() - start > timeLimitSeconds) return {ExchangeOutcome::TimedOut, n};
        MacAddress source{};
        if (fromOtherStation(n, buffer, controllerMac_, source)) {
            KTO_TRACE(3, function, L"Ignoring a frame from %hs: the request went to %hs", macToString(source).c_str(),
                      macToString(controllerMac_).c_str());
            continue;
        }
        // The whole buffer is passed and is not cleared between reads, so bytes past n may be left
        // from an earlier frame; handlers must respect the length.
        if (handler(n, buffer) == 0) return {ExchangeOutcome::Answered, n};
    }
    return {ExchangeOutcome::ReadFailed, n};
}

int CExchange::exchangeTraced(std::span<const uint8_t> request, int32_t timeLimitSeconds, const char* function,
                              const wchar_t* requestName, bool traceTimeout, const FrameHandler& handler) {
    const ExchangeResult r = exchange(request, timeLimitSeconds, function, requestName, handler);
    switch (r.outcome) {
        case ExchangeOutcome::Answered:
            return 0;
        case ExchangeOutcome::NoLink:
            KTO_TRACE(1, function, L"CL2::GetInterface failed");
            break;
        case ExchangeOutcome::NoFilter:
            KTO_TRACE(1, function, L"setfilter failed");
            break;
        case ExchangeOutcome::NotSent:
            KTO_TRACE(1, function, L"Error sending the frame");
            break;
        case ExchangeOutcome::TimedOut:
            if (traceTimeout) KTO_TRACE(1, function, L"%s request timed out.", requestName);
            break;
        // No trace is written for this outcome; the caller sees only -1.
        case ExchangeOutcome::ReadFailed:
            break;
    }
    return -1;
}

Received receiveFrame(int length, std::span<const uint8_t> buffer, size_t minFrame, const char* function,
                      bool traceShort, DecodedFrame& out, std::span<const uint8_t>& frame) {
    if (buffer.empty()) {
        KTO_TRACE(1, function, L"packet handler received empty data packet");
        return Received::Empty;
    }
    // minFrame is converted to int, not length to size_t, so a negative length counts as short
    // instead of becoming a huge size.
    if (length < static_cast<int>(minFrame)) {
        if (traceShort) KTO_TRACE(1, function, L"ignoring mis-matched size packet");
        return Received::Short;
    }
    // Cuts off stale bytes after the frame, and caps a length larger than the buffer at the
    // buffer's size.
    frame = buffer.first(std::min(static_cast<size_t>(length), buffer.size()));
    const DecodeStatus s = decodeFrame(frame, out);
    // WrongVersion still passes as a frame because the handlers apply their own version rules to
    // the decoded header.
    return s == DecodeStatus::Ok || s == DecodeStatus::WrongVersion ? Received::Frame : Received::Undecodable;
}

void traceResponseSource(const char* function, const DecodedFrame& f) {
    KTO_TRACE(2, function, L"Processing response from SourceMacAddress: %hs", macToString(f.source).c_str());
}

}  // namespace kto::protocol
