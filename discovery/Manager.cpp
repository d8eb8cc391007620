#include "discovery/Manager.h"

#include <cwctype>
#include <exception>
#include <thread>

#include "discovery/AdapterProbe.h"
#include "discovery/DiscoveryState.h"
#include "errors/ConfigErrors.h"
#include "trace/ArvTrace.h"
#include "trace/Conversions.h"

namespace {

// The length check comes first, so index i is valid in both strings. Case is folded one code unit
// at a time under the current C locale: "00ab" equals "00AB", and two empty strings are equal.
bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

std::wstring wide(const std::string& narrow) {
    std::wstring out;
    NarrowToWide(narrow.c_str(), out);
    return out;
}

// Null for a null pointer as well as for a controller of another type. The result is borrowed from
// c and must not outlive it.
const CKTOTarnelController* tarnel(const IktoControllerPtr& c) {
    return dynamic_cast<const CKTOTarnelController*>(c.get());
}

// The same controller seen twice (on two adapters, or answering twice).
bool sameAnswer(const IktoController& a, const IktoController& b) {
    return a.getMacAddress() == b.getMacAddress() && a.getPublicKey() == b.getPublicKey();
}

CKTOTarnelController::ConflictingAnswer answerOf(const CKTOTarnelController& c) {
    return {c.GetMacAddressBytes(), c.getPublicKey()};
}

void markConflict(const IktoControllerPtr& kept, const IktoControllerPtr& other) {
    auto keptT = std::dynamic_pointer_cast<CKTOTarnelController>(kept);
    const CKTOTarnelController* otherT = tarnel(other);
    if (!keptT || !otherT) return;
    keptT->AddConflictingAnswer(answerOf(*keptT));
    keptT->AddConflictingAnswer(answerOf(*otherT));
}

// Holds the process-wide discovery lock for as long as one discovery runs.
class DiscoveryLockScope {
public:
    explicit DiscoveryLockScope(kto::DiscoveryState& state) : state_(state) {
        // Must happen before the first thread starts: a thread that finds no lock drops its
        // results.
        state_.discoveryLock = std::make_unique<std::mutex>();
    }
    // Runs only after the threads are joined, since destroying a mutex that a thread still holds
    // or waits for is undefined behaviour.
    ~DiscoveryLockScope() { state_.discoveryLock.reset(); }
    DiscoveryLockScope(const DiscoveryLockScope&) = delete;
    DiscoveryLockScope& operator=(const DiscoveryLockScope&) = delete;

private:
    kto::DiscoveryState& state_;
};

}  // namespace

CManager::CManager(uint32_t productSelection, uint32_t timeLimit, Environment environment)
    : productSelection_(productSelection), timeLimit_(timeLimit), environment_(std::move(environment)) {}

CManager::~CManager() = default;

bool CManager::InitializeAdapters() {
    // Only success is remembered. After a failure the next call probes again and, if that fails
    // too, adds the message a second time on a new line.
    if (adapters_) return true;
    KTO_TRACE(2, "CManager::InitializeAdapters", L"Initializing adapters for configuration.");
    if (environment_.probe) {
        adapters_ = environment_.probe();
    } else {
        CArvAdapterProbe probe;
        adapters_ = probe.run();
    }
    if (adapters_) {
        adapterCount_ = 0;
        for (const AdapterEntry* a = adapters_.get(); a; a = a->next.get()) ++adapterCount_;
        KTO_TRACE(2, "CManager::InitializeAdapters", L"Found %d adapters", static_cast<int>(adapterCount_));
        return true;
    }
    if (!errorText_.empty()) errorText_ += L'\n';
    errorText_ += L"Error: No network adapters found. ";
    return false;
}

int CManager::DiscoveryThreadFunction(const DiscoveryThreadParam& param) {
    constexpr const char* fn = "CManager::DiscoveryThreadFunction";
    const std::string device = param.adapter ? param.adapter->deviceName : std::string();
    KTO_TRACE(2, fn, L"Discovering Controllers on adapter: %hs", device.c_str());
    std::vector<CKTOTarnelControllerPtr> found;
    {
        CHello4 hello(param.adapter, static_cast<uint16_t>(param.productSelection & 0xFFFF),
                      param.goal ? environment_.forExchanges() : environment_.opener, environment_.clock);
        CHello4::Enough enough;
        DiscoveryGoal* goal = param.goal;
        const std::string name = param.adapter ? param.adapter->adapterName : std::string();
        if (goal || answerListener_) {
            // Each answer is handled as it arrives: told on at once, and
            // the goal asked whether it is met.
            enough = [this, goal, name, told = size_t{0}](const std::vector<CKTOTarnelControllerPtr>& so) mutable {
                for (; told < so.size(); ++told) tellAnswer(so[told]);
                return goal && goal->record(name, so);
            };
        }
        if (goal) {
            if (goal->filtersSources())
                hello.setSourceFilter([goal](const kto::link::MacAddress& source) { return goal->admits(source); });
        }
        const int rc = hello.run(found, static_cast<int32_t>(param.timeLimit), enough);
        if (rc != 0) KTO_TRACE(1, fn, L"Probing '%hs': Returned error %d.", device.c_str(), rc);
    }
    kto::DiscoveryState* state = kto::discoveryState();
    if (state && state->discoveryLock) {
        std::lock_guard<std::mutex> hold(*state->discoveryLock);
        for (const auto& c : found)
            if (c && !c->getSerialNumber().empty()) state->discoveredControllers.push_back(c);
    }
    KTO_TRACE(2, fn, L"Found %d Controllers on adapter: %hs", static_cast<int>(found.size()), device.c_str());
    return 0;
}

