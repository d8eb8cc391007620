/*
 * Reports a preset adapter list, or just the status when that is nonzero.
 */
#include "platform/Adapters.h"

namespace kto::platform {

AdapterList SimAdapters::list() {
    AdapterList out;
    out.status = status_;
    if (status_ == 0) out.adapters = adapters_;
    return out;
}

}  // namespace kto::platform
