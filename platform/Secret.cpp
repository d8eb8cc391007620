/*
 * Keeps secret bytes in a string whose buffer is overwritten before it is emptied, outgrown or
 * released. Constructors and the destructor pair their secretsHeld calls, so a moved-from Secret
 * still counts until it is destroyed.
 */
#include "platform/Secret.h"

#include <algorithm>
#include <cstring>

namespace kto::platform {

namespace {
template <class Text>
void wipeWhole(Text& text) noexcept {
    // Growing to the full capacity first brings the spare room into size(), so the remains of a
    // longer earlier text are overwritten too; this never reallocates.
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size() * sizeof(typename Text::value_type));
    text.clear();
}
}  // namespace

void wipeText(std::string& text) noexcept { wipeWhole(text); }
void wipeText(std::wstring& text) noexcept { wipeWhole(text); }

// Counts the Secrets alive; the Linux backend keeps the process undumpable meanwhile.
void secretsHeld(int change) noexcept;

Secret::Secret() { secretsHeld(+1); }

Secret::Secret(std::string&& bytes) noexcept : bytes_(std::move(bytes)) {
    secretsHeld(+1);
    // A short string may live inside the object itself, where a move copies the characters and
    // leaves the originals behind.
    wipeWhole(bytes);
}

Secret::Secret(const char* bytes, size_t size) : Secret() { append(std::string_view(bytes, size)); }

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    secretsHeld(+1);
    wipeWhole(other.bytes_);
}

Secret::~Secret() {
    wipe();
    secretsHeld(-1);
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        wipeWhole(other.bytes_);
    }
    return *this;
}

void Secret::append(std::string_view more) {
    if (bytes_.size() + more.size() > bytes_.capacity()) {
        // Grown by hand: a reallocation by the string would free the old bytes unwiped.
        std::string bigger;
        // At least doubles, so repeated small appends rarely copy: with capacity 30 and 25 bytes
        // held, adding 10 reserves max(60, 35) = 60.
        bigger.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + more.size()));
        bigger.append(bytes_);
        wipeWhole(bytes_);
        bytes_.swap(bigger);
    }
    bytes_.append(more);
}

void Secret::wipe() noexcept { wipeWhole(bytes_); }

}  // namespace kto::platform
