/*
 * Checks key paths and value names component by component, and converts wide strings and 32-bit
 * numbers to and from the text a Registry stores. The typed helpers keep no state: each makes one
 * readValue or writeValue call and passes its errno value on, and the readers set `out` only on
 * success.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <charconv>

#include "platform/Utf8.h"

namespace kto::platform {

namespace {
constexpr size_t kMaxName = 255;

bool validComponent(std::string_view c) {
    if (c.empty() || c.size() > kMaxName || c == "." || c == "..") return false;
    for (char ch : c)
        if (ch == '\0' || ch == '/' || ch == '\\') return false;
    return true;
}
}  // namespace

bool splitKeyPath(std::string_view key, std::vector<std::string>& parts) {
    parts.clear();
    if (key.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = key.find('\\', start);
        // For "A\" the second pass starts at the very end of the key, where substr still yields an
        // empty piece, so a trailing backslash is refused just like a leading or doubled one.
        const std::string_view c = key.substr(start, end == std::string_view::npos ? key.npos : end - start);
        if (!validComponent(c)) {
            parts.clear();
            return false;
        }
        parts.emplace_back(c);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

bool validValueName(std::string_view name) { return name.empty() || validComponent(name); }

int readString(Registry& r, std::string_view key, std::string_view name, std::wstring& out) {
    std::string data;
    const int e = r.readValue(key, name, data);
    if (e == 0) out = fromUtf8(data);
    return e;
}

int writeString(Registry& r, std::string_view key, std::string_view name, std::wstring_view value) {
    return r.writeValue(key, name, toUtf8(value));
}

int readDword(Registry& r, std::string_view key, std::string_view name, uint32_t& out) {
    std::string data;
    const int e = r.readValue(key, name, data);
    if (e != 0) return e;
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r' || data.back() == ' ')) data.pop_back();
    uint32_t v = 0;
    const auto [p, ec] = std::from_chars(data.data(), data.data() + data.size(), v);
    // from_chars stops at the first character it cannot use: "12x" parses as 12 and only the
    // end-pointer check refuses it, while "4294967296" is refused through ec.
    if (data.empty() || ec != std::errc() || p != data.data() + data.size()) return EINVAL;
    out = v;
    return 0;
}

int writeDword(Registry& r, std::string_view key, std::string_view name, uint32_t value) {
    return r.writeValue(key, name, std::to_string(value));
}

}  // namespace kto::platform
