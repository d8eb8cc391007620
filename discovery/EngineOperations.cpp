#include "discovery/EngineOperations.h"

#include <openssl/crypto.h>

#include <array>

#include "errors/ConfigErrors.h"
#include "model/SetupRequest.h"
#include "platform/Utf8.h"
#include "protocol/Setup.h"
#include "trace/ArvTrace.h"

namespace {

// The refusal of every operation whose controller is missing or unknown.
int32_t controllerNotFound(std::wstring& errorText) {
    errorText = configErrorText(KTO_ERR_CONTROLLER_NOT_FOUND);
    return KTO_ERR_CONTROLLER_NOT_FOUND;
}

// A null controller given for `purpose`, traced under fn.
int32_t nullController(const char* fn, const wchar_t* purpose, std::wstring& errorText) {
    KTO_TRACE(1, fn, L"NULL controller for %s", purpose);
    return controllerNotFound(errorText);
}

// UTF-8 bytes of a text, counted a character at a time so that no copy of
// it (it is the password) is left behind.
size_t utf8Length(const std::wstring& text) {
    size_t n = 0;
    std::array<char, 8> one{};
    for (wchar_t ch : text) {
        // The same small buffer is reused, so a character's bytes overwrite those of the one
        // before. A character that does not fit adds nothing to the count. For example, "é1"
        // counts 2 + 1 = 3.
        size_t m = kto::platform::toUtf8Into(std::wstring_view(&ch, 1), one.data(), one.size());
        if (m != kto::platform::kNoFit) n += m;
    }
    // The last character's bytes are still in the buffer. A plain fill of a local that is about to
    // die could be optimized away, which OPENSSL_cleanse prevents.
    OPENSSL_cleanse(one.data(), one.size());
    return n;
}

// Nothing goes to a controller that more than one answer claims: 1015 with
// its answers named, traced under fn; 0 when it is not in conflict.
int32_t refuseConflict(const CKTOTarnelController& c, const char* fn, std::wstring& errorText) {
    if (!c.InConflict()) return 0;
    errorText = c.ConflictText();
    KTO_TRACE(1, fn, L"%s", errorText.c_str());
    return KTO_ERR_CONTROLLER_CONFLICT;
}

// Whether a new discovery's answer for the controller is the one the caller
// holds: the same MAC address and key, where it holds them. Another one is
// a second answer claiming the controller (marked, so the setup refuses):
// the password must only ever be encrypted to the key the caller saw.
bool sameIdentity(CKTOTarnelController& held, const CKTOTarnelController& fresh) {
    const bool heldMac = !held.getMacAddress().empty();
    const bool heldKey = !held.getPublicKey().empty();
    if ((!heldMac || held.GetMacAddressBytes() == fresh.GetMacAddressBytes()) &&
        (!heldKey || held.getPublicKey() == fresh.getPublicKey()))
        return true;
    held.AddConflictingAnswer({held.GetMacAddressBytes(), held.getPublicKey()});
    held.AddConflictingAnswer({fresh.GetMacAddressBytes(), fresh.getPublicKey()});
    return false;
}

// The 1014 text with the reason after it.
std::wstring refusal(const std::wstring& reason) {
    return configErrorText(KTO_ERR_VALIDATION_FAILED) + L" " + reason;
}

}  // namespace

kto::link::SecondsClock CEngineOperations::secondsClock() const {
    const CHello4::MillisClock& millis = engine_.environment().clock;
    // A missing clock is passed on as an empty one; wrapped in the lambda it would look usable and
    // then have nothing to call.
    if (!millis) return {};
    // The lambda holds its own copy of the clock, so it does not depend on the reference above.
    return [millis] { return millis() / 1000; };
}

