/*
 * Collects written texts in memory, in order, under one mutex; readers get a copy, so a later
 * write or clear does not change it.
 */
#include "platform/DebugOut.h"

namespace kto::platform {

void SimDebugOut::write(std::wstring_view text) {
    std::lock_guard<std::mutex> g(m_);
    texts_.emplace_back(text);
}

std::vector<std::wstring> SimDebugOut::texts() const {
    std::lock_guard<std::mutex> g(m_);
    return texts_;
}

void SimDebugOut::clear() {
    std::lock_guard<std::mutex> g(m_);
    texts_.clear();
}

std::unique_ptr<DebugOut> makeSimDebugOut() { return std::make_unique<SimDebugOut>(); }

}  // namespace kto::platform
