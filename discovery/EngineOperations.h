#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/Manager.h"
#include "model/ControllerOperations.h"
#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "protocol/Blink4.h"
#include "protocol/DiskInfo.h"
#include "protocol/PollMsg.h"

// The engine's operations on one controller or one array: each locates the
// controller on the network (its MAC address and the adapter it was found
// on), runs the matching exchange and turns its outcome into objects and a
// code. They run inside one configuration-manager operation, on the engine
// that operation built (its adapters probed), and reach the network the way
// the engine does (CManager::environment()).
//
// Codes: 0 success; 1010 controller not found, 1011 array not found, 1012
// already initialised, 1013 array in an invalid state, 1014 the setup
// request cannot carry the settings (the reason follows the table text in
// the error text), 1015 the controller is in conflict (nothing is sent); a validation code (1018-1033); otherwise the exchange's
// own status (-1: no answer in time). The error text is the caller's and is
// set on every failure that has a text.
class CEngineOperations {
public:
    explicit CEngineOperations(CManager& engine) : engine_(engine) {}

    // Hears each status a controller answers to the setup requests sent
    // from here on (empty: none is told).
    void setSetupStatusListener(kto::SetupStatusListener listener) { setupListener_ = std::move(listener); }

    // One poll of the controller's configuration progress; on 0 `response`
    // holds the status code, orchestrator state, error text and steps, and
    // is left as it was otherwise. 0 or -1.
    int32_t GetTarnelControllerInitializeStatus(const CKTOTarnelControllerPtr& controller,
                                                std::shared_ptr<IktoConfigurationStatusResponse>& response,
                                                std::wstring& errorText);

    // Validates the controller, locates it (a fresh discovery by hardware
    // serial number unless `alreadyLocated`), refreshes its MAC address,
    // adapter and public key from what was found, and sends it its setup
    // request. Nothing is sent when validation fails, when the controller
    // cannot be found or is already initialised, or when the request could
    // not carry the password whole or every setting (1014).
    int32_t ConfigureTarnelController(const CKTOTarnelControllerPtr& controller, bool alreadyLocated,
                                      std::wstring& errorText);

    // One discovery for the whole array, then a setup request to each
    // primary controller of it (non-primary ones are skipped); stops at the
    // first failure and returns it.
    int32_t InitializeTarnelArray(const CKTOTarnelArrayPtr& array, std::wstring& errorText);
    // The same, but with `known` the discovery ends as soon as every
    // controller of `array` has answered (by MAC address, else by serial
    // number): same array, same state, without the wait.
    int32_t InitializeTarnelArray(const CKTOTarnelArrayPtr& array, std::wstring& errorText, bool known);

    // Sends the low byte of `code` as the blink request; on 0 `response`
    // holds the controller's blink status.
    int32_t BlinkTarnelController(const CKTOTarnelControllerPtr& controller, uint16_t code,
                                  std::shared_ptr<IktoBlinkResponse>& response, std::wstring& errorText);

    // Appends the controller's disks to `disks` when it reports a valid list
    // (status 0); the result is the controller's status (-1: no answer).
    int32_t GetDiskInfo(const CKTOTarnelControllerPtr& controller, std::vector<std::shared_ptr<IktoDiskInfo>>& disks,
                        std::wstring& errorText);

private:
    // Where to send: the adapter and the destination MAC address.
    struct Location {
        AdapterEntry adapter;
        kto::link::MacAddress mac{};
    };
    // The controller's own adapter, else (traced) the engine's first one.
    Location locateByAdapter(const CKTOTarnelController& controller);
    // The controller's own adapter, else a fresh discovery by hardware
    // serial number; the controller the location is of (the given one or the
    // one found), null when that finds nothing.
    CKTOTarnelControllerPtr locateOrDiscover(const CKTOTarnelControllerPtr& controller, Location& out);
    // locateOrDiscover for an exchange traced under fn as being for
    // `purpose`: 0, or controller-not-found (traced, errorText set) when
    // there is no controller or it cannot be found.
    int32_t locateForExchange(const CKTOTarnelControllerPtr& controller, const char* fn, const wchar_t* purpose,
                              Location& where, std::wstring& errorText);
    kto::link::SecondsClock secondsClock() const;

    CManager& engine_;
    kto::SetupStatusListener setupListener_;
};
