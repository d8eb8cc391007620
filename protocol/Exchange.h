#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "link/AdapterEntry.h"
#include "link/Frame.h"
#include "link/L2.h"

// The request/response round every controller exchange makes: open the
// link, filter it to the protocol, send one request and hand each frame read
// to the exchange's handler until it takes one in or the time runs out.
namespace kto::protocol {

enum class ExchangeOutcome { Answered, NoLink, NoFilter, NotSent, TimedOut, ReadFailed };

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::ReadFailed;
    int lastRead = 0;  // what the last read returned
};

// Takes one received frame (length as read returned it, buffer the read
// buffer); 0 ends the exchange, anything else keeps waiting.
using FrameHandler = std::function<int(int length, std::span<const uint8_t> buffer)>;

// What every exchange holds: the adapter it sends from, the controller it
// asks, and how it opens its link and tells the time. opener and clock
// default to the capture link and the steady clock.
class CExchange {
protected:
    CExchange(const AdapterEntry& adapter, const kto::link::MacAddress& controllerMac,
              kto::link::LinkOpener opener, kto::link::SecondsClock clock);
    ~CExchange();
    CExchange(const CExchange&) = delete;
    CExchange& operator=(const CExchange&) = delete;

    // One round with request. Every line is traced under `function`, with
    // requestName in "Sending <requestName> request to: <mac>"; failures
    // are left to the caller. The opened link stays in link_.
    ExchangeResult exchange(std::span<const uint8_t> request, int32_t timeLimitSeconds, const char* function,
                            const wchar_t* requestName, const FrameHandler& handler);
    // exchange with the usual failure traces ("<requestName> request timed
    // out." only when traceTimeout): 0 when answered, -1 otherwise.
    int exchangeTraced(std::span<const uint8_t> request, int32_t timeLimitSeconds, const char* function,
                       const wchar_t* requestName, bool traceTimeout, const FrameHandler& handler);

    std::unique_ptr<CL2> link_;
    AdapterEntry adapter_;
    kto::link::MacAddress controllerMac_;
    kto::link::LinkOpener opener_;
    kto::link::SecondsClock clock_;
};

enum class Received { Empty, Short, Undecodable, Frame };

// The head every response handler shares: an empty buffer is traced, a
// frame shorter than minFrame is traced as a mis-matched size when
// traceShort. Otherwise the received part of the buffer becomes `frame` and
// is decoded into `out` (a newer minor version counts as decoded; one that
// does not decode leaves in `out` what was read of it).
Received receiveFrame(int length, std::span<const uint8_t> buffer, size_t minFrame, const char* function,
                      bool traceShort, kto::link::DecodedFrame& out, std::span<const uint8_t>& frame);

// "Processing response from SourceMacAddress: <mac>" under function.
void traceResponseSource(const char* function, const kto::link::DecodedFrame& f);

}  // namespace kto::protocol