// Does not search for the controller: the MAC address is taken from it as it stands, so callers
// must pass one whose address is already known. Only the adapter has a fallback, the first one in
// the engine's list.
CEngineOperations::Location CEngineOperations::locateByAdapter(const CKTOTarnelController& controller) {
    Location where;
    if (const AdapterEntry* own = controller.GetDiscoveryAdapter()) {
        where.adapter = *own;
    } else {
        KTO_TRACE(1, "CManager::LocateController", L"Cannot locate discovery network adapter.. using default");
        // Without any adapter the exchange fails when it opens its link.
        if (const AdapterEntry* first = engine_.adapters()) where.adapter = *first;
    }
    where.mac = controller.GetMacAddressBytes();
    return where;
}

CKTOTarnelControllerPtr CEngineOperations::locateOrDiscover(const CKTOTarnelControllerPtr& controller,
                                                             Location& out) {
    if (const AdapterEntry* own = controller->GetDiscoveryAdapter()) {
        out.adapter = *own;
        out.mac = controller->GetMacAddressBytes();
        return controller;
    }
    CKTOTarnelControllerPtr found = engine_.FindControllerBySerialNumber(controller->getHardwareSn());
    if (!found) return nullptr;
    KTO_TRACE(2, "CManager::LocateController", L"Cannot locate discovery network adapter.. using default");
    if (const AdapterEntry* adapter = found->GetDiscoveryAdapter()) out.adapter = *adapter;
    else if (const AdapterEntry* first = engine_.adapters()) out.adapter = *first;
    out.mac = found->GetMacAddressBytes();
    return found;
}

int32_t CEngineOperations::locateForExchange(const CKTOTarnelControllerPtr& controller, const char* fn,
                                             const wchar_t* purpose, Location& where, std::wstring& errorText) {
    if (!controller) return nullController(fn, purpose, errorText);
    if (int32_t code = refuseConflict(*controller, fn, errorText); code != 0) return code;
    const CKTOTarnelControllerPtr found = locateOrDiscover(controller, where);
    if (!found) {
        KTO_TRACE(1, fn, L"Unable to find controller %s for %s", controller->getHardwareSn().c_str(), purpose);
        return controllerNotFound(errorText);
    }
    return refuseConflict(*found, fn, errorText);
}

int32_t CEngineOperations::GetTarnelControllerInitializeStatus(
    const CKTOTarnelControllerPtr& controller, std::shared_ptr<IktoConfigurationStatusResponse>& response,
    std::wstring& errorText) {
    constexpr const char* fn = "CManager::GetTarnelControllerInitializeStatus";
    if (!controller) return nullController(fn, L"fetching the status", errorText);
    if (int32_t code = refuseConflict(*controller, fn, errorText); code != 0) return code;
    const std::wstring hw = controller->getHardwareSn();
    KTO_TRACE(2, fn, L"CManager::GetTarnelControllerInitializeStatus() > Fetching TARNEL controller %s status",
              hw.c_str());
    if (controller->getMacAddress().empty()) {
        KTO_TRACE(1, fn,
                  L"CManager::GetTarnelControllerInitializeStatus() > MAC Address not found for TARNEL controller %s "
                  L"status",
                  hw.c_str());
        errorText = L"MAC Address not found for the controller.";
        return -1;
    }
    const Location where = locateByAdapter(*controller);
    CPollMsg poll(where.adapter, where.mac, engine_.environment().forExchanges(), secondsClock());
    const int result = poll.run();
    if (result == 0) response = poll.makeResponse(fn);
    return result;
}

