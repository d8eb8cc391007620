#include "tools/ktoconfig/arrays/ArrayLookup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>

#include "discovery/KTOConfigMgr.h"
#include "model/IktoController.h"
#include "model/TarnelController.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/output/ArrayShape.h"
#include "tools/ktoconfig/arrays/DiscoveryCache.h"
#include "tools/ktoconfig/output/ArrayJson.h"
#include "tools/ktoconfig/input/Adapters.h"
#include "tools/ktoconfig/input/NearestName.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter because std::tolower is undefined for negative char values.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Seventeen characters are six pairs of hex digits and five separators, so pair i starts at i * 3
// and its separator sits just before it. The length test up front keeps the indexing within the
// text. Each separator is checked by itself, so ':' and '-' may be mixed.
std::optional<kto::link::MacAddress> parseMacText(const std::string& text) {
    if (text.size() != 17) return std::nullopt;
    kto::link::MacAddress mac{};
    for (size_t i = 0; i < mac.size(); ++i) {
        const size_t at = i * 3;
        if (i > 0 && text[at - 1] != ':' && text[at - 1] != '-') return std::nullopt;
        unsigned value = 0;
        for (size_t k = at; k < at + 2; ++k) {
            const auto ch = static_cast<unsigned char>(text[k]);
            if (!std::isxdigit(ch)) return std::nullopt;
            // For "4B" the value is first 4, then 4 * 16 + 11 = 75.
            value = value * 16 + static_cast<unsigned>(std::isdigit(ch) ? ch - '0' : std::tolower(ch) - 'a' + 10);
        }
        mac[i] = static_cast<uint8_t>(value);
    }
    return mac;
}

