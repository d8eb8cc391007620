#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "link/AdapterEntry.h"

namespace kto::cli {

// A command runs several library operations a few milliseconds apart (a
// lookup, the busy check, the setup), and each enumerated the host's
// adapters and capture devices afresh. A list enumerated less than
// kAdapterListReuse ago is handed out again instead; a failed enumeration
// is never kept, and a longer command (--watch) enumerates again.
inline constexpr std::chrono::milliseconds kAdapterListReuse{1000};

using AdapterProbe = std::function<std::unique_ptr<AdapterEntry>()>;
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The probe for the engine: `enumerate` at most once per kAdapterListReuse.
AdapterProbe reusingAdapterProbe(AdapterProbe enumerate, SteadyNow now = {});

}  // namespace kto::cli
