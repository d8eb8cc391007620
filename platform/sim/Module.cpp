/*
 * Hands out a settable folder as the module's own; reads and changes go through one mutex.
 */
#include "platform/Module.h"

namespace kto::platform {

std::string SimModule::ownFolder() {
    std::lock_guard<std::mutex> g(m_);
    return folder_;
}

void SimModule::setFolder(std::string folder) {
    std::lock_guard<std::mutex> g(m_);
    folder_ = std::move(folder);
}

std::unique_ptr<Module> makeSimModule() { return std::make_unique<SimModule>(); }

}  // namespace kto::platform
