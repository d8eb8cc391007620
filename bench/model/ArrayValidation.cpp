// Validation of a dual-controller array whose controllers carry every
// setting (IPv4 and IPv6, DNS, names, password, fault domains with ports):
// the pair rules, then each controller's own rules.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "model/TarnelArray.h"

namespace {

// Two controllers are built that differ only in serial number, last MAC byte, eth0 address and
// port addresses; the other settings are fixed here and come out equal. Both go into one array,
// which is checked once and then validated again and again in the timed loop. Building the array
// happens before that loop, so its cost stays out of the figure.
std::shared_ptr<CKTOTarnelController> controller(const std::wstring& sn, uint8_t lastMac, const wchar_t* eth0) {
    kto::ControllerFacts f;
    f.macAddress = {0x02, 0x4b, 0x54, 0x00, 0x10, lastMac};
    f.serialNumber = f.hardwareSn = sn;
    f.serviceTag = L"BENCHTAG";
    f.productVersion = 11;
    f.productFamily = 2;
    auto c = std::make_shared<CKTOTarnelController>();
    c->SetDiscoveredFacts(f);
    c->setMgmtIp4Address(L"10.20.0.5");
    c->setEth0Ip4Address(eth0);
    c->setEth0Ip4Netmask(L"255.255.255.0");
    c->setEth0Ip4Gateway(L"10.20.0.1");
    c->setMgmtIp6Address(L"fd00:20::5");
    c->setEth0Ip6Address(L"fd00:20::6");
    c->setEth0Ip6AddrPrefix(64);
    c->setPrimaryDns(L"10.20.0.53");
    c->setSecondaryDns(L"10.20.0.54");
    c->setZelName(L"bench-array");
    c->setDomainName(L"bench.example");
    c->setEmailAddress(L"admin@bench.example");
    c->setPassword(L"S3cret-Passw0rd");
    for (int d = 0; d < 2; ++d) {
        auto fd = std::make_shared<CktoFaultDomainConfigData>();
        fd->setIpv4Address(L"10.30." + std::to_wstring(d) + L".10");
        fd->setIpv4NetMask(L"255.255.255.0");
        fd->setIpv4Gateway(L"10.30." + std::to_wstring(d) + L".1");
        for (int p = 0; p < 4; ++p) {
            auto port = std::make_shared<CktoPortConfigData>();
            // The last octet is 20 + p + lastMac * 4: controller 1 gets 24 to 27 and controller 2
            // gets 28 to 31. The step of four, equal to the ports per domain, keeps the two from
            // sharing an address.
            port->setIpv4Address(L"10.30." + std::to_wstring(d) + L"." + std::to_wstring(20 + p + lastMac * 4));
            port->setIpv4NetMask(L"255.255.255.0");
            port->setIpv4Gateway(L"10.30." + std::to_wstring(d) + L".1");
            fd->addPortConfigurationData(port);
        }
        c->addFaultDomain(fd);
    }
    return c;
}

void BM_ValidateDualControllerArray(benchmark::State& state) {
    CKTOTarnelArray array(L"BENCHTAG");
    array.addDiscoveredController(controller(L"SN-A", 1, L"10.20.0.6"));
    array.addDiscoveredController(controller(L"SN-B", 2, L"10.20.0.7"));
    std::wstring message;
    // A rejected controller or a failing rule could end validation early and give a time for less
    // work, so either one stops the run before timing.
    if (array.getControllerCount() != 2 || array.Validate(message) != 0) {
        state.SkipWithError("the array does not validate");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(array.Validate(message));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateDualControllerArray)->Unit(benchmark::kMicrosecond);

}  // namespace
