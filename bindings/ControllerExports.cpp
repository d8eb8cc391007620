// Exports of the controller and array interfaces.
#include "bindings/Collections.h"
#include "bindings/Members.h"
#include "model/IktoArray.h"
#include "model/IktoController.h"

using namespace kto::bind;

namespace {
using TarnelPtr = std::shared_ptr<IktoTarnelController>;
using TarnelVec = std::vector<TarnelPtr>;
// The text collectionArg gets for a refused disk list. It names the element type, so it has to
// change together with the vector type in CSharp_IktoController_getDiskInfo.
constexpr const char* kDiskVecNull = KTO_VEC_TYPE_TEXT(IktoDiskInfo, "& ");

// Every controller of an array is a tarnel controller; the client reaches
// them through that interface.
TarnelPtr asTarnel(const IktoControllerPtr& c) { return std::dynamic_pointer_cast<IktoTarnelController>(c); }
}  // namespace

// ---- IktoController ----
KTO_TEXT_GETTER(IktoController, getMacAddress)
KTO_TEXT_GETTER(IktoController, getSerialNumber)
KTO_TEXT_GETTER(IktoController, getServiceTag)
KTO_VALUE_GETTER(IktoController, getProductFamily)
KTO_VALUE_GETTER(IktoController, getProductVersion)
KTO_VALUE_GETTER(IktoController, isInitialized)
KTO_VALUE_GETTER(IktoController, isIpConfigured)
KTO_TEXT_GETTER(IktoController, getEthernetDev)
KTO_TEXT_GETTER(IktoController, getRaidLevel)
KTO_TEXT_GETTER(IktoController, getVersion)
KTO_RESULT_MEMBER(IktoController, initialize)
KTO_VALUE_GETTER(IktoController, getPublicKeyLength)
KTO_TEXT_GETTER(IktoController, getPublicKey)

KTO_FLAT_EXPORT ApiResult* CSharp_IktoController_getInitializeStatus(
    std::shared_ptr<IktoController>* handle, std::shared_ptr<IktoConfigurationStatusResponse>* response) {
    // __func__ is read here, outside the lambda, so where holds the name of the export. Inside the
    // lambda body it would be the name of the call operator.
    return guarded(__func__, [&](const char* where) -> ApiResult* {
        // KTO_SELF is given only the interface; it takes the handle from the enclosing scope and
        // declares self. A parameter renamed from handle would break it.
        KTO_SELF(IktoController)
        std::shared_ptr<IktoConfigurationStatusResponse> scratch;
        // Both arms are lvalues of one type, so the call gets the caller's own pointer, not a copy
        // of it. With a null response the empty scratch stands in: the status is still asked for
        // and its result returned, and whatever lands in scratch is dropped on return.
        return new ApiResult(self->getInitializeStatus(response ? *response : scratch));
    });
}

// The blink code goes on to the controller as it comes, with no range check here.
KTO_FLAT_EXPORT ApiResult* CSharp_IktoController_blinkController(std::shared_ptr<IktoController>* handle,
                                                                 unsigned short code,
                                                                 std::shared_ptr<IktoBlinkResponse>* response) {
    return guarded(__func__, [&](const char* where) -> ApiResult* {
        KTO_SELF(IktoController)
        std::shared_ptr<IktoBlinkResponse> scratch;
        // A caller that does not want the blink response passes null; scratch then takes its
        // place, as in CSharp_IktoController_getInitializeStatus.
        return new ApiResult(self->blinkController(code, response ? *response : scratch));
    });
}

// The caller supplies the vector and keeps it; the controller gets it by dereference, and only the
// ApiResult is newly allocated here.
KTO_FLAT_EXPORT ApiResult* CSharp_IktoController_getDiskInfo(std::shared_ptr<IktoController>* handle,
                                                             std::vector<std::shared_ptr<IktoDiskInfo>>* disks) {
    // The return type is spelled out because the body returns both nullptr and an ApiResult
    // pointer, from which no single type can be deduced.
    return guarded(__func__, [&](const char* where) -> ApiResult* {
        // The collection is checked before self, unlike the response arguments above. When both
        // the list and the handle are bad, it is the list that is refused.
        if (!collectionArg(disks, kDiskVecNull, where)) return nullptr;
        KTO_SELF(IktoController)
        return new ApiResult(self->getDiskInfo(*disks));
    });
}

