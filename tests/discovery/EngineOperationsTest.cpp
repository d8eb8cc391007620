// The engine's configuration refusals and results over a memory link. Whole
// roads (discovery, setup, poll, blink, disks against ctrlsim) are in
// tests/integration/EngineRoads.cpp.
#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/EngineOperations.h"
#include "link/MemoryL2.h"
#include "link/Tlv.h"
#include "tests/model/TraceCapture.h"

namespace {

using kto::link::MacAddress;

const MacAddress kAdapterMac{0x02, 0, 0, 0, 0, 0x10};
const MacAddress kControllerMac{0x02, 0, 0, 0, 0, 0x20};

std::string publicPem(unsigned bits) {
    static std::map<unsigned, std::string> cache;
    auto it = cache.find(bits);
    if (it != cache.end()) return it->second;
    EVP_PKEY* key = EVP_RSA_gen(bits);
    OSSL_ENCODER_CTX* ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
    unsigned char* data = nullptr;
    size_t len = 0;
    OSSL_ENCODER_to_data(ctx, &data, &len);
    std::string pem(reinterpret_cast<char*>(data), len);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    EVP_PKEY_free(key);
    return cache[bits] = pem;
}

// A setup response with the given verdict, addressed to the adapter.
std::vector<uint8_t> setupResponse(uint8_t status) {
    kto::link::MessageBuilder msg(kto::link::Opcode::SetupResponse);
    std::vector<uint8_t> payload(msg.bytes().begin(), msg.bytes().end());
    payload[12] = status;
    payload[13] = 0;
    return kto::link::encodeFrame(kAdapterMac, kControllerMac, payload);
}

class EngineOps : public ::testing::Test {
protected:
    void SetUp() override {
        CManager::Environment env;
        env.probe = [] {
            return std::make_unique<AdapterEntry>(kAdapterMac, "mem0", "mem0", "memory adapter");
        };
        env.opener = kto::link::memoryOpener(wire);
        env.clock = [w = wire.get()] { return w->nowMs; };
        engine = std::make_unique<CManager>(11, 3, env);
        ASSERT_TRUE(engine->InitializeAdapters());
    }

    // A factory-fresh controller found on the memory adapter, with valid settings.
    CKTOTarnelControllerPtr controller(const std::string& pem, const std::wstring& password) {
        kto::ControllerFacts f;
        f.macAddress = kControllerMac;
        f.serialNumber = f.hardwareSn = L"HW-1";
        f.serviceTag = L"TAG";
        f.productVersion = 11;
        f.primaryController = true;
        auto c = std::make_shared<CKTOTarnelController>();
        c->SetDiscoveredFacts(f);
        c->SetDiscoveryAdapter(AdapterEntry(kAdapterMac, "mem0", "mem0", "memory adapter"));
        c->SetPublicKey(std::wstring(pem.begin(), pem.end()), static_cast<uint32_t>(pem.size()));
        c->setMgmtIp4Address(L"10.0.0.5");
        c->setEth0Ip4Address(L"10.0.0.6");
        c->setEth0Ip4Netmask(L"255.255.255.0");
        c->setEth0Ip4Gateway(L"10.0.0.1");
        c->setPrimaryDns(L"10.0.0.53");
        c->setPassword(password);
        return c;
    }

