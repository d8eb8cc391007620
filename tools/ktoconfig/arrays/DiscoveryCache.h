#pragma once
// What the last discoveries found, kept per user so that an `--array NAME`
// command knows which controllers to wait for and can stop as soon as they
// have answered:
//
//   $XDG_CACHE_HOME/ktoconfig4/arrays.json   (else ~/.cache/ktoconfig4/)
//   {"version":1,"arrays":[{"serviceTag":"DEMO001","productVersion":11,
//     "time":1766660000,"controllers":[{"mac":"02:4B:54:00:20:01",
//     "serial":"SN-DEMO001-A","adapter":"kto0","netns":"netns-cookie:4097"}]}]}
//
// Only a hint: what it names must still answer, and a file that is broken,
// not this user's, reached through a link or in a folder others can write
// is ignored (with one warning) and never trusted. Written whole to a
// temporary file of mode 0600 and renamed into place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/IktoArray.h"

namespace kto::cli {

struct CachedController {
    std::string mac;  // "02:4B:54:00:20:01"
    std::string serial;
    std::string adapter;  // interface name
    std::string netns;    // the network namespace it was found from
    bool operator==(const CachedController&) const = default;
};

struct CachedArray {
    std::string serviceTag;
    uint32_t productVersion = 0;
    int64_t time = 0;  // seconds since the epoch of the discovery that found it
    std::vector<CachedController> controllers;
    bool operator==(const CachedArray&) const = default;
};

class DiscoveryCache {
public:
    // How long an entry is believed.
    static constexpr int64_t kMaxAgeSeconds = 600;
    static constexpr size_t kMaxFileBytes = 1 << 20;

    // This user's cache file; empty when neither XDG_CACHE_HOME (absolute)
    // nor HOME is set.
    static std::string defaultPath();
    // The network namespace of the calling thread ("netns-cookie:N", an
    // identity never given to another namespace; "" when the kernel cannot
    // tell it, and the cache is then neither read nor written).
    static std::string currentNetns();

    explicit DiscoveryCache(std::string path) : path_(std::move(path)) {}

    // Reads the file. A missing file is an empty cache; any other problem
    // leaves the cache empty and gives the one-line reason.
    std::optional<std::string> load();
    // Writes the entries (creating the folder, mode 0700); the reason when
    // it could not.
    std::optional<std::string> save() const;

    // The entry for the service tag (exact, else the only one equal ignoring
    // case; of that product version unless it is 0) found from `netns`, when
    // it is at most kMaxAgeSeconds old at `now`; none when the tag names
    // entries of two product versions and no version is given.
    const CachedArray* find(const std::string& serviceTag, const std::string& netns, int64_t now,
                            uint32_t productVersion = 0) const;
    // Puts what a discovery found from `netns` at `now` in place of the
    // entries for the same arrays there, and drops stale entries. Only whole
    // arrays are recorded (see ArrayShape); the entry of one that is not is
    // dropped, and so is every entry of a tag two arrays answered to.
    void record(const IktoArrayList& arrays, const std::string& netns, int64_t now);

    const std::string& path() const { return path_; }
    const std::vector<CachedArray>& arrays() const { return arrays_; }

    // The document's text and its parse (throws std::runtime_error with the
    // reason); exposed for tests.
    static std::string toText(const std::vector<CachedArray>& arrays);
    static std::vector<CachedArray> fromText(const std::string& text);

private:
    std::string path_;
    std::vector<CachedArray> arrays_;
    bool writable_ = true;  // false once load found the folder or file untrusted
};

}  // namespace kto::cli
