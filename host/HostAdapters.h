#pragma once
#include <memory>

#include "platform/Adapters.h"

// The adapter listing the host side matches initiator portals against: the
// host profile's "adapters" when a profile names them, the host's own
// otherwise. A profile that was asked for but cannot be used gives a listing
// that fails, never the host's adapters.
//
//   "adapters": [ { "name": "eth0", "mac": "00:50:56:01:02:03",
//                   "description": "virtual Ethernet adapter", "type": 6,
//                   "index": 2, "addresses": ["192.0.2.10", "2001:db8::10"] } ]
//
// "type" is the interface type (6 Ethernet, 131 tunnel, …; 6 when left out).
std::unique_ptr<kto::platform::Adapters> makeHostAdapters();