    std::shared_ptr<kto::link::MemoryWire> wire = std::make_shared<kto::link::MemoryWire>();
    std::unique_ptr<CManager> engine;
};

// Whatever the request could not carry whole, nothing reaches the wire and
// the caller learns why.
TEST_F(EngineOps, ARequestThatCannotCarryTheSettingsIsNeverSent) {
    const std::wstring password = L"Quokka-Lantern-7";
    struct Case {
        const char* name;
        std::string pem;
        std::wstring password;
        int extraPorts;  // ports beyond what fits the request
        const wchar_t* reason;
    } const cases[] = {
        {"no public key", "", password, 0, L"the controller reported no public key."},
        {"unreadable key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", password, 0,
         L"the controller's public key could not be read"},
        {"1024-bit key", publicPem(1024), password, 0, L"cannot be encrypted with the controller's public key"},
        {"password of 240 UTF-8 bytes", publicPem(2048), std::wstring(120, L'\u00E9'), 0,
         L"The password is too long: at most 239 bytes in UTF-8."},
        {"ports that do not fit", publicPem(2048), password, 44, L"left out: type 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire->sent.clear();
        wire->opened = 0;
        auto ctl = controller(c.pem, c.password);
        if (c.extraPorts) {
            auto fd = std::make_shared<CktoFaultDomainConfigData>();
            for (int i = 0; i < c.extraPorts; ++i) fd->addPortConfigurationData(std::make_shared<CktoPortConfigData>());
            ctl->addFaultDomain(fd);
        }
        kto::test::TraceCapture trace;
        std::wstring text;
        EXPECT_EQ(CEngineOperations(*engine).ConfigureTarnelController(ctl, true, text), 1014);
        EXPECT_EQ(text.rfind(L"Controller validation failed. ", 0), 0u) << text.c_str();
        EXPECT_NE(text.find(c.reason), std::wstring::npos) << text.c_str();
        EXPECT_EQ(wire->opened, 0) << "no link opened, nothing sent";
        EXPECT_TRUE(wire->sent.empty());
        for (const auto& line : trace.lines())
            EXPECT_EQ(line.message.find(L"Quokka"), std::wstring::npos) << line.message.c_str();
    }
}

TEST_F(EngineOps, SetupResults) {
    struct Case {
        const char* name;
        std::function<void(CKTOTarnelController&)> change;
        std::vector<uint8_t> verdicts;  // setup responses the controller sends
        int32_t code;
        std::wstring text;
        size_t framesSent;
    } const cases[] = {
        {"accepted", {}, {0}, 0, L"", 1},
        // A refusal is recorded and the wait goes on until the time limit.
        {"refused with status 3", {}, {3}, 3, L"Setup request timed out.", 1},
        {"silent", {}, {}, -1, L"Setup request timed out.", 1},
        {"invalid settings", [](auto& c) { c.setEth0Ip4Address(L"10.0.0.255"); }, {0}, 1023,
         L"Invalid IP[10.0.0.255] for Controller HW-1.", 0},
        {"already initialized",
         [](auto& c) {
             kto::ControllerFacts f;
             f.macAddress = kControllerMac;
             f.serialNumber = f.hardwareSn = L"HW-1";
             f.serviceTag = L"TAG";
             f.initialized = true;
             c.SetDiscoveredFacts(f);
             c.setMgmtIp4Address(L"10.0.0.5");
             c.setEth0Ip4Address(L"10.0.0.6");
             c.setEth0Ip4Netmask(L"255.255.255.0");
             c.setEth0Ip4Gateway(L"10.0.0.1");
             c.setPrimaryDns(L"10.0.0.53");
         },
         {0}, 1012, L"Controller already initialized.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire->sent.clear();
        wire->incoming.clear();
        const std::vector<uint8_t> verdicts = c.verdicts;
        wire->onWrite = [verdicts](kto::link::MemoryWire& w, std::span<const uint8_t>) {
            for (uint8_t v : verdicts) w.queueFrame(setupResponse(v));
        };
        auto ctl = controller(publicPem(2048), L"secret");
        if (c.change) c.change(*ctl);
        std::wstring text;
        EXPECT_EQ(CEngineOperations(*engine).ConfigureTarnelController(ctl, true, text), c.code);
        EXPECT_EQ(text, c.text);
        ASSERT_EQ(wire->sent.size(), c.framesSent);
        if (c.framesSent) {
            EXPECT_EQ(wire->sent[0].size(), 22u + 1470u);
            EXPECT_TRUE(std::equal(kControllerMac.begin(), kControllerMac.end(), wire->sent[0].begin()));
        }
    }
}

// Without a discovery adapter the controller is searched for again; when the
// network does not know it, nothing else is sent.
TEST_F(EngineOps, AControllerTheNetworkDoesNotKnowIsNotFound) {
    auto c = std::make_shared<CKTOTarnelController>();
    c->setHWAddress(L"HW-GONE");
    std::wstring text;
    std::shared_ptr<IktoBlinkResponse> blink;
    std::vector<std::shared_ptr<IktoDiskInfo>> disks;
    CEngineOperations ops(*engine);
    EXPECT_EQ(ops.BlinkTarnelController(c, 1, blink, text), 1010);
    EXPECT_EQ(text, L"Controller not found.");
    EXPECT_EQ(ops.GetDiskInfo(c, disks, text), 1010);
    EXPECT_FALSE(blink);
    EXPECT_TRUE(disks.empty());
    for (const auto& frame : wire->sent) EXPECT_EQ(frame[25], 1) << "only hello requests went out";
}

// A controller that stays silent: each operation reports the exchange's -1,
// hands out nothing, and sent exactly its one request.
TEST_F(EngineOps, SilentControllerGivesMinusOneAndNothingElse) {
    auto c = controller(publicPem(2048), L"");
    CEngineOperations ops(*engine);
    std::wstring text;

    std::shared_ptr<IktoBlinkResponse> blink;
    EXPECT_EQ(ops.BlinkTarnelController(c, 0x0102, blink, text), -1);
    EXPECT_FALSE(blink);
    ASSERT_EQ(wire->sent.size(), 1u);
    const std::vector<uint8_t>& request = wire->sent[0];
    ASSERT_EQ(request.size(), 22u + 1470u);
    EXPECT_EQ(request[22 + 13], 4) << "TLV area length";
    EXPECT_EQ((std::vector<uint8_t>(request.begin() + 22 + 14, request.begin() + 22 + 18)),
              (std::vector<uint8_t>{1, 0, 1, 0x02}))
        << "the low byte of the code";

    wire->sent.clear();
    std::vector<std::shared_ptr<IktoDiskInfo>> disks;
    EXPECT_EQ(ops.GetDiskInfo(c, disks, text), -1);
    EXPECT_TRUE(disks.empty());
    ASSERT_EQ(wire->sent.size(), 1u);
    EXPECT_EQ(wire->sent[0].size(), 22u + 12u);

    wire->sent.clear();
    std::shared_ptr<IktoConfigurationStatusResponse> status;
    EXPECT_EQ(ops.GetTarnelControllerInitializeStatus(c, status, text), -1);
    EXPECT_FALSE(status);
    EXPECT_EQ(wire->sent.size(), 1u);

    // Without a MAC address there is nothing to poll.
    wire->sent.clear();
    auto unknown = std::make_shared<CKTOTarnelController>();
    EXPECT_EQ(ops.GetTarnelControllerInitializeStatus(unknown, status, text), -1);
    EXPECT_EQ(text, L"MAC Address not found for the controller.");
    EXPECT_TRUE(wire->sent.empty());
}

}  // namespace
