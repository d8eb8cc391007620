#include "tools/ktoconfig/arrays/ArrayLookup.h"

#include <algorithm>
#include <cctype>

#include "discovery/KTOConfigMgr.h"
#include "model/IktoController.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

ArrayLookup findArray(const std::string& tag, uint32_t timeout) {
    ArrayLookup out;
    IktoArrayList arrays;
    std::wstring message;
    int32_t code = 0;
    {
        Countdown countdown("Looking for array " + safeText(tag), timeout);
        code = _GetArrays(arrays, CKTOConfigManager::kTarnelProductSelection, message, std::wstring(), false,
                          timeout, std::wstring());
    }
    if (code != 0) {
        printLibraryError(code, message);
        out.exitStatus = kExitUsage;
        return out;
    }
    IktoArrayPtr loose;
    int looseCount = 0;
    std::string seen;
    for (const IktoArrayPtr& a : arrays) {
        if (!a) continue;
        const std::string id = safeText(a->getArrayId());
        seen += (seen.empty() ? "" : ", ") + id;
        if (id == tag) {
            out.array = a;
            return out;
        }
        if (sameIgnoringCase(id, tag)) {
            loose = a;
            ++looseCount;
        }
    }
    if (looseCount == 1) {
        out.array = loose;
        return out;
    }
    printError("no array " + tag + " answered" + (seen.empty() ? " (none did)" : " (found: " + seen + ")"));
    out.exitStatus = kExitFailed;
    return out;
}

IktoControllerList pickControllers(const IktoArray& array, const std::string& which) {
    IktoControllerList out;
    std::string names;
    for (const IktoControllerPtr& c : array.getControllers()) {
        if (!c) continue;
        const std::string serial = safeText(c->getSerialNumber());
        const std::string mac = safeText(c->getMacAddress());
        names += (names.empty() ? "" : ", ") + serial + " (" + mac + ")";
        if (which.empty() || sameIgnoringCase(which, serial) || sameIgnoringCase(which, mac)) out.push_back(c);
    }
    if (out.empty())
        printError("array " + safeText(array.getArrayId()) + " has no controller " + which +
                   (names.empty() ? "" : "; it has " + names));
    return out;
}

ControllerLookup findControllers(const std::string& tag, const std::string& which, uint32_t timeout) {
    ControllerLookup out;
    const ArrayLookup found = findArray(tag, timeout);
    out.array = found.array;
    out.exitStatus = found.exitStatus;
    if (!found.array) return out;
    out.controllers = pickControllers(*found.array, which);
    if (out.controllers.empty()) out.exitStatus = kExitUsage;
    return out;
}

IktoControllerPtr primaryOf(const IktoArray& array) {
    for (const IktoControllerPtr& c : array.getControllers())
        if (auto t = std::dynamic_pointer_cast<IktoTarnelController>(c); t && t->isPrimaryController()) return c;
    return nullptr;
}

}  // namespace kto::cli
