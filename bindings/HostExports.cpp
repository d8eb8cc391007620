// Exports of the host API functions but those of the best-practice document.
#include <cstdint>
#include <limits>

#include "bindings/CktoHostFactory.h"
#include "bindings/HostCalls.h"
#include "bindings/Members.h"
#include "host/HostConfig.h"

using namespace kto::bind;

namespace {

// The adapter text serves three exports: connectTarget, getHostAdapters and isPingableFrom.
constexpr const char* kAdapterVecNull = KTO_VEC_TYPE_TEXT(IktoHostAdapter, "& ");
constexpr const char* kPortalVecNull = KTO_VEC_TYPE_TEXT(IktoHostTargetPortal, "& ");
constexpr const char* kHbaVecNull = KTO_VEC_TYPE_TEXT(IktoHostHba, "& ");

}  // namespace

// A function of no arguments but its message.
#define KTO_HOST_QUERY(exportName, function)                                                  \
    KTO_FLAT_EXPORT ApiResult* CSharp_##exportName() {                                        \
        return guarded(__func__, [](const char*) { return result([](std::wstring& m) { return function(m); }); }); \
    }

// The export name and the host function are given separately because their spelling differs. Each
// export passes a fresh message to its function and returns it with the code.
KTO_HOST_QUERY(isAdminRightsAvailable, _IsAdminRightsAvailable)
KTO_HOST_QUERY(isIscsiConfigured, _IsISCSIConfigured)
KTO_HOST_QUERY(installIscsi, _InstalliSCSI)
KTO_HOST_QUERY(isMsMpioInstalled, _IsMSMPIOInstalled)
KTO_HOST_QUERY(supportsInstallingMpio, _SupportsInstallingMPIO)
KTO_HOST_QUERY(installMpio, _InstallMPIO)
KTO_HOST_QUERY(restartHost, _RestartHost)
KTO_HOST_QUERY(is32BitOs, _Is32BitOs)
KTO_HOST_QUERY(isSetupSupported, _IsSetupSupported)

#undef KTO_HOST_QUERY

KTO_FLAT_EXPORT ApiResult* CSharp_dummy() {
    // _Dummy has no message to fill, so result() does not fit and the record gets an empty text.
    return guarded(__func__, [](const char*) { return new ApiResult(_Dummy(), std::wstring()); });
}

// The host function takes 16 bits: a port it cannot carry is refused rather
// than cut to another port.
KTO_FLAT_EXPORT ApiResult* CSharp_addIscsiTargetPortal(const char16_t* address, int port) {
    return guarded(__func__, [&](const char* where) -> ApiResult* {
        std::wstring text;
        if (!textArg(address, text, where)) return nullptr;
        // The port comes as an int so that a value out of range arrives whole. Cut to 16 bits,
        // 65537 would become port 1 and -1 port 65535. Both ends, 0 and 65535, are accepted. The
        // address is checked earlier, so it is refused first when both are bad.
        if (port < 0 || port > std::numeric_limits<uint16_t>::max()) {
            raiseManaged(ArgExc::ArgumentOutOfRange, "a TCP port is 0 to 65535", "port", where);
            return nullptr;
        }
        // The cast loses nothing after the check above.
        return result([&](std::wstring& m) { return _AddIscsiTargetPortal(text, static_cast<uint16_t>(port), m); });
    });
}

// Unlike the other exports here, this one returns the text itself and not an ApiResult, so the
// code and message of the host function stay behind.
KTO_FLAT_EXPORT void* CSharp_getInitiatorName() {
    return guarded(__func__, [](const char*) -> void* {
        std::wstring name, message;
        _GetInitiatorName(name, message);
        return managedText(name);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_loginTarget(const char16_t* target, const char16_t* portalAddress,
                                              const char16_t* userName, const char16_t* password) {
    return guarded(__func__, [&](const char* where) -> ApiResult* {
        std::wstring targetText, addressText, userText, secret;
        // The guard is declared after secret and before secret is filled. Locals are destroyed in
        // reverse order, so it ends while the string still exists, and it does so on the early
        // return and on an exception too.
        WipeOnExit wipe{secret};
        // The password comes last: if an earlier text is refused, it is not copied into secret at
        // all.
        if (!textArg(target, targetText, where) || !textArg(portalAddress, addressText, where) ||
            !textArg(userName, userText, where) || !textArg(password, secret, where))
            return nullptr;
        return result([&](std::wstring& m) { return _LoginTarget(targetText, addressText, userText, secret, m); });
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_quickConnectTarget(const char16_t* address) {
    return guarded(__func__, [&](const char* where) {
        return withText(address, where, [](const auto& a, auto& m) { return _QuickConnectTarget(a, m); });
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_connectTarget(HostAdapterList* adapters, const char16_t* address) {
    return guarded(__func__, [&](const char* where) {
        // A refused list or address returns null before _ConnectTarget is called.
        return withCollectionAndText(adapters, kAdapterVecNull, address, where, _ConnectTarget);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getTargetPortals(HostTargetPortalList* portals) {
    // The host function gets the caller's own vector by reference, so the client reads the portals
    // from the list it passed in and the outcome from the result.
    return guarded(__func__, [&](const char* where) { return withCollection(portals, kPortalVecNull, where, _GetTargetPortals); });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getHostAdapters(HostAdapterList* adapters) {
    return guarded(__func__, [&](const char* where) { return withCollection(adapters, kAdapterVecNull, where, _GetHostAdapters); });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getHostHbas(HostHbaList* hbas) {
    return guarded(__func__, [&](const char* where) { return withCollection(hbas, kHbaVecNull, where, _GetHostHBAs); });
}

// Without an object pointer the host is still asked, into an object of its
// own; a pointer to an empty object is the caller's error.
KTO_FLAT_EXPORT ApiResult* CSharp_getHostInfo(std::shared_ptr<IktoHostInfo>* info) {
    return guarded(__func__, [&](const char* where) -> ApiResult* {
        // Two cases are told apart: a null info is allowed, while a handle that holds no object is
        // refused.
        if (info && !*info) {
            raiseNullHandle("IktoHostInfo", where);
            return nullptr;
        }
        // Copying the pointer shares the client's object and keeps it alive during the call. With
        // a null info the object made here is dropped at the end, and the client gets just the
        // code and message.
        const std::shared_ptr<IktoHostInfo> target = info ? *info : CktoHostFactory::getHostInfoObj();
        return result([&](std::wstring& m) { return _GetHostInfo(target, m); });
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_configureMpio(const char16_t* target, int policy) {
    return guarded(__func__, [&](const char* where) {
        // policy sits between the target and the message in the host function, so the lambda puts
        // it there. Its value is not checked here.
        return withText(target, where, [&](const auto& t, auto& m) { return _ConfigureMPIO(t, policy, m); });
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_isPingable(const char16_t* target) {
    return guarded(__func__, [&](const char* where) { return withText(target, where, _IsPingable); });
}

KTO_FLAT_EXPORT ApiResult* CSharp_isPingableFrom(HostAdapterList* adapters, const char16_t* target) {
    return guarded(__func__, [&](const char* where) {
        // The list is checked before the target, and _IsPingableFrom takes both in that order,
        // followed by the message.
        return withCollectionAndText(adapters, kAdapterVecNull, target, where, _IsPingableFrom);
    });
}