void CManager::tellAnswer(const CKTOTarnelControllerPtr& controller) {
    if (!answerListener_ || !controller || controller->getSerialNumber().empty()) return;
    std::lock_guard<std::mutex> one(answerLock_);
    try {
        answerListener_(controller);
    } catch (...) {
        // A listener's fault must not end the discovery thread's exchange.
        KTO_TRACE(1, "CManager::DiscoveryThreadFunction", L"The answer listener failed");
    }
}

int CManager::FindControllersOnHost() { return FindControllersOnHost(nullptr); }

int CManager::FindControllersOnHost(DiscoveryGoal* goal) {
    constexpr const char* fn = "CManager::FindControllersOnHost";
    KTO_TRACE(2, fn, L"CManager::FindControllersOnHost() > Searching for controllers(on host)");
    kto::DiscoveryState* state = kto::discoveryState();
    controllers_.clear();
    if (!state) {
        KTO_TRACE(1, fn, L"No process-wide discovery state; nothing probed");
        return 0;
    }
    state->discoveredControllers.clear();
    {
        DiscoveryLockScope lockScope(*state);
        std::vector<DiscoveryThreadParam> params;
        params.reserve(kMaxDiscoveryThreads);
        if (goal && goal->empty()) goal = nullptr;
        for (const AdapterEntry* a = adapters_.get(); a && params.size() < kMaxDiscoveryThreads; a = a->next.get()) {
            if (goal && !goal->probes(a->adapterName)) continue;
            params.push_back(DiscoveryThreadParam{a, productSelection_, timeLimit_, goal});
        }

        std::vector<std::thread> threads;
        threads.reserve(params.size());
        for (const DiscoveryThreadParam& p : params) {
            try {
                threads.emplace_back([this, &p] {
                    try {
                        DiscoveryThreadFunction(p);
                    } catch (const std::exception& e) {
                        KTO_TRACE(1, "CManager::DiscoveryThreadFunction", L"Discovery on adapter %hs failed: %hs",
                                  p.adapter->deviceName.c_str(), e.what());
                    } catch (...) {
                        KTO_TRACE(1, "CManager::DiscoveryThreadFunction", L"Discovery on adapter %hs failed",
                                  p.adapter->deviceName.c_str());
                    }
                });
            } catch (...) {
                KTO_TRACE(2, fn, L"Failed to create thread for adapter:%s", wide(p.adapter->deviceName).c_str());
            }
        }
        for (std::thread& t : threads) t.join();
    }
    for (const IktoControllerPtr& c : state->discoveredControllers) {
        if (!c) continue;
        std::wstring serial = c->getSerialNumber();
        if (serial.empty()) continue;
        IktoControllerPtr& stored = controllers_[ControllerKey{c->getProductVersion(), std::move(serial)}];
        if (stored && !sameAnswer(*stored, *c)) {
            // Another MAC address or key under the same serial number: one
            // of them is not the controller it claims to be, and which one
            // cannot be told, so neither replaces the other; the first
            // stays, marked, and every exchange with it is refused.
            markConflict(stored, c);
            continue;
        }
        stored = c;
    }
    for (const auto& [key, c] : controllers_) {
        const CKTOTarnelController* t = tarnel(c);
        if (t && t->InConflict())
            KTO_TRACE(1, fn, L"%s", t->ConflictText().c_str());
    }
    KTO_TRACE(2, fn, L"CManager::FindControllersOnHost() > discovered %d controllers(on host) : code %d",
              static_cast<int>(controllers_.size()), 0);
    return 0;
}

CKTOTarnelControllerPtr CManager::FindControllerBySerialNumber(const std::wstring& serialNumber) {
    // The whole wait, though the serial number may answer at once: a serial
    // number pins no identity, and only the whole wait sees a second answer
    // claiming the same controller (which is then refused, not used).
    FindControllersOnHost();
    for (const auto& [key, c] : controllers_) {
        if (key.first != 11 || !equalIgnoringCase(c->getSerialNumber(), serialNumber)) continue;
        if (auto t = std::dynamic_pointer_cast<CKTOTarnelController>(c)) return t;
    }
    return nullptr;
}

