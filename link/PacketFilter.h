#pragma once
#include <span>
#include <vector>

#include "link/Frame.h"
#include "platform/PacketSocket.h"

// The kernel-side twin of the accept test of CL2::read, as a socket-filter
// program: our SNAP header, one of our two destinations, at least 34 bytes
// on the wire, and, when `sources` is not empty, a source among them. The
// reader still applies its own test, so the filter only spares it the
// frames it would drop.
namespace kto::link {

// More sources than this are not checked by the filter (each costs five
// steps and a conditional jump reaches at most 255 steps ahead).
inline constexpr size_t kMaxFilteredSources = 32;

std::vector<platform::FilterStep> acceptProgram(const MacAddress& own, const MacAddress& filterMac,
                                                const SnapHeader& snapHeader,
                                                std::span<const MacAddress> sources = {});
// Takes in nothing (a link before its filter is set).
std::vector<platform::FilterStep> refuseAllProgram();

}  // namespace kto::link
