#include "platform/KnownFolders.h"

namespace kto::platform {

std::optional<std::string> SimKnownFolders::userFolder(UserFolder which) {
    std::lock_guard<std::mutex> g(m_);
    return which == UserFolder::Data ? localAppData_ : std::nullopt;
}

void SimKnownFolders::setLocalAppData(std::optional<std::string> folder) {
    std::lock_guard<std::mutex> g(m_);
    localAppData_ = std::move(folder);
}

// Under the sim platform Local AppData is unresolved, so nothing is written
// into the real user folders.
std::unique_ptr<KnownFolders> makeSimKnownFolders() { return std::make_unique<SimKnownFolders>(); }

}  // namespace kto::platform
