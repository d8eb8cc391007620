/*
 * Simulates the conditions for starting a driver service, with error codes per operation and a
 * capture right that can be withdrawn, both guarded by sm_.
 */
#include <cerrno>

#include "platform/ServiceManager.h"

namespace kto::platform {

void SimServiceManager::fail(Op op, int error) {
    std::lock_guard<std::mutex> g(sm_);
    // An injected error is not used up by reading it; it stays until error 0 is passed for the
    // same operation.
    if (error) errors_[op] = error;
    else errors_.erase(op);
}

void SimServiceManager::setCaptureRight(bool granted) {
    std::lock_guard<std::mutex> g(sm_);
    captureRight_ = granted;
}

int SimServiceManager::injected(Op op) {
    std::lock_guard<std::mutex> g(sm_);
    const auto it = errors_.find(op);
    return it == errors_.end() ? 0 : it->second;
}

int SimServiceManager::startCheck(const std::wstring& driverFile, std::string& detail) {
    // A bad driver file is reported ahead of a missing right.
    if (const int e = checkDriverFile(driverFile, detail)) return e;
    std::lock_guard<std::mutex> g(sm_);
    if (!captureRight_) {
        detail = captureRightMissing(EPERM);
        return EPERM;
    }
    return 0;
}

std::unique_ptr<ServiceManager> makeSimServiceManager() { return std::make_unique<SimServiceManager>(); }

}  // namespace kto::platform
