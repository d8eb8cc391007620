/*
 * Keeps an initialisation count for each thread and one table of classes for the process, and
 * creates objects from that table. A caller initialises its thread, turns a ProgID into a class
 * identifier and passes that to createInstance. Lookups copy the entry out under the table's
 * mutex, so a factory runs with no lock held and may use the table itself. Guards nested on the
 * same ProgID must end in reverse order, since each puts back what it found.
 */
#include "host/component/ComRuntime.h"

#include <map>
#include <mutex>

#include "host/component/Registration.h"
#include "platform/Utf8.h"

namespace kto::com {

namespace {

struct ThreadState {
    int count = 0;
    Apartment model = Apartment::multiThreaded;
};
thread_local ThreadState tls;

// The classes of the component, registered on first use: the programs and
// tests that link the layers have no load hook to do it.
class ClassTable {
public:
    static ClassTable& get() {
        static ClassTable table;
        return table;
    }
    bool find(const std::wstring& progId, ClassEntry& out) {
        std::lock_guard lock(m_);
        const auto it = byProgId_.find(progId);
        if (it == byProgId_.end()) return false;
        out = it->second;
        return true;
    }
    // The table is keyed by ProgID, so this is a linear search; if two entries share a class
    // identifier, the first in ProgID order is used.
    bool findClass(const Guid& clsid, ClassEntry& out) {
        std::lock_guard lock(m_);
        for (const auto& [id, e] : byProgId_)
            if (e.clsid == clsid) {
                out = e;
                return true;
            }
        return false;
    }
    // A null entry removes the ProgID. previous is filled only when the answer is true.
    bool replace(const std::wstring& progId, ClassEntry* entry, ClassEntry& previous) {
        std::lock_guard lock(m_);
        const auto it = byProgId_.find(progId);
        const bool had = it != byProgId_.end();
        if (had) previous = it->second;
        if (entry) byProgId_[progId] = *entry;
        else if (had) byProgId_.erase(it);
        return had;
    }

private:
    ClassTable() {
        for (auto& [progId, entry] : componentClasses()) byProgId_.emplace(progId, std::move(entry));
    }
    std::mutex m_;
    std::map<std::wstring, ClassEntry> byProgId_;
};

}  // namespace

HRESULT initialize(Apartment model) {
    if (tls.count > 0) {
        if (tls.model != model) return hr::changedMode;
        ++tls.count;
        return hr::okFalse;
    }
    // Reached only with a count of zero, so a thread that has balanced its calls may choose the
    // other model.
    tls.model = model;
    tls.count = 1;
    return hr::ok;
}

void uninitialize() {
    // A surplus call is ignored; a negative count would upset the next initialize().
    if (tls.count > 0) --tls.count;
}

bool initializedOnThisThread() { return tls.count > 0; }

HRESULT classFromProgId(const std::wstring& progId, Guid& clsid) {
    ClassEntry e;
    if (!ClassTable::get().find(progId, e)) return hr::invalidClassString;
    clsid = e.clsid;
    return hr::ok;
}

HRESULT createInstance(const Guid& clsid, uint32_t context, const Guid& iid, DispatchRef& out) {
    // Cleared first, so every failure below leaves the caller with a null reference.
    out.reset();
    if (!initializedOnThisThread()) return hr::notInitialized;
    ClassEntry e;
    if (!(context & kInprocServer) || !ClassTable::get().findClass(clsid, e) || !e.factory)
        return hr::classNotRegistered;
    // Checked before the factory runs, to avoid building an object only to refuse it. The finished
    // object is asked again below.
    if (!(e.iid == iid)) return hr::noInterface;
    DispatchRef obj;
    try {
        obj = e.factory();
    } catch (const std::bad_alloc&) {
        return hr::outOfMemory;
    } catch (...) {
        return hr::fail;
    }
    if (!obj) return hr::fail;
    if (!obj->implements(iid)) return hr::noInterface;
    out = std::move(obj);
    return hr::ok;
}

ScopedClassEntry::ScopedClassEntry(std::wstring progId, std::function<DispatchRef()> factory)
    : progId_(std::move(progId)) {
    ClassEntry current;
    ClassTable::get().find(progId_, current);
    if (factory) {
        ClassEntry next = current;
        // An unregistered ProgID gets a class identifier made from its name, "Demo.Item" becoming
        // "{Demo.Item}". A registered one keeps its identifiers, and only the factory changes.
        if (next.clsid.text.empty()) next.clsid.text = "{" + platform::toUtf8(progId_) + "}";
        next.factory = std::move(factory);
        had_ = ClassTable::get().replace(progId_, &next, previous_);
    } else {
        had_ = ClassTable::get().replace(progId_, nullptr, previous_);
    }
}

ScopedClassEntry::~ScopedClassEntry() {
    ClassEntry ignored;
    // If nothing was registered before, the null entry removes what the guard added.
    ClassTable::get().replace(progId_, had_ ? &previous_ : nullptr, ignored);
}

}  // namespace kto::com
