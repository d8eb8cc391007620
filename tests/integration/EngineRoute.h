#pragma once
// How the integration tests reach the controllers: the library's own road
// (the configuration manager behind the controllers' and arrays'
// operations), with a 3-second discovery time limit, the trace log where a
// test wants it, and controllers the client already knows.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "discovery/KTOConfigMgr.h"
#include "protocol/Blink4.h"
#include "protocol/DiskInfo.h"
#include "protocol/PollMsg.h"
#include "model/ControllerOperations.h"
#include "model/TarnelArray.h"
#include "tests/integration/support/NetnsLab.h"
#include "trace/ArvTrace.h"

namespace kto::test {

class EngineRoute {
public:
    static constexpr uint32_t kTimeLimit = 3;

    explicit EngineRoute(NetnsLab& lab) : lab_(lab) {
        // The capture driver's service record goes to the lab, never to the machine.
        const std::string registry = lab.workDir() + "/registry";
        runCommand({"mkdir", "-p", registry});
        setenv("KTO_REGISTRY_ROOT", registry.c_str(), 1);
        kto::installControllerOperations(&CKTOConfigManager::OperationsSource);
    }
    ~EngineRoute() {
        kto::installControllerOperations(nullptr);
        traceToDefault();
        unsetenv("KTO_REGISTRY_ROOT");
    }

    // The uninitialised arrays, through the discovery entry function (which
    // also sets the time limit of later operations).
    int discoverArrays(IktoArrayList& out, std::wstring& message) {
        return _GetArrays(out, CKTOConfigManager::kTarnelProductSelection, message, std::wstring(), true,
                          kTimeLimit, std::wstring());
    }

    // A controller as an earlier discovery left it: MAC address, serial
    // numbers and the host adapter of the lab's first pair.
    CKTOTarnelControllerPtr knownController(const std::string& macText, const std::string& serial) {
        kto::ControllerFacts f;
        for (int i = 0; i < 6; ++i)
            f.macAddress[i] = static_cast<uint8_t>(std::stoi(macText.substr(i * 3, 2), nullptr, 16));
        f.serialNumber = f.hardwareSn = std::wstring(serial.begin(), serial.end());
        f.productVersion = 11;
        f.primaryController = true;
        auto c = std::make_shared<CKTOTarnelController>();
        c->SetDiscoveredFacts(f);
        const auto mac = lab_.hostMac(0);
        const std::string& iface = lab_.hostIfaces()[0];
        c->SetDiscoveryAdapter(AdapterEntry(mac, iface.c_str(), iface.c_str(), "lab"));
        return c;
    }

    // Trace lines go to <appData>/Corvantis/TaviClient/KTTraceLog.log (the
    // folder must exist) from the next line on.
    void traceToFile(const std::string& appData) {
        if (!movedTrace_) {
            const char* before = std::getenv("XDG_DATA_HOME");
            dataHomeBefore_ = before ? std::optional<std::string>(before) : std::nullopt;
        }
        setenv("XDG_DATA_HOME", appData.c_str(), 1);
        refreshTrace();
        movedTrace_ = true;
    }
    void traceToDefault() {
        if (!movedTrace_) return;
        // Back to where the test's trace went before (never root's own home
        // when the test run gave it a folder).
        if (dataHomeBefore_) setenv("XDG_DATA_HOME", dataHomeBefore_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        refreshTrace();
        movedTrace_ = false;
    }

private:
    static void refreshTrace() {
        ArvTrace& t = arvTrace();
        t.settingsStamp = ~0ull;  // differs from any stamp the settings give
        t.lastCheck.store(0);
        KTO_TRACE(2, "EngineRoute", L"trace settings refreshed");
    }

    NetnsLab& lab_;
    bool movedTrace_ = false;
    std::optional<std::string> dataHomeBefore_;
};

}  // namespace kto::test