// Groups by version and service tag: two version 11 controllers with tag ABC1234 become one array,
// a third with another tag its own. Other controller types and empty serial numbers are skipped,
// and out keeps what it already held.
void CManager::JoinArrays(IktoArrayList& out, const ControllerMap& controllers) {
    KTO_TRACE(2, "CManager::JoinArrays", L"CManager::JoinArrays() > Joining the arrays.");
    std::map<ControllerKey, std::shared_ptr<CKTOTarnelArray>> arrays;
    for (const auto& [key, c] : controllers) {
        const CKTOTarnelController* t = tarnel(c);
        if (!t || t->getSerialNumber().empty()) continue;
        // The subscript creates an empty slot for a new key, which the next line fills; a later
        // controller with the same key finds the array there.
        auto& array = arrays[ControllerKey{t->getProductVersion(), t->getServiceTag()}];
        if (!array) array = std::make_shared<CKTOTarnelArray>();
        array->addDiscoveredController(c);
    }
    for (auto& [key, array] : arrays) out.push_back(array);
}

// Null arrays and null controller slots are skipped. An empty mac would match a controller whose
// MAC text is empty, so DiscoverArrays calls this only with a non-empty one.
IktoArrayPtr CManager::FindArrayByMacAddress(const IktoArrayList& arrays, const std::wstring& mac) {
    for (const IktoArrayPtr& array : arrays) {
        if (!array) continue;
        const int32_t count = array->getControllerCount();
        for (int32_t i = 0; i < count; ++i) {
            IktoControllerPtr c = array->getController(static_cast<uint32_t>(i));
            if (c && equalIgnoringCase(c->getMacAddress(), mac)) return array;
        }
    }
    return nullptr;
}

int CManager::DiscoverArrays(IktoArrayList& out, const std::wstring& mac, std::wstring& errorText,
                             bool uninitializedOnly) {
    return DiscoverArrays(out, mac, errorText, uninitializedOnly, nullptr);
}

int CManager::DiscoverArrays(IktoArrayList& out, const std::wstring& mac, std::wstring& errorText,
                             bool uninitializedOnly, DiscoveryGoal* goal) {
    constexpr const char* fn = "CManager::DiscoverArrays";
    if (!adapters_) {
        errorText = configErrorText(KTO_ERR_NO_ADAPTERS);
        return KTO_ERR_NO_ADAPTERS;
    }
    try {
        // The return value is not needed, as it is 0 in every case; trouble shows up as missing
        // controllers or as an exception.
        FindControllersOnHost(goal);
        IktoArrayList arrays;
        JoinArrays(arrays, controllers_);
        if (!arrays.empty()) {
            KTO_TRACE(2, fn, L"Found total of %d arrays", static_cast<int>(arrays.size()));
            // The MAC address takes precedence over uninitializedOnly, so the array is returned
            // whatever its state. When nothing matches, out is unchanged and the result is still
            // 0.
            if (!mac.empty()) {
                KTO_TRACE(2, fn, L"Searching Array by MAC Address.");
                if (IktoArrayPtr found = FindArrayByMacAddress(arrays, mac)) out.push_back(found);
            } else if (!uninitializedOnly) {
                KTO_TRACE(2, fn, L"All Arrays requested");
                out.insert(out.end(), arrays.begin(), arrays.end());
            } else {
                KTO_TRACE(2, fn, L"Only UnInitialized Arrays requested");
                for (const IktoArrayPtr& a : arrays)
                    if (a->getArrayState() == CKTOTarnelArray::kStateNoneInitialized) out.push_back(a);
            }
        }
        KTO_TRACE(2, fn, L"Found %d matching arrays", static_cast<int>(out.size()));
        return 0;
    } catch (...) {
        errorText = configErrorText(KTO_ERR_DISCOVER_ARRAYS);
        KTO_TRACE(1, fn, L"%s", errorText.c_str());
        return KTO_ERR_DISCOVER_ARRAYS;
    }
}

// Selects straight from controllers_ without pairing, so each controller is judged by its own
// initialised state and not by that of its array.
int CManager::DiscoverTarnelControllers(TarnelControllerList& out, std::wstring& errorText, bool uninitializedOnly) {
    constexpr const char* fn = "CManager::DiscoverTarnelControllers";
    if (!adapters_) {
        errorText = configErrorText(KTO_ERR_NO_ADAPTERS);
        return KTO_ERR_NO_ADAPTERS;
    }
    try {
        const int rc = FindControllersOnHost();
        for (const auto& [key, c] : controllers_) {
            if (key.first != 11) continue;
            // The cast yields a shared pointer, so the controllers in out stay alive after a later
            // discovery clears the map.
            auto t = std::dynamic_pointer_cast<IktoTarnelController>(c);
            if (!t) continue;
            if (!uninitializedOnly || !t->isInitialized()) out.push_back(t);
        }
        KTO_TRACE(2, fn, L"Found %d matching arrays", static_cast<int>(out.size()));
        return rc;
    } catch (...) {
        errorText = configErrorText(KTO_ERR_DISCOVER_CONTROLLERS);
        KTO_TRACE(1, fn, L"%s", errorText.c_str());
        return KTO_ERR_DISCOVER_CONTROLLERS;
    }
}
