/*
 * Finds the array with a given service tag and picks controllers from it. findArray first tries
 * the discovery cache: if it has a fresh entry, askCachedControllers asks just those controllers,
 * and a silent one leads to a full discovery whose result is recorded and saved. findControllers
 * builds on findArray and then filters by serial number or MAC address. Failures are printed where
 * they are found, and the exit status travels up in the returned struct, so callers need not print
 * them again.
 */
#include "tools/ktoconfig/arrays/ArrayLookup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>

#include "discovery/KTOConfigMgr.h"
#include "model/IktoController.h"
#include "model/TarnelController.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/arrays/DiscoveryCache.h"
#include "tools/ktoconfig/output/ArrayJson.h"
#include "tools/ktoconfig/input/Adapters.h"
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

void warn(const std::string& line) { std::cerr << "ktoconfig: warning: " << safeText(line) << '\n'; }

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

// The array in the list with the tag (exact, else the only one equal
// ignoring case); `seen` gets every tag in the list.
IktoArrayPtr pickArray(const IktoArrayList& arrays, const std::string& tag, std::string* seen) {
    // An exact match returns at once, whatever looser matches came before, so `seen` is complete
    // only when there is none. Two tags that differ from the asked one just in letter case give
    // null, since choosing either would be a guess.
    IktoArrayPtr loose;
    int looseCount = 0;
    for (const IktoArrayPtr& a : arrays) {
        if (!a) continue;
        const std::string id = safeText(a->getArrayId());
        if (seen) *seen += (seen->empty() ? "" : ", ") + id;
        if (id == tag) return a;
        if (sameIgnoringCase(id, tag)) {
            loose = a;
            ++looseCount;
        }
    }
    return looseCount == 1 ? loose : nullptr;
}

// Asks only the controllers the cache names, on their own adapters, and
// ends as soon as each has answered. Null (the caller discovers in full)
// when one of them stays silent; a library fault is printed and ends the
// lookup with the usage status.
ArrayLookup askCachedControllers(const CachedArray& cached, const LookupOptions& o, bool& fallBack) {
    ArrayLookup out;
    DiscoveryGoal goal;
    // The MAC address, serial number, version and adapter all come from the cache entry.
    // DiscoveryCache checks that each MAC address parses before it keeps a controller.
    for (const CachedController& c : cached.controllers)
        goal.want({parseMacText(c.mac), platform::fromUtf8(c.serial), cached.productVersion, c.adapter});
    goal.setOnlyWantedAdapters(true);
    IktoArrayList arrays;
    std::wstring message;
    const int32_t code = _DiscoverUntil(arrays, goal, o.answerSeconds, message);
    // fallBack stays false here, so findArray returns this error and does not start a full
    // discovery.
    if (code != 0) {
        printLibraryError(code, message);
        out.exitStatus = kExitUsage;
        return out;
    }
    IktoArrayPtr array = pickArray(arrays, cached.serviceTag, nullptr);
    // Both are needed: the controllers may all answer while none reports the cached tag any more,
    // for example after the array was renamed. In that case nobody is missing and the warning says
    // "its controllers".
    if (array && goal.met()) {
        out.array = std::move(array);
        return out;
    }
    std::string silent;
    // Matches the parsed address and not its spelling, to get back the serial number and text the
    // user knows.
    for (const DiscoveryGoal::Wanted& w : goal.missing()) {
        for (const CachedController& c : cached.controllers)
            if (parseMacText(c.mac) == w.mac) silent += (silent.empty() ? "" : ", ") + c.serial + " (" + c.mac + ")";
    }
    warn("array " + cached.serviceTag + ": " + (silent.empty() ? std::string("its controllers") : silent) +
         " did not answer within " + std::to_string(o.answerSeconds) + " s; discovering again");
    fallBack = true;
    return out;
}

}  // namespace

// Both options keep a reference to `options`, so it must outlive the parsing of the command line.
void addLookupOptions(CLI::App& sub, LookupOptions& options) {
    sub.add_option("--timeout", options.timeout, "Seconds to wait for the controllers' answers (3 to 120)")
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

ArrayLookup findArray(const std::string& tag, const LookupOptions& options) {
    // Kept beyond the quick attempt so that a full discovery can update the same entries without
    // reading the file again. It stays empty with --no-cache, and then nothing is written either.
    std::optional<DiscoveryCache> cache;
    if (options.useCache) {
        cache.emplace(loadCache(options));
        // `known` points into the cache's own list, so it must not be used once record() has
        // changed that list.
        if (const CachedArray* known = cache->find(tag, DiscoveryCache::currentNetns(), wallSeconds())) {
            bool fallBack = false;
            ArrayLookup quick = askCachedControllers(*known, options, fallBack);
            if (!fallBack) return quick;
        }
    }

    ArrayLookup out;
    IktoArrayList arrays;
    std::wstring message;
    int32_t code = 0;
    {
        // The inner block ends the countdown's lifetime before an error or warning is printed.
        Countdown countdown("Looking for array " + safeText(tag), options.timeout);
        code = _GetArrays(arrays, CKTOConfigManager::kTarnelProductSelection, message, std::wstring(), false,
                          options.timeout, std::wstring());
    }
    if (code != 0) {
        printLibraryError(code, message);
        out.exitStatus = kExitUsage;
        return out;
    }
    // Recorded before the tag is looked up, so even a mistyped tag leaves the arrays that answered
    // in the cache for the next command.
    if (cache) {
        cache->record(arrays, DiscoveryCache::currentNetns(), wallSeconds());
        if (auto why = cache->save()) warn("the discovery cache " + cache->path() + " was not written: " + *why);
    }
    std::string seen;
    out.array = pickArray(arrays, tag, &seen);
    if (out.array) return out;
    printError("no array " + tag + " answered" +
               (seen.empty() ? " (none did on " + adapterList(discoveryAdapters()) + ")" : " (found: " + seen + ")"));
    out.exitStatus = kExitFailed;
    return out;
}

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
    const ArrayLookup found = findArray(tag, options);
    out.array = found.array;
    out.exitStatus = found.exitStatus;
    if (!found.array) return out;
    out.controllers = pickControllers(*found.array, which);
    // The array stays set in this case, so callers must go by the exit status or the controller
    // list.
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
