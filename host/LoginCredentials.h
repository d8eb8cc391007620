#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A CHAP user name or secret as the initiator takes it: UTF-8 text in a
// 256-byte buffer, its length without the terminator. Cleared when it goes.
class CredentialBuffer {
public:
    static constexpr size_t kCapacity = 256;  // terminator included

    CredentialBuffer() = default;
    ~CredentialBuffer() { clear(); }
    CredentialBuffer(const CredentialBuffer&) = delete;
    CredentialBuffer& operator=(const CredentialBuffer&) = delete;

    // False, with the buffer left empty, when the text has a character that
    // has no UTF-8 form (a lone surrogate, a value past U+10FFFF), holds a
    // NUL (the initiator would cut it there), or does not fit 255 bytes.
    // Never a silent change of the text: a credential that cannot be passed
    // as given is refused.
    bool assign(std::wstring_view text);
    void clear();

    const char* data() const { return bytes_.data(); }
    uint32_t length() const { return length_; }

private:
    std::array<char, kCapacity> bytes_{};
    uint32_t length_ = 0;
};

// The CHAP credentials of one login operation, converted once.
struct LoginCredentials {
    enum class Fault { None, UserName, Secret };

    bool use = false;  // a user name or a secret was given
    Fault fault = Fault::None;
    CredentialBuffer userName;
    CredentialBuffer secret;

    // Credentials are used when the user name or the secret is not empty.
    LoginCredentials(std::wstring_view user, std::wstring_view password);
};
