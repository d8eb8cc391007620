#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/component/ComTypes.h"

// The host provider's operations, by dispatch identifier. Flag operations
// answer false with `error` saying why; text operations fill `out`.
namespace kto::com {

namespace op {
inline constexpr DispId hbas = 2;
inline constexpr DispId adminRights = 3;
inline constexpr DispId hotFixes = 4;
inline constexpr DispId hostName = 5;
inline constexpr DispId domain = 6;
inline constexpr DispId osName = 7;
inline constexpr DispId servicePack = 8;
inline constexpr DispId productType = 9;
inline constexpr DispId architecture = 10;
inline constexpr DispId ipv4Addresses = 11;
inline constexpr DispId ipv6Addresses = 12;
inline constexpr DispId iscsiRunning = 13;
inline constexpr DispId mpioInstalled = 14;
inline constexpr DispId installIscsi = 15;
inline constexpr DispId installMpio = 16;
inline constexpr DispId configureMpio = 17;
inline constexpr DispId drivers = 18;
inline constexpr DispId ping = 19;
inline constexpr DispId pingFrom = 20;
inline constexpr DispId osVersion = 21;
inline constexpr DispId setupSupported = 22;
}  // namespace op

// Blocks of the enumerations: HBA (type, name, description), hot fix (id,
// description, caption, install date), driver (name, path, version).
using Blocks = std::vector<StringBlock>;

// An enumerator over blocks made up front; `endCode` is what next() answers
// once they are used up (okFalse, or a failure to script a broken one).
std::unique_ptr<BlockEnumerator> makeBlockEnumerator(std::vector<std::unique_ptr<StringBlock>> items,
                                                     HRESULT endCode = hr::okFalse);
std::unique_ptr<BlockEnumerator> makeBlockEnumerator(Blocks blocks);

// Any operation may throw ComError (the call fails with its code) or any
// other exception (the call fails with hr::exception and its text).
class HostProvider {
public:
    virtual ~HostProvider() = default;
    virtual bool hbas(std::unique_ptr<BlockEnumerator>& out, Bstr& error) = 0;
    virtual bool adminRights(Bstr& error) = 0;
    virtual bool hotFixes(std::unique_ptr<BlockEnumerator>& out, Bstr& error) = 0;
    // Operations 5 to 12 and 21.
    virtual void text(DispId id, Bstr& out) = 0;
    virtual bool iscsiRunning(Bstr& error) = 0;
    virtual bool mpioInstalled(Bstr& error) = 0;
    virtual bool installIscsi(Bstr& error) = 0;
    virtual bool installMpio(Bstr& error) = 0;
    virtual bool configureMpio(const Bstr& target, int32_t policy, Bstr& error) = 0;
    virtual bool drivers(std::unique_ptr<BlockEnumerator>& out, Bstr& error) = 0;
    // `out` = the reply's text, or why there was none.
    virtual bool ping(const Bstr& target, Bstr& out) = 0;
    virtual bool pingFrom(const Bstr& source, const Bstr& target, Bstr& out) = 0;
    virtual bool setupSupported() = 0;
};

// The dispatch object over a provider: checks each call's argument kinds
// and routes it by identifier.
DispatchRef makeHostProviderObject(std::unique_ptr<HostProvider> provider);

// The provider this process uses: the sim one when a host profile is
// selected (failing every call with the profile's fault when it is not
// usable), else the Linux one.
std::unique_ptr<HostProvider> makeDefaultHostProvider();

}  // namespace kto::com
