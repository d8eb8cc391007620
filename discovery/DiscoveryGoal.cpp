#include "discovery/DiscoveryGoal.h"

#include <algorithm>

#include "model/Validation.h"

DiscoveryGoal::DiscoveryGoal(const DiscoveryGoal& other) {
    std::lock_guard<std::mutex> hold(other.lock_);
    wanted_ = other.wanted_;
    answered_ = other.answered_;
    seen_ = other.seen_;
    expected_ = other.expected_;
    onlyWanted_ = other.onlyWanted_;
    onlyWantedSources_ = other.onlyWantedSources_;
}

void DiscoveryGoal::want(Wanted wanted) {
    std::lock_guard<std::mutex> hold(lock_);
    wanted_.push_back(std::move(wanted));
    answered_.push_back(false);
}

bool DiscoveryGoal::probes(const std::string& adapterName) const {
    // Reads the wanted list without the lock, so calls to want must be over before threads share
    // the goal.
    if (!onlyWanted_) return true;
    return std::any_of(wanted_.begin(), wanted_.end(), [&](const Wanted& w) { return w.adapter == adapterName; });
}

bool DiscoveryGoal::admits(const kto::link::MacAddress& source) const {
    if (!onlyWantedSources_) return true;
    // wanted_ is not changed once the threads run.
    return std::any_of(wanted_.begin(), wanted_.end(), [&](const Wanted& w) { return w.mac && *w.mac == source; });
}

bool DiscoveryGoal::matches(const Wanted& w, const CKTOTarnelController& c) const {
    if (w.productVersion != 0 && w.productVersion != c.getProductVersion()) return false;
    if (!w.serviceTag.empty() && w.serviceTag != c.getServiceTag()) return false;
    if (w.mac) return *w.mac == c.GetMacAddressBytes() && (w.serial.empty() || w.serial == c.getSerialNumber());
    return kto::equalNoCase(w.serial, c.getSerialNumber());
}

bool DiscoveryGoal::metLocked() const {
    if (expected_ != 0 && seen_.size() >= expected_) return true;
    // all_of is true for an empty list, so without the first test a goal that wants nothing would
    // be met at once.
    return !wanted_.empty() && std::all_of(answered_.begin(), answered_.end(), [](bool a) { return a; });
}

bool DiscoveryGoal::record(const std::string& adapterName, const std::vector<CKTOTarnelControllerPtr>& found) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const CKTOTarnelControllerPtr& c : found) {
        // Counted as the engine keeps them: one per product version and
        // serial number, none without a serial number.
        if (!c || c->getSerialNumber().empty()) continue;
        // The set absorbs repeats, so a thread may pass its whole list again on each call.
        seen_.emplace(c->getProductVersion(), c->getSerialNumber());
        for (size_t i = 0; i < wanted_.size(); ++i)
            if (!answered_[i] && matches(wanted_[i], *c)) answered_[i] = true;
    }
    if (metLocked()) return true;
    // A count is reached across all adapters, so no single thread can tell that its share is done.
    if (expected_ != 0) return false;
    bool ownWanted = false;
    for (size_t i = 0; i < wanted_.size(); ++i) {
        if (answered_[i]) continue;
        // One still to come here, or one that may come on any adapter.
        if (wanted_[i].adapter.empty() || wanted_[i].adapter == adapterName) return false;
    }
    // A thread on an adapter that no wanted controller names gets false and reads on until the
    // whole goal is met.
    for (const Wanted& w : wanted_) ownWanted = ownWanted || w.adapter == adapterName;
    return ownWanted;
}

bool DiscoveryGoal::met() const {
    std::lock_guard<std::mutex> hold(lock_);
    return metLocked();
}

std::vector<DiscoveryGoal::Wanted> DiscoveryGoal::missing() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Wanted> out;
    for (size_t i = 0; i < wanted_.size(); ++i)
        if (!answered_[i]) out.push_back(wanted_[i]);
    return out;
}