namespace {

void warn(const std::string& line) { printWarning(line); }

int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string cachePathOf(const LookupOptions& o) {
    return o.cachePath.empty() ? DiscoveryCache::defaultPath() : o.cachePath;
}

// The cache, read; a file that cannot be trusted is left out with one line.
DiscoveryCache loadCache(const LookupOptions& o) {
    DiscoveryCache cache(cachePathOf(o));
    // A failed load leaves the cache empty but usable, so the lookup goes on with a full
    // discovery.
    if (auto why = cache.load()) warn("ignoring the discovery cache " + cache.path() + ": " + *why);
    return cache;
}

// The arrays in the list with the tag (exact, else those equal ignoring
// case when they are all of one tag) and, when asked, the product version.
IktoArrayList arraysTagged(const IktoArrayList& arrays, const std::string& tag, uint32_t productVersion) {
    IktoArrayList exact, loose;
    for (const IktoArrayPtr& a : arrays) {
        if (!a) continue;
        if (productVersion != 0 && static_cast<uint32_t>(a->getProductVersion()) != productVersion) continue;
        const std::string id = safeText(a->getArrayId());
        if (id == tag) exact.push_back(a);
        else if (sameIgnoringCase(id, tag)) loose.push_back(a);
    }
    if (!exact.empty()) return exact;
    for (const IktoArrayPtr& a : loose)
        if (a->getArrayId() != loose.front()->getArrayId()) return {};
    return loose;
}

std::vector<std::string> tagsOf(const IktoArrayList& arrays) {
    std::vector<std::string> tags;
    for (const IktoArrayPtr& a : arrays)
        if (a) tags.push_back(safeText(a->getArrayId()));
    return tags;
}

bool holdsController(const IktoArray& array, const std::string& which) {
    for (const IktoControllerPtr& c : array.getControllers())
        if (c && (sameIgnoringCase(which, safeText(c->getSerialNumber())) ||
                  sameIgnoringCase(which, safeText(c->getMacAddress()))))
            return true;
    return false;
}

// "TAG (product version 11): SN-A (…, primary), SN-B (…)"
std::string arrayLine(const IktoArray& a) {
    return safeText(a.getArrayId()) + " (product version " + std::to_string(a.getProductVersion()) +
           "): " + controllersText(a);
}

// One array of those tagged, or null with the refusal printed: several
// arrays answer to the tag, or the one array's answers are more than one
// array's, and neither the product version nor a controller says which.
IktoArrayPtr theOneArray(const IktoArrayList& tagged, const std::string& tag, const LookupOptions& o) {
    IktoArrayList picked = tagged;
    if (picked.size() > 1 && !o.controller.empty())
        std::erase_if(picked, [&](const IktoArrayPtr& a) { return !holdsController(*a, o.controller); });
    if (picked.size() == 1) {
        const ArrayShape shape = shapeOf(*picked.front());
        // A controller named alone is one controller, whichever array it is of.
        if (!shape.overfull() || (!o.controller.empty() && holdsController(*picked.front(), o.controller)))
            return picked.front();
    }
    if (picked.empty()) picked = tagged;
    std::string lines;
    for (const IktoArrayPtr& a : picked) lines += " " + arrayLine(*a) + ";";
    const bool versions = picked.size() > 1;
    printError("service tag " + tag + " is shared by more than one array:" + lines + " pick one with " +
               (versions ? "--product-version N" : "--controller SERIAL (blink, disks)") + "; nothing was sent");
    return nullptr;
}

// The partners the cache names that are not in the array found.
std::vector<std::string> missingPartners(const IktoArray& array, const CachedArray* cached) {
    std::vector<std::string> out;
    if (!cached) return out;
    for (const CachedController& c : cached->controllers) {
        bool here = false;
        for (const IktoControllerPtr& f : array.getControllers())
            here = here || (f && safeText(f->getSerialNumber()) == c.serial);
        if (!here) out.push_back(c.serial);
    }
    return out;
}

void warnConflicts(const IktoArray& array) {
    for (const IktoControllerPtr& c : array.getControllers())
        if (const std::string text = conflictText(c); !text.empty()) warn(text);
}

// Asks only the controllers the cache names, on their own adapters, and
// ends as soon as each has answered as recorded (MAC address, serial number
// and service tag) and the array is whole. Null (the caller discovers in
// full, after the one warning given here) otherwise; a library fault is
// printed and ends the lookup with the usage status.
ArrayLookup askCachedControllers(const CachedArray& cached, const LookupOptions& o, bool& fallBack) {
    ArrayLookup out;
    DiscoveryGoal goal;
    const std::wstring tag = platform::fromUtf8(cached.serviceTag);
    for (const CachedController& c : cached.controllers)
        goal.want({parseMacText(c.mac), platform::fromUtf8(c.serial), cached.productVersion, c.adapter, tag});
    goal.setOnlyWantedAdapters(true);
    goal.setOnlyWantedSources(true);
    IktoArrayList arrays;
    std::wstring message;
    const int32_t code = _DiscoverUntil(arrays, goal, o.answerSeconds, message, false, o.timeout);
    if (code != 0) {
        printLibraryError(code, message);
        out.exitStatus = kExitUsage;
        return out;
    }
    const IktoArrayList tagged = arraysTagged(arrays, cached.serviceTag, cached.productVersion);
    if (tagged.size() == 1 && goal.met() && shapeOf(*tagged.front()).whole()) {
        out.array = tagged.front();
        return out;
    }
    fallBack = true;
    std::string silent;
    for (const DiscoveryGoal::Wanted& w : goal.missing()) {
        for (const CachedController& c : cached.controllers)
            if (parseMacText(c.mac) == w.mac) silent += (silent.empty() ? "" : ", ") + c.serial + " (" + c.mac + ")";
    }
    if (!silent.empty() || tagged.size() != 1)
        warn("array " + cached.serviceTag + ": " + (silent.empty() ? std::string("its controllers") : silent) +
             " did not answer within " + std::to_string(o.answerSeconds) + " s; discovering again");
    else
        warn(notWholeText(*tagged.front(), missingPartners(*tagged.front(), &cached)) + "; discovering again");
    return out;
}

}  // namespace

void addLookupOptions(CLI::App& sub, LookupOptions& options) {
    sub.add_option("--product-version", options.productVersion,
                   "Only the array of this product version (when two share the service tag)")
        ->check(CLI::Range(1u, 65535u));
    sub.add_option("--timeout", options.timeout, "Seconds to wait for the controllers' answers")
        ->check(CLI::Range(CKTOConfigManager::kMinTimeLimit, CKTOConfigManager::kMaxTimeLimit))
        ->capture_default_str();
    sub.add_flag_function(
        "--no-cache", [&options](std::int64_t) { options.useCache = false; },
        "Discover afresh, waiting the whole time limit, without the discovery cache");
}

void rememberArrays(const IktoArrayList& arrays, const LookupOptions& options) {
    if (!options.useCache) return;
    // The file is read before it is written so that entries this discovery did not touch, such as
    // those of another network namespace, survive.
    DiscoveryCache cache = loadCache(options);
    cache.record(arrays, DiscoveryCache::currentNetns(), wallSeconds());
    if (auto why = cache.save()) warn("the discovery cache " + cache.path() + " was not written: " + *why);
}

ArrayLookup findArray(const std::string& tag, uint32_t timeout) {
    LookupOptions o;
    o.timeout = timeout;
    return findArray(tag, o);
}

namespace {
ArrayLookup lookUpArray(const std::string& tag, const LookupOptions& options);
}  // namespace

