#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "link/L2.h"

// Capture links kept open between exchanges. Opening a capture link costs
// tens of milliseconds and closing one more (the kernel's packet-socket
// bind and release), against well under a millisecond for a whole exchange
// over the wire, so a link is lent to one exchange at a time and taken back
// when the exchange ends. A link unused for the idle limit is closed on a
// background thread, which ends once nothing is left to close; closeAll
// closes everything at once (library unload).
//
// What a borrower sees is a link opened for it: frames that arrived before
// its request is sent are thrown away, its statistics start at zero, and a
// link whose adapter went down or away is dropped and a fresh one opened
// (once; when that fails the borrower gets none, as from CL2::GetInterface).
// Links are keyed by kind, device name, adapter MAC and the caller's
// network namespace. A forked child never uses its parent's links.
namespace kto::link {

// Which link a borrower wants: a capture link with its receive ring for a
// full discovery, whose answers come in bursts from every controller on the
// segment, or a plain packet socket for unicast exchanges and short
// targeted lookups, which opens in a fraction of the time.
enum class LinkKind { CaptureRing, PlainSocket };

class LinkPool {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleLimit{30000};

    // open defaults to openCaptureLink and openPlain to openSocketLink; a
    // pool given only `open` uses it for both kinds.
    explicit LinkPool(std::chrono::milliseconds idleLimit = kDefaultIdleLimit, ReusableLinkOpener open = {},
                      ReusableLinkOpener openPlain = {});
    ~LinkPool();  // closes every link; links still lent are closed when given back
    LinkPool(const LinkPool&) = delete;
    LinkPool& operator=(const LinkPool&) = delete;

    // Lends a link for the device: an idle one when there is a sound one,
    // else a freshly opened one; none when the device cannot be opened. The
    // link goes back to the pool when the returned object is destroyed.
    std::unique_ptr<CL2> lend(const MacAddress& adapterMac, const std::string& deviceName,
                              LinkKind kind = LinkKind::CaptureRing);
    // lend, as the exchanges take their links.
    LinkOpener opener(LinkKind kind = LinkKind::CaptureRing);

    // Closes every idle link now and waits for the background closes.
    void closeAll();
    // Links open and not lent (tests, benchmarks).
    size_t idleCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kto::link
