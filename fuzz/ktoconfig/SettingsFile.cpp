// The administrator's settings file: any text is refused with a message or
// taken, never a crash; what is taken is applied to a two-controller array.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/QuietTrace.h"
#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "tools/ktoconfig/input/Settings.h"

namespace {

// Makes a controller with one fault domain holding one port, so the settings have something to
// land on at each level. The two calls differ only in serial number and last MAC byte; the service
// tag matches the one the array is made with.
std::shared_ptr<CKTOTarnelController> controller(const wchar_t* sn, uint8_t last) {
    kto::ControllerFacts f;
    f.macAddress = {0x02, 0, 0, 0, 0, last};
    f.serialNumber = sn;
    f.hardwareSn = sn;
    f.serviceTag = L"TAG1";
    f.productVersion = 11;
    auto c = std::make_shared<CKTOTarnelController>();
    c->SetDiscoveredFacts(f);
    FAULTDomainDataReader r;
    r.fields().faultDomainId = 1;
    auto fd = std::make_shared<CktoFaultDomainConfigData>();
    *fd = r;
    fd->addPortConfigurationData(std::make_shared<CktoPortConfigData>());
    c->addFaultDomain(fd);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // SettingsError is the one accepted refusal, whether parsing or applying throws it. Another
    // exception type leaves the function and ends the run as a finding.
    try {
        // Parsed before the array exists, so refused text builds no controllers.
        const kto::cli::ArraySettings s = kto::cli::parseSettings(text);
        CKTOTarnelArray array(L"TAG1");
        array.addDiscoveredController(controller(L"SN-A", 1));
        array.addDiscoveredController(controller(L"SN-B", 2));
        kto::cli::applySettings(s, array);
    } catch (const kto::cli::SettingsError&) {
    }
    return 0;
}
