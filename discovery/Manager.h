#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "discovery/DiscoveryGoal.h"
#include "discovery/Hello4.h"
#include "link/AdapterEntry.h"
#include "link/L2.h"
#include "model/IktoArray.h"
#include "model/IktoController.h"
#include "model/TarnelArray.h"
#include "model/TarnelController.h"

// The engine behind every operation of the configuration manager: built for
// one operation, it probes the host adapters, runs the hello exchange on all
// of them at once (one thread per adapter, at most 24), keeps one entry per
// controller and answers the discovery queries. The operations on one
// controller or array build on the same pieces: adapters(), environment()
// and FindControllerBySerialNumber.
class CManager {
public:
    static constexpr size_t kMaxDiscoveryThreads = 24;

    // What the engine reaches the network through; an empty member takes
    // the real one (adapter probe, capture link, steady clock).
    struct Environment {
        std::function<std::unique_ptr<AdapterEntry>()> probe;
        kto::link::LinkOpener opener;
        CHello4::MillisClock clock;
        // Links for unicast exchanges and for hellos bounded by a goal,
        // which open fast (no capture ring); empty: opener.
        kto::link::LinkOpener quickOpener;

        const kto::link::LinkOpener& forExchanges() const { return quickOpener ? quickOpener : opener; }
    };

    // (product version, serial number), product version first; serial
    // numbers compare by code unit, case-sensitive.
    using ControllerKey = std::pair<uint32_t, std::wstring>;
    using ControllerMap = std::map<ControllerKey, IktoControllerPtr>;
    using TarnelControllerList = std::vector<std::shared_ptr<IktoTarnelController>>;

    // One per discovery thread.
    struct DiscoveryThreadParam {
        const AdapterEntry* adapter = nullptr;
        uint32_t productSelection = 0;  // the thread uses the low 16 bits
        uint32_t timeLimit = 0;         // seconds
        DiscoveryGoal* goal = nullptr;  // a targeted discovery's, shared by its threads
    };

    // Told of each controller (with a serial number) as soon as its hello
    // answer has been handled, while the discovery still waits; called from
    // the discovery threads, one call at a time. A controller answering on
    // two adapters is told twice.
    using AnswerListener = std::function<void(const CKTOTarnelControllerPtr& controller)>;

    CManager(uint32_t productSelection, uint32_t timeLimit, Environment environment = {});
    ~CManager();
    CManager(const CManager&) = delete;
    CManager& operator=(const CManager&) = delete;

    // Probes the adapters once; false (with "Error: No network adapters
    // found. " added to errorText()) when there are none.
    bool InitializeAdapters();
    // A fresh discovery on every adapter into controllers(). Always 0.
    int FindControllersOnHost();
    // The same, but with a goal that is not empty the hello exchanges end as
    // soon as it is met (on the adapters it names, when it says so).
    int FindControllersOnHost(DiscoveryGoal* goal);
    // A fresh discovery (the whole time limit), then the product-version-11
    // controller whose serial number equals `serialNumber` ignoring case;
    // none when there is none.
    CKTOTarnelControllerPtr FindControllerBySerialNumber(const std::wstring& serialNumber);
    // Pairs controllers sharing product version and service tag into arrays,
    // appended in (product version, service tag) order.
    void JoinArrays(IktoArrayList& out, const ControllerMap& controllers);
    // All arrays, the uninitialised ones, or the one holding the controller
    // with MAC text `mac`: 0, 1007 without adapters, 1008 on an exception.
    int DiscoverArrays(IktoArrayList& out, const std::wstring& mac, std::wstring& errorText,
                       bool uninitializedOnly);
    // DiscoverArrays whose discovery ends once `goal` is met (see above).
    int DiscoverArrays(IktoArrayList& out, const std::wstring& mac, std::wstring& errorText, bool uninitializedOnly,
                       DiscoveryGoal* goal);
    // The product-version-11 controllers (the uninitialised ones when asked):
    // 0, 1007 without adapters, 1009 on an exception.
    int DiscoverTarnelControllers(TarnelControllerList& out, std::wstring& errorText, bool uninitializedOnly);
    // The first array holding a controller whose MAC text equals `mac`
    // ignoring case.
    static IktoArrayPtr FindArrayByMacAddress(const IktoArrayList& arrays, const std::wstring& mac);
    // The work of one discovery thread. Exit code 0.
    int DiscoveryThreadFunction(const DiscoveryThreadParam& param);

    // Set before a discovery starts.
    void setAnswerListener(AnswerListener listener) { answerListener_ = std::move(listener); }

    const AdapterEntry* adapters() const { return adapters_.get(); }
    uint32_t adapterCount() const { return adapterCount_; }
    uint32_t productSelection() const { return productSelection_; }
    uint32_t timeLimit() const { return timeLimit_; }
    const Environment& environment() const { return environment_; }
    const std::wstring& errorText() const { return errorText_; }
    const ControllerMap& controllers() const { return controllers_; }

private:
    void tellAnswer(const CKTOTarnelControllerPtr& controller);

    std::unique_ptr<AdapterEntry> adapters_;
    uint32_t productSelection_;
    uint32_t timeLimit_;
    std::wstring errorText_;
    ControllerMap controllers_;
    uint32_t adapterCount_ = 0;
    Environment environment_;
    AnswerListener answerListener_;
    std::mutex answerLock_;
};