// ---- IktoTarnelController ----
KTO_FLAT_EXPORT std::shared_ptr<IktoController>* CSharp_IktoTarnelController_SWIGSmartPtrUpcast(
    std::shared_ptr<IktoTarnelController>* handle) {
    // The conversion to the base pointer shares ownership with the source handle. The client then
    // holds two handles to one controller and releases each by itself; the object lives until the
    // last owner is gone.
    return guarded(__func__, [&](const char*) { return newHandle(std::shared_ptr<IktoController>(shared(handle))); });
}

// The macro follows the kind of the member: text, plain value, collection or handle. The password
// has a setter macro of its own and no getter in this list. Members exported only for
// IktoController, such as getServiceTag, are reached from a tarnel handle after the upcast above.
KTO_TEXT_GETTER(IktoTarnelController, getHardwareSn)
KTO_TEXT_GETTER(IktoTarnelController, getMgmtIp4Address)
KTO_TEXT_GETTER(IktoTarnelController, getEth0Ip4Address)
KTO_TEXT_GETTER(IktoTarnelController, getEth0Ip4Netmask)
KTO_TEXT_GETTER(IktoTarnelController, getEth0Ip4Gateway)
KTO_TEXT_GETTER(IktoTarnelController, getMgmtIp6Address)
KTO_TEXT_GETTER(IktoTarnelController, getEth0Ip6Address)
KTO_TEXT_GETTER(IktoTarnelController, getZelName)
KTO_TEXT_GETTER(IktoTarnelController, getDomainName)
KTO_TEXT_GETTER(IktoTarnelController, getPrimaryDns)
KTO_TEXT_GETTER(IktoTarnelController, getSecondaryDns)
KTO_TEXT_GETTER(IktoTarnelController, getEmailAddress)
KTO_TEXT_GETTER(IktoTarnelController, getLocale)
KTO_VALUE_GETTER(IktoTarnelController, getControllerIndex)
KTO_VALUE_GETTER(IktoTarnelController, getLicensedControllers)
KTO_VALUE_GETTER(IktoTarnelController, getIscsiPorts)
KTO_VALUE_GETTER(IktoTarnelController, getCanisterId)
KTO_VALUE_GETTER(IktoTarnelController, getBlinkValue)
KTO_VALUE_GETTER(IktoTarnelController, getDiscoveryErrorStatus)
KTO_VALUE_GETTER(IktoTarnelController, getControllerModelNum)
KTO_VALUE_GETTER(IktoTarnelController, getTransportType)
KTO_VALUE_GETTER(IktoTarnelController, getIndicator)
KTO_VALUE_GETTER(IktoTarnelController, isPrimaryController)
KTO_COLLECTION_GETTER(IktoTarnelController, getFaultDomainConfigurationData)
KTO_HANDLE_SETTER(IktoTarnelController, addFaultDomain, IktoFaultDomainConfigData)
KTO_TEXT_SETTER(IktoTarnelController, setMgmtIp4Address)
KTO_TEXT_SETTER(IktoTarnelController, setEth0Ip4Address)
KTO_TEXT_SETTER(IktoTarnelController, setEth0Ip4Netmask)
KTO_TEXT_SETTER(IktoTarnelController, setEth0Ip4Gateway)
KTO_TEXT_SETTER(IktoTarnelController, setMgmtIp6Address)
KTO_TEXT_SETTER(IktoTarnelController, setEth0Ip6Address)
KTO_TEXT_SETTER(IktoTarnelController, setServiceTag)
KTO_TEXT_SETTER(IktoTarnelController, setHWAddress)
KTO_TEXT_SETTER(IktoTarnelController, setDomainName)
KTO_TEXT_SETTER(IktoTarnelController, setPrimaryDns)
KTO_TEXT_SETTER(IktoTarnelController, setSecondaryDns)
KTO_SECRET_SETTER(IktoTarnelController, setPassword)
KTO_TEXT_SETTER(IktoTarnelController, setZelName)
KTO_TEXT_SETTER(IktoTarnelController, setEmailAddress)
KTO_TEXT_SETTER(IktoTarnelController, setLocale)
KTO_VALUE_SETTER(IktoTarnelController, setEth0Ip6AddrPrefix, unsigned short)
KTO_VALUE_SETTER(IktoTarnelController, setControllerIndex, unsigned short)