int32_t CEngineOperations::ConfigureTarnelController(const CKTOTarnelControllerPtr& controller, bool alreadyLocated,
                                                     std::wstring& errorText) {
    constexpr const char* fn = "CManager::ConfigureTarnelController";
    if (!controller) return nullController(fn, L"configuration", errorText);
    const std::wstring hw = controller->getHardwareSn();
    KTO_TRACE(2, fn, L"CManager::ConfigureTarnelController() > Configuring TARNEL controller %s", hw.c_str());
    if (int32_t code = refuseConflict(*controller, fn, errorText); code != 0) return code;
    if (int32_t code = controller->Validate(errorText); code != 0) return code;

    // A password the request cannot carry whole is refused before the
    // network is searched: sending the first 239 bytes would set a password
    // the user never chose.
    if (utf8Length(controller->GetPassword()) > kto::kPasswordMaxBytes) {
        kto::SetupRequestReport tooLong;
        tooLong.password = kto::PasswordOutcome::TooLong;
        errorText = refusal(tooLong.refusalReason());
        KTO_TRACE(1, fn, L"Setup request for %s not sent: %s", hw.c_str(), errorText.c_str());
        return KTO_ERR_VALIDATION_FAILED;
    }

    CKTOTarnelControllerPtr located = alreadyLocated ? controller : engine_.FindControllerBySerialNumber(hw);
    if (!located) {
        KTO_TRACE(1, fn, L"Unable to find controller %s for configuration.", hw.c_str());
        return controllerNotFound(errorText);
    }
    if (int32_t code = refuseConflict(*located, fn, errorText); code != 0) return code;
    if (located != controller && !sameIdentity(*controller, *located))
        return refuseConflict(*controller, fn, errorText);
    if (located->getHardwareSn() == hw) {
        KTO_TRACE(2, fn, L"Updating the controller info with the discovered information.");
        if (located != controller) {
            controller->SetMacAddress(located->GetMacAddressBytes());
            if (const AdapterEntry* adapter = located->GetDiscoveryAdapter()) controller->SetDiscoveryAdapter(*adapter);
            controller->SetPublicKey(located->getPublicKey(), located->getPublicKeyLength());
        }
    }
    if (located->isInitialized()) {
        KTO_TRACE(1, fn, L"Error: Controller %s is already Initialized", hw.c_str());
        errorText = configErrorText(KTO_ERR_ALREADY_INITIALIZED);
        return KTO_ERR_ALREADY_INITIALIZED;
    }
    const Location where = locateByAdapter(*located);

    std::array<uint8_t, kto::kSetupRequestSize> request{};
    const kto::SetupRequestReport report = kto::buildSetupRequest(*controller, request);
    // The controller would take a request without the password or without
    // its ports and report success; so such a request is never sent.
    if (!report.sendable()) {
        OPENSSL_cleanse(request.data(), request.size());
        errorText = refusal(report.refusalReason());
        KTO_TRACE(1, fn, L"Setup request for Ctrl[%d]:%s not sent: %s", controller->getControllerIndex(), hw.c_str(),
                  errorText.c_str());
        return KTO_ERR_VALIDATION_FAILED;
    }

    CSetup setup(where.adapter, request, where.mac, engine_.environment().forExchanges(), secondsClock());
    setup.setStatusListener(setupListener_);
    const int result = setup.run(static_cast<int32_t>(engine_.timeLimit()));
    OPENSSL_cleanse(request.data(), request.size());
    errorText = setup.getErrorText();
    if (result == 0) {
        KTO_TRACE(2, fn, L"Initialized Ctrl[%d]:%s ", controller->getControllerIndex(), hw.c_str());
        return 0;
    }
    KTO_TRACE(1, fn, L"Initialization Failed for Ctrl[%d]:%s - error %d", controller->getControllerIndex(), hw.c_str(),
              setup.getStatus());
    return setup.getStatus();
}

int32_t CEngineOperations::InitializeTarnelArray(const CKTOTarnelArrayPtr& array, std::wstring& errorText) {
    // Passing false leaves the discovery goal empty, so the discovery waits out its full time
    // limit instead of ending once the array's controllers have answered.
    return InitializeTarnelArray(array, errorText, false);
}

namespace {

// Every controller of the array, as the discovery that found it saw it.
DiscoveryGoal goalOf(const CKTOTarnelArray& array) {
    DiscoveryGoal goal;
    for (const IktoControllerPtr& c : array.getControllers()) {
        const auto* t = dynamic_cast<const CKTOTarnelController*>(c.get());
        if (!t) continue;
        DiscoveryGoal::Wanted w;
        // When set, the MAC address alone decides the match; the serial number and version filled
        // in below count only for a controller without one.
        if (!t->getMacAddress().empty()) w.mac = t->GetMacAddressBytes();
        w.serial = t->getSerialNumber();
        w.productVersion = t->getProductVersion();
        // Without a discovery adapter the name stays empty, meaning any adapter, and threads on
        // all probed adapters then keep reading until this controller has answered or their time
        // is up.
        if (const AdapterEntry* a = t->GetDiscoveryAdapter()) w.adapter = a->adapterName;
        goal.want(std::move(w));
    }
    return goal;
}

}  // namespace

