/*
 * Converts the user name and secret of a login to UTF-8 in fixed buffers. The secret is converted
 * only after the user name succeeded, so fault names the first one refused.
 */
#include "host/LoginCredentials.h"

#include <cstring>

#include "platform/Utf8.h"

bool CredentialBuffer::assign(std::wstring_view text) {
    clear();
    for (wchar_t c : text) {
        const auto v = static_cast<uint32_t>(c);
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return false;
    }
    // One byte is held back for the terminator, so a text that fits has n of at most 255 and
    // bytes_[n] stays inside the buffer.
    const size_t n = kto::platform::toUtf8Into(text, bytes_.data(), kCapacity - 1);
    if (n == kto::platform::kNoFit) {
        clear();
        return false;
    }
    bytes_[n] = '\0';
    length_ = static_cast<uint32_t>(n);
    return true;
}

void CredentialBuffer::clear() {
    // Through a volatile pointer, so the clearing of a secret is not dropped.
    volatile char* p = bytes_.data();
    for (size_t i = 0; i < kCapacity; ++i) p[i] = 0;
    length_ = 0;
}

LoginCredentials::LoginCredentials(std::wstring_view user, std::wstring_view password)
    : use(!user.empty() || !password.empty()) {
    if (!use) return;
    if (!userName.assign(user)) fault = Fault::UserName;
    else if (!secret.assign(password)) fault = Fault::Secret;
}