// ---- IktoArray ----
KTO_TEXT_GETTER(IktoArray, getArrayId)
KTO_VALUE_GETTER(IktoArray, getProductFamily)
KTO_VALUE_GETTER(IktoArray, getProductVersion)
KTO_VALUE_GETTER(IktoArray, getArrayState)
KTO_VALUE_GETTER(IktoArray, getIpConfigured)
KTO_TEXT_GETTER(IktoArray, getArrayName)
KTO_VALUE_GETTER(IktoArray, getControllerCount)
KTO_TEXT_GETTER(IktoArray, getHostAdapter)
KTO_TEXT_GETTER(IktoArray, getHostMac)
KTO_RESULT_MEMBER(IktoArray, initialize)
KTO_COLLECTION_GETTER(IktoArray, getFaultDomainConfigurationData)
KTO_TEXT_SETTER(IktoArray, setLocale)
KTO_TEXT_GETTER(IktoArray, getLocale)

KTO_FLAT_EXPORT TarnelPtr* CSharp_IktoArray_getController(std::shared_ptr<IktoArray>* handle, unsigned int index) {
    // The index is passed on unchecked. A controller that is not a tarnel controller comes out of
    // asTarnel as an empty pointer, and that is what newHandle is given.
    return guarded(__func__, [&](const char* where) -> TarnelPtr* {
        KTO_SELF(IktoArray)
        return newHandle(asTarnel(self->getController(index)));
    });
}

// The vector returned is a new one that belongs to the caller, so changing it leaves the array's
// own list alone. Its elements still share the controllers themselves.
KTO_FLAT_EXPORT TarnelVec* CSharp_IktoArray_getControllers(std::shared_ptr<IktoArray>* handle) {
    return guarded(__func__, [&](const char* where) -> TarnelVec* {
        KTO_SELF(IktoArray)
        const IktoControllerList all = self->getControllers();
        // The unique_ptr owns the vector while it is filled: reserve and push_back can throw, and
        // a raw pointer would leak then.
        auto out = std::make_unique<TarnelVec>();
        out->reserve(all.size());
        // An entry that fails the cast is stored as an empty pointer, not skipped, so positions
        // match the array's list: three controllers give three entries even if the second is
        // empty.
        for (const auto& c : all) out->push_back(asTarnel(c));
        // Ownership passes to the caller only here, when nothing that can throw is left.
        return out.release();
    });
}

// The caller keeps its own handle, since nothing here deletes it; the array is given the shared
// pointer behind it. The answer crosses as an unsigned int made by boolOut.
KTO_FLAT_EXPORT unsigned int CSharp_IktoArray_addController(std::shared_ptr<IktoArray>* handle, TarnelPtr* controller) {
    return guarded(__func__, [&](const char* where) -> unsigned int {
        KTO_SELF(IktoArray)
        return boolOut(self->addController(shared(controller)));
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_IktoArray_getInitializeStatus(
    std::shared_ptr<IktoArray>* handle, std::shared_ptr<IktoConfigurationStatusResponse>* response) {
    return guarded(__func__, [&](const char* where) -> ApiResult* {
        KTO_SELF(IktoArray)
        std::shared_ptr<IktoConfigurationStatusResponse> scratch;
        // The same rule as for a controller: a null response is replaced by scratch, and the code
        // and message still come back.
        return new ApiResult(self->getInitializeStatus(response ? *response : scratch));
    });
}
