/*
 * Keeps a registry in memory: a map from normalised key path to a record with a display name, a
 * write stamp and values, guarded by one mutex. Public methods lock, turn the caller's path into
 * an id and answer 0 or an errno value: EINVAL for a malformed path or value name, ENOENT for
 * something absent. Names match without regard to ASCII case, while the spelling first used is
 * kept for listings.
 */
#include <cerrno>

#include "platform/Clock.h"
#include "platform/Registry.h"

namespace kto::platform {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    // Folds A to Z and leaves other bytes alone, so names differing in the case of a non-ASCII
    // letter stay distinct.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

// Resolves a key path to its id (lower-case, backslash-joined).
int SimRegistry::find(std::string_view key, std::string& id) {
    std::vector<std::string> parts;
    if (!splitKeyPath(key, parts)) return EINVAL;
    id.clear();
    for (const auto& p : parts) {
        if (!id.empty()) id += '\\';
        id += lower(p);
    }
    return 0;
}

// Indexing creates a missing entry, so callers pass an id they know exists. They also hold m_.
void SimRegistry::touch(const std::string& id) { keys_[id].stamp = fileTimeFromUnix(clock().nowSeconds()); }

int SimRegistry::keyExists(std::string_view key) {
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    if (const int e = find(key, id)) return e;
    return keys_.count(id) ? 0 : ENOENT;
}

int SimRegistry::lastWriteTime(std::string_view key, uint64_t& fileTime) {
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    if (const int e = find(key, id)) return e;
    auto it = keys_.find(id);
    if (it == keys_.end()) return ENOENT;
    fileTime = it->second.stamp;
    return 0;
}

int SimRegistry::readValue(std::string_view key, std::string_view name, std::string& data) {
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    if (const int e = find(key, id)) return e;
    if (!validValueName(name)) return EINVAL;
    auto it = keys_.find(id);
    if (it == keys_.end()) return ENOENT;
    auto v = it->second.values.find(lower(name));
    if (v == it->second.values.end()) return ENOENT;
    data = v->second;
    return 0;
}

int SimRegistry::writeValue(std::string_view key, std::string_view name, std::string_view data) {
    if (!validValueName(name)) return EINVAL;
    // createKey locks m_ itself and the mutex is not recursive, so this call must come before the
    // lock below.
    if (const int e = createKey(key)) return e;
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    find(key, id);
    Key& k = keys_[id];
    k.values[lower(name)] = std::string(data);
    // emplace does not overwrite: after writes as Path and then PATH, the data is the second one
    // but the listed name stays Path.
    k.valueCase.emplace(lower(name), std::string(name));
    touch(id);
    return 0;
}

int SimRegistry::createKey(std::string_view key) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> parts;
    if (!splitKeyPath(key, parts)) return EINVAL;
    std::string id;
    for (const auto& p : parts) {
        const std::string parent = id;
        if (!id.empty()) id += '\\';
        id += lower(p);
        // An existing level is left as it is. For A\B where only A exists, this skips a, then adds
        // a\b and stamps both a\b and its parent a.
        if (keys_.count(id)) continue;
        keys_[id].name = p;
        touch(id);
        if (!parent.empty()) touch(parent);
    }
    return 0;
}

int SimRegistry::deleteValue(std::string_view key, std::string_view name) {
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    if (const int e = find(key, id)) return e;
    if (!validValueName(name)) return EINVAL;
    auto it = keys_.find(id);
    if (it == keys_.end() || it->second.values.erase(lower(name)) == 0) return ENOENT;
    it->second.valueCase.erase(lower(name));
    touch(id);
    return 0;
}

int SimRegistry::deleteKey(std::string_view key) {
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    if (const int e = find(key, id)) return e;
    if (!keys_.count(id)) return ENOENT;
    // The trailing backslash keeps siblings apart: deleting a also removes a\b, but not ab.
    const std::string prefix = id + '\\';
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == id || it->first.starts_with(prefix)) it = keys_.erase(it);
        else ++it;
    }
    return 0;
}

int SimRegistry::subKeys(std::string_view key, std::vector<std::string>& out) {
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    if (const int e = find(key, id)) return e;
    if (!keys_.count(id)) return ENOENT;
    out.clear();
    const std::string prefix = id + '\\';
    // Takes direct children: under the prefix a\, a\b is listed, while a\b\c has a further
    // backslash and is skipped.
    for (const auto& [k, v] : keys_)
        if (k.starts_with(prefix) && k.find('\\', prefix.size()) == std::string::npos) out.push_back(v.name);
    return 0;
}

int SimRegistry::valueNames(std::string_view key, std::vector<std::string>& out) {
    std::lock_guard<std::mutex> g(m_);
    std::string id;
    if (const int e = find(key, id)) return e;
    auto it = keys_.find(id);
    if (it == keys_.end()) return ENOENT;
    out.clear();
    for (const auto& [k, v] : it->second.valueCase) out.push_back(v);
    return 0;
}

std::unique_ptr<Registry> makeSimRegistry() { return std::make_unique<SimRegistry>(); }

}  // namespace kto::platform