int32_t CEngineOperations::InitializeTarnelArray(const CKTOTarnelArrayPtr& array, std::wstring& errorText,
                                                 bool known) {
    constexpr const char* fn = "CManager::InitializeTarnelArray";
    if (!array) {
        KTO_TRACE(1, fn, L"NULL array for configuration");
        errorText = configErrorText(KTO_ERR_ARRAY_NOT_FOUND);
        return KTO_ERR_ARRAY_NOT_FOUND;
    }
    const std::wstring id = array->getArrayId();
    KTO_TRACE(2, fn, L"CManager::InitializeTarnelArray() > Configuring TARNEL Array %s", id.c_str());

    IktoArrayList discovered;
    std::wstring discoveryText;
    DiscoveryGoal goal = known ? goalOf(*array) : DiscoveryGoal();
    engine_.DiscoverArrays(discovered, std::wstring(), discoveryText, true, &goal);
    IktoArrayPtr found;
    for (const IktoArrayPtr& a : discovered) {
        if (a && a->getProductVersion() == array->getProductVersion() && a->getArrayId() == id) {
            found = a;
            break;
        }
    }
    if (!found) {
        KTO_TRACE(1, fn, L"Error: could not find tarnel array %s", id.c_str());
        errorText = configErrorText(KTO_ERR_ARRAY_NOT_FOUND);
        return KTO_ERR_ARRAY_NOT_FOUND;
    }
    KTO_TRACE(2, fn, L"Found array %s", id.c_str());
    for (const IktoControllerPtr& c : found->getControllers())
        if (const auto* t = dynamic_cast<const CKTOTarnelController*>(c.get()))
            if (int32_t code = refuseConflict(*t, fn, errorText); code != 0) return code;
    const int32_t state = found->getArrayState();
    if (state != CKTOTarnelArray::kStateNoneInitialized && state != CKTOTarnelArray::kStateOneInitialized) {
        KTO_TRACE(1, fn, L"Error: Array (%s) is in an invalid state (%d)", id.c_str(), state);
        errorText = configErrorText(KTO_ERR_ARRAY_INVALID_STATE);
        return KTO_ERR_ARRAY_INVALID_STATE;
    }

    int accepted = 0, alreadyInitialized = 0;
    for (int32_t i = 0; i < array->getControllerCount(); ++i) {
        auto controller = std::dynamic_pointer_cast<CKTOTarnelController>(array->getController(static_cast<uint32_t>(i)));
        if (!controller) continue;
        const std::wstring serial = controller->getSerialNumber();
        if (!controller->isPrimaryController()) {
            KTO_TRACE(2, fn, L"Skipping non-primary controller: %s", serial.c_str());
            continue;
        }
        for (int32_t j = 0; j < found->getControllerCount(); ++j) {
            auto fresh = std::dynamic_pointer_cast<CKTOTarnelController>(found->getController(static_cast<uint32_t>(j)));
            if (!fresh || fresh->getSerialNumber() != serial) continue;
            if (!sameIdentity(*controller, *fresh)) break;  // refused below, with both answers
            KTO_TRACE(2, fn, L"Updating the controller info with the discovered information.");
            controller->SetMacAddress(fresh->GetMacAddressBytes());
            if (const AdapterEntry* adapter = fresh->GetDiscoveryAdapter()) controller->SetDiscoveryAdapter(*adapter);
            controller->SetPublicKey(fresh->getPublicKey(), fresh->getPublicKeyLength());
            break;
        }
        const int32_t result = ConfigureTarnelController(controller, true, errorText);
        if (result == 0) {
            KTO_TRACE(2, fn, L"Successfully configured controller: %s", serial.c_str());
            ++accepted;
        } else if (result == KTO_ERR_ALREADY_INITIALIZED) {
            KTO_TRACE(2, fn, L"Controller %s, already initialized.", serial.c_str());
            ++alreadyInitialized;
        } else {
            KTO_TRACE(1, fn, L"Failed to configure controller: %s with %d", serial.c_str(), result);
            return result;
        }
    }
    // Success means a setup request went out and was accepted: an array
    // without a primary to send it to has not been configured.
    if (accepted > 0) return 0;
    if (alreadyInitialized > 0) {
        errorText = configErrorText(KTO_ERR_ALREADY_INITIALIZED);
        return KTO_ERR_ALREADY_INITIALIZED;
    }
    KTO_TRACE(1, fn, L"Error: Array %s has no primary controller to send the setup to", id.c_str());
    errorText = configErrorText(KTO_ERR_ARRAY_INVALID_STATE);
    return KTO_ERR_ARRAY_INVALID_STATE;
}

