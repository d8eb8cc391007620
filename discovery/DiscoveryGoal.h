#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/Frame.h"
#include "model/TarnelController.h"

// What a targeted discovery is after, so that its hello exchanges can end as
// soon as it has answered instead of always waiting out the time limit: a
// set of known controllers (by MAC address, or by serial number), or a number
// of controllers. An empty goal is never met (the full wait).
//
// Shared by the discovery threads of one run; record and doneFor lock.
class DiscoveryGoal {
public:
    struct Wanted {
        // Matched by MAC address when given, else by serial number (letter
        // case ignored); with a MAC address a serial number, service tag or
        // product version that is given must match too (exactly).
        std::optional<kto::link::MacAddress> mac;
        std::wstring serial;
        uint32_t productVersion = 0;
        // The adapter (interface name) it is expected on; "" for any. A
        // thread on that adapter may end once its own wanted controllers
        // have answered, and with onlyWantedAdapters no other adapter is probed.
        std::string adapter;
        std::wstring serviceTag;  // "" for any
    };

    DiscoveryGoal() = default;
    DiscoveryGoal(const DiscoveryGoal& other);
    DiscoveryGoal& operator=(const DiscoveryGoal&) = delete;

    void want(Wanted wanted);
    // Met once `count` controllers (distinct product version and serial
    // number) have answered, across all adapters.
    void expectControllers(size_t count) { expected_ = count; }
    // Probe only the adapters the wanted controllers name.
    void setOnlyWantedAdapters(bool only) { onlyWanted_ = only; }
    // Drop every frame whose source is not a wanted MAC address before it
    // is stored or read, so that other answers (a flood) cannot crowd out
    // the wanted ones.
    void setOnlyWantedSources(bool only) { onlyWantedSources_ = only; }
    // Whether a frame from `source` is kept.
    bool admits(const kto::link::MacAddress& source) const;
    bool filtersSources() const { return onlyWantedSources_; }

    bool empty() const { return wanted_.empty() && expected_ == 0; }
    bool onlyWantedAdapters() const { return onlyWanted_; }
    // Whether a discovery thread should run on this adapter.
    bool probes(const std::string& adapterName) const;

    // Notes the controllers a thread on `adapterName` has found so far and
    // tells whether that thread may stop reading: the goal is met, or every
    // wanted controller expected on this adapter has answered and none is
    // expected anywhere.
    bool record(const std::string& adapterName, const std::vector<CKTOTarnelControllerPtr>& found);
    bool met() const;
    // The wanted controllers that have not answered (in the order wanted).
    std::vector<Wanted> missing() const;

private:
    bool matches(const Wanted& w, const CKTOTarnelController& c) const;
    bool metLocked() const;

    mutable std::mutex lock_;
    std::vector<Wanted> wanted_;
    std::vector<bool> answered_;
    std::set<std::pair<uint32_t, std::wstring>> seen_;
    size_t expected_ = 0;
    bool onlyWanted_ = false;
    bool onlyWantedSources_ = false;
};