ArrayLookup findArray(const std::string& tag, const LookupOptions& options) {
    ArrayLookup out = lookUpArray(tag, options);
    if (!out.array) return out;
    if (const int status = checkKnownControllers(*out.array, options.known); status != 0) {
        out.array = nullptr;
        out.exitStatus = status;
    }
    return out;
}

namespace {
ArrayLookup lookUpArray(const std::string& tag, const LookupOptions& options) {
    std::optional<DiscoveryCache> cache;
    std::optional<CachedArray> known;
    bool warned = false;  // one warning for an array that is not whole
    if (options.useCache) {
        cache.emplace(loadCache(options));
        if (const CachedArray* entry =
                cache->find(tag, DiscoveryCache::currentNetns(), wallSeconds(), options.productVersion)) {
            known = *entry;
            printVerbose("array " + safeText(tag) + ": asking the " + std::to_string(known->controllers.size()) +
                         " controller(s) the discovery cache names, for up to " +
                         std::to_string(options.answerSeconds) + " s");
            bool fallBack = false;
            ArrayLookup quick = askCachedControllers(*known, options, fallBack);
            if (!fallBack) return quick;
            warned = true;
        }
    }

    ArrayLookup out;
    IktoArrayList arrays;
    std::wstring message;
    int32_t code = 0;
    if (!options.useCache) printVerbose("array " + safeText(tag) + ": --no-cache, so a full discovery");
    else if (!warned)
        printVerbose("array " + safeText(tag) + ": not in the discovery cache (or its record is stale), so a full discovery");
    {
        Countdown countdown("Looking for array " + safeText(tag), options.timeout);
        code = _GetArrays(arrays, CKTOConfigManager::kTarnelProductSelection, message, std::wstring(), false,
                          options.timeout, std::wstring());
    }
    if (code != 0) {
        printLibraryError(code, message);
        out.exitStatus = kExitUsage;
        return out;
    }
    if (cache) {
        cache->record(arrays, DiscoveryCache::currentNetns(), wallSeconds());
        if (auto why = cache->save()) warn("the discovery cache " + cache->path() + " was not written: " + *why);
    }
    const IktoArrayList tagged = arraysTagged(arrays, tag, options.productVersion);
    if (tagged.empty()) {
        const std::vector<std::string> seen = tagsOf(arrays);
        // A slip of the fingers is named from what answered or was cached.
        std::vector<std::string> known = seen;
        if (cache)
            for (const CachedArray& a : cache->arrays()) known.push_back(a.serviceTag);
        const std::optional<std::string> meant = nearestName(tag, known);
        printError("no array " + tag + (options.productVersion ? " of product version " +
                                                                     std::to_string(options.productVersion)
                                                               : std::string()) +
                   " answered" +
                   (seen.empty() ? " (none did on " + adapterList(discoveryAdapters()) + ")"
                                 : " (found: " + fewOf(seen) + ")") +
                   (meant ? "; did you mean " + *meant + "?" : std::string()));
        out.exitStatus = kExitFailed;
        return out;
    }
    out.array = theOneArray(tagged, tag, options);
    if (!out.array) {
        out.exitStatus = kExitFailed;
        return out;
    }
    warnConflicts(*out.array);
    if (!shapeOf(*out.array).whole()) {
        out.whole = false;
        out.notWhole = notWholeText(*out.array, missingPartners(*out.array, known ? &*known : nullptr));
        if (options.wholeOnly) {
            printError(out.notWhole);
            out.array = nullptr;
            out.exitStatus = kExitFailed;
        } else if (!warned) {
            warn(out.notWhole);
        }
    }
    return out;
}
}  // namespace

IktoControllerList pickControllers(const IktoArray& array, const std::string& which) {
    IktoControllerList out;
    // Collects each name while filtering, so that the error can list what the user could have
    // asked for.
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
    LookupOptions o;
    o.timeout = timeout;
    return findControllers(tag, which, o);
}

ControllerLookup findControllers(const std::string& tag, const std::string& which, const LookupOptions& options) {
    ControllerLookup out;
    LookupOptions own = options;
    own.controller = which;
    const ArrayLookup found = findArray(tag, own);
    out.array = found.array;
    out.exitStatus = found.exitStatus;
    if (!found.array) return out;
    out.controllers = pickControllers(*found.array, which);
    if (out.controllers.empty()) out.exitStatus = kExitUsage;
    return out;
}

IktoControllerPtr primaryOf(const IktoArray& array) {
    // The cast gives null for a null entry or another kind of controller, and both are passed
    // over.
    for (const IktoControllerPtr& c : array.getControllers())
        if (auto t = std::dynamic_pointer_cast<IktoTarnelController>(c); t && t->isPrimaryController()) return c;
    return nullptr;
}

}  // namespace kto::cli
