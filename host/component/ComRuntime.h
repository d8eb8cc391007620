#pragma once
#include <functional>
#include <string>

#include "host/component/ComTypes.h"

// Per-thread initialisation and object creation by ProgID.
namespace kto::com {

enum class Apartment { multiThreaded, apartmentThreaded };

// Counted per thread: ok the first time, okFalse again in the same model,
// hr::changedMode (nothing counted) in the other one. Every success is
// paired with one uninitialize().
HRESULT initialize(Apartment model = Apartment::multiThreaded);
void uninitialize();
bool initializedOnThisThread();

inline constexpr uint32_t kInprocServer = 1;  // class context: in process

// The class registered under the ProgID, or hr::invalidClassString.
HRESULT classFromProgId(const std::wstring& progId, Guid& clsid);
// A new object of the class answering for `iid`. Needs an initialised thread.
HRESULT createInstance(const Guid& clsid, uint32_t context, const Guid& iid, DispatchRef& out);

// What a ProgID is registered with.
struct ClassEntry {
    Guid clsid;
    Guid iid;
    std::function<DispatchRef()> factory;  // may throw: creation then fails
};

// Replaces the registration of a ProgID for the guard's life (an empty
// factory unregisters it), then restores what was there.
class ScopedClassEntry {
public:
    ScopedClassEntry(std::wstring progId, std::function<DispatchRef()> factory);
    ~ScopedClassEntry();
    ScopedClassEntry(const ScopedClassEntry&) = delete;
    ScopedClassEntry& operator=(const ScopedClassEntry&) = delete;

private:
    std::wstring progId_;
    bool had_ = false;
    ClassEntry previous_;
};

// Balances a successful initialize() when it ends.
class ScopedInitialize {
public:
    explicit ScopedInitialize(Apartment model = Apartment::multiThreaded) : result_(initialize(model)) {}
    ~ScopedInitialize() {
        if (succeeded(result_)) uninitialize();
    }
    ScopedInitialize(const ScopedInitialize&) = delete;
    ScopedInitialize& operator=(const ScopedInitialize&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace kto::com