int32_t CEngineOperations::BlinkTarnelController(const CKTOTarnelControllerPtr& controller, uint16_t code,
                                                 std::shared_ptr<IktoBlinkResponse>& response,
                                                 std::wstring& errorText) {
    constexpr const char* fn = "CManager::BlinkTarnelController";
    const std::wstring hw = controller ? controller->getHardwareSn() : std::wstring();
    KTO_TRACE(2, fn, L"CManager::BlinkTarnelController() > Invoking blink(%d) on controller %s", code, hw.c_str());
    Location where;
    if (int32_t located = locateForExchange(controller, fn, L"sending blink command", where, errorText); located != 0)
        return located;
    KTO_TRACE(2, fn, L"Blink of controller %s waits at most %d seconds for its answer", hw.c_str(),
              static_cast<int>(engine_.timeLimit()));
    const CBlink4::Request request = CBlink4::buildRequest(code);
    CBlink4 blink(where.adapter, where.mac, request, engine_.environment().forExchanges(), secondsClock());
    if (blink.run(static_cast<int32_t>(engine_.timeLimit())) == 0) {
        KTO_TRACE(2, fn, L"Invoked blink Command successfully");
        response = std::make_shared<CktoBlinkResponse>(blink.getBlinkStatus());
        return 0;
    }
    KTO_TRACE(2, fn, L"Invoke blink Command Failed with Error code: %d", blink.getResultCode());
    return blink.getResultCode();
}

int32_t CEngineOperations::GetDiskInfo(const CKTOTarnelControllerPtr& controller,
                                       std::vector<std::shared_ptr<IktoDiskInfo>>& disks, std::wstring& errorText) {
    constexpr const char* fn = "CManager::GetDiskInfo";
    const std::wstring hw = controller ? controller->getHardwareSn() : std::wstring();
    KTO_TRACE(2, fn, L"Fetching diskinfo for controller %s", hw.c_str());
    Location where;
    if (int32_t code = locateForExchange(controller, fn, L"fetching the disk config info", where, errorText); code != 0) return code;
    const CDiskInfo::Request request = CDiskInfo::buildRequest();
    CDiskInfo exchange(where.adapter, where.mac, request, engine_.environment().forExchanges(), secondsClock());
    exchange.run(static_cast<int32_t>(engine_.timeLimit()));
    const int32_t status = exchange.getStatus();
    if (status == 0) {
        for (const DiskEntry& e : exchange.getDiskReader().entries()) {
            auto disk = std::make_shared<CktoDiskInfo>(e);
            KTO_TRACE(2, fn, L"DiskStatus: %d, EnclosureIndex: %d, EnclosurePosition: %d", disk->getDiskStatus(),
                      disk->getEnclosureIndex(), disk->getEnclosurePosition());
            disks.push_back(std::move(disk));
        }
    } else {
        KTO_TRACE(1, fn, L"Failed to fetch the disk config info. Errorcode: %d", status);
    }
    return status;
}
