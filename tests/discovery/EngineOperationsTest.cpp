// The engine's configuration refusals and results over a memory link. Whole
// roads (discovery, setup, poll, blink, disks against ctrlsim) are in
// tests/integration/EngineRoads.cpp.
#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/EngineOperations.h"
#include "errors/ConfigErrors.h"
#include "model/TarnelArray.h"
#include "platform/Utf8.h"
#include "tests/discovery/HelloFrames.h"
#include "link/MemoryL2.h"
#include "link/Tlv.h"
#include "tests/model/TraceCapture.h"

namespace {

using kto::link::MacAddress;

// The first byte 0x02 marks locally administered addresses. The adapter and the controller need
// different ones because the tests tell the direction of a frame by them.
const MacAddress kAdapterMac{0x02, 0, 0, 0, 0, 0x10};
const MacAddress kControllerMac{0x02, 0, 0, 0, 0, 0x20};

// Generating an RSA key is slow, so the first call for a size keeps its text and later calls
// return the same one. The private half is freed with the key, so the tests can check that a
// request was sent but can't decrypt what is in it.
std::string publicPem(unsigned bits) {
    static std::map<unsigned, std::string> cache;
    auto it = cache.find(bits);
    if (it != cache.end()) return it->second;
    EVP_PKEY* key = EVP_RSA_gen(bits);
    OSSL_ENCODER_CTX* ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
    // A null pointer makes the encoder allocate the buffer itself. The text is copied into the
    // string before that buffer is released with OPENSSL_free.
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
    // The message header takes 12 bytes. The two bytes after it hold the TLV area length in a
    // hello or blink message, but in a setup response the first of them carries the verdict.
    payload[12] = status;
    payload[13] = 0;
    return kto::link::encodeFrame(kAdapterMac, kControllerMac, payload);
}

// Runs the real engine over a memory wire. The probe supplies the one adapter, the opener connects
// it to the wire, and the clock reads the wire's counter, so a time limit passes when the wire
// advances and not by real waiting.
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
        // The operations need the adapter list this call builds from the probe, so a failure here
        // ends the test before its body.
        ASSERT_TRUE(engine->InitializeAdapters());
    }

    // A factory-fresh controller found on the memory adapter, with valid settings.
    CKTOTarnelControllerPtr controller(const std::string& pem, const std::wstring& password) {
        // With a MAC address and a discovery adapter already set, an operation can address this
        // controller directly instead of searching for it. Each test then spoils one property and
        // can put the outcome down to that.
        kto::ControllerFacts f;
        f.macAddress = kControllerMac;
        f.serialNumber = f.hardwareSn = L"HW-1";
        f.serviceTag = L"TAG";
        f.productVersion = 11;
        f.primaryController = true;
        auto c = std::make_shared<CKTOTarnelController>();
        c->SetDiscoveredFacts(f);
        c->SetDiscoveryAdapter(AdapterEntry(kAdapterMac, "mem0", "mem0", "memory adapter"));
        // Widens the PEM text byte by byte, which suits its plain ASCII, and passes the length
        // separately. An empty string gives a controller without a key, which the first refusal
        // row relies on.
        c->SetPublicKey(std::wstring(pem.begin(), pem.end()), static_cast<uint32_t>(pem.size()));
        c->setMgmtIp4Address(L"10.0.0.5");
        c->setEth0Ip4Address(L"10.0.0.6");
        c->setEth0Ip4Netmask(L"255.255.255.0");
        c->setEth0Ip4Gateway(L"10.0.0.1");
        c->setPrimaryDns(L"10.0.0.53");
        c->setPassword(password);
        return c;
    }

    // Declared before the engine and so destroyed after it. The engine's clock holds a plain
    // pointer to the wire and would dangle if the order were reversed.
    std::shared_ptr<kto::link::MemoryWire> wire = std::make_shared<kto::link::MemoryWire>();
    std::unique_ptr<CManager> engine;
};

// Whatever the request could not carry whole, nothing reaches the wire and
// the caller learns why.
TEST_F(EngineOps, ARequestThatCannotCarryTheSettingsIsNeverSent) {
    // An unusual word, so that finding part of it in a trace line can mean just one thing: the
    // password was written to the log.
    const std::wstring password = L"Quokka-Lantern-7";
    // The reason is searched for inside the text, not compared whole. The password row sits one
    // byte over the limit: 120 characters of two UTF-8 bytes each make 240, where 239 are allowed.
    // A count of characters would let it through.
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
        // The wire is shared by the rows, so both its frame list and its open counter start again.
        // Otherwise a request from one row would be counted against the next.
        wire->sent.clear();
        wire->opened = 0;
        auto ctl = controller(c.pem, c.password);
        if (c.extraPorts) {
            auto fd = std::make_shared<CktoFaultDomainConfigData>();
            // The ports are left empty because their number alone matters: together they need more
            // room than the fixed-size request has. The engine must refuse then, rather than send
            // the request with a part left out.
            for (int i = 0; i < c.extraPorts; ++i) fd->addPortConfigurationData(std::make_shared<CktoPortConfigData>());
            ctl->addFaultDomain(fd);
        }
        kto::test::TraceCapture trace;
        std::wstring text;
        EXPECT_EQ(CEngineOperations(*engine).ConfigureTarnelController(ctl, true, text), 1014);
        // A search that may match at position 0 alone is a test for the beginning of the text. The
        // fixed opening is checked here and the row's own reason after it.
        EXPECT_EQ(text.rfind(L"Controller validation failed. ", 0), 0u) << text.c_str();
        EXPECT_NE(text.find(c.reason), std::wstring::npos) << text.c_str();
        // The open counter proves more than the empty frame list: the refusal comes before the
        // link is touched at all.
        EXPECT_EQ(wire->opened, 0) << "no link opened, nothing sent";
        EXPECT_TRUE(wire->sent.empty());
        for (const auto& line : trace.lines())
            EXPECT_EQ(line.message.find(L"Quokka"), std::wstring::npos) << line.message.c_str();
    }
}

TEST_F(EngineOps, SetupResults) {
    // An empty "change" leaves the valid controller as it is. The verdicts are what the wire
    // answers to each frame written, and framesSent tells a refusal made before sending (0) from
    // an exchange that went wrong afterwards (1).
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
             // The facts are set as a whole record, so the MAC address, serial number and tag are
             // repeated beside the changed flag. The addresses are entered again after it, which
             // leaves the initialized flag as the reason for the refusal.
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
        // A response left unread by the previous row would otherwise answer this row's request,
        // and the silent controller would seem to accept.
        wire->incoming.clear();
        const std::vector<uint8_t> verdicts = c.verdicts;
        // The answer is queued while the request is being written, so it is waiting when the
        // engine starts to read. The handler keeps its own copy of the verdicts because it stays
        // on the wire after this pass of the loop.
        wire->onWrite = [verdicts](kto::link::MemoryWire& w, std::span<const uint8_t>) {
            for (uint8_t v : verdicts) w.queueFrame(setupResponse(v));
        };
        auto ctl = controller(publicPem(2048), L"secret");
        // Calling an empty std::function throws, so rows without a change must skip the call.
        if (c.change) c.change(*ctl);
        std::wstring text;
        EXPECT_EQ(CEngineOperations(*engine).ConfigureTarnelController(ctl, true, text), c.code);
        EXPECT_EQ(text, c.text);
        // Stops the test on a wrong count, because the checks below index the first frame.
        ASSERT_EQ(wire->sent.size(), c.framesSent);
        if (c.framesSent) {
            // The frame is 22 bytes of link header, made up of two MAC addresses, a two-byte
            // length and the 8-byte SNAP header, followed by the message at its full fixed size of
            // 1470 bytes. That makes 1492 in total, with the destination in the first six bytes.
            EXPECT_EQ(wire->sent[0].size(), 22u + 1470u);
            EXPECT_TRUE(std::equal(kControllerMac.begin(), kControllerMac.end(), wire->sent[0].begin()));
        }
    }
}

// Without a discovery adapter the controller is searched for again; when the
// network does not know it, nothing else is sent.
TEST_F(EngineOps, AControllerTheNetworkDoesNotKnowIsNotFound) {
    // Has a hardware address and nothing else, so the engine must run a discovery to learn where
    // to send. The wire stays quiet, so both operations end with 1010 and leave their results
    // empty.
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
    // Byte 25 is the low byte of the opcode, which lies at offset 2 of the message behind the
    // 22-byte link header. The value 1 is the hello request. The frames of both operations are
    // still in the list, so the loop covers the two together.
    for (const auto& frame : wire->sent) EXPECT_EQ(frame[25], 1) << "only hello requests went out";
}

// A controller that stays silent: each operation reports the exchange's -1,
// hands out nothing, and sent exactly its one request.
TEST_F(EngineOps, SilentControllerGivesMinusOneAndNothingElse) {
    auto c = controller(publicPem(2048), L"");
    CEngineOperations ops(*engine);
    std::wstring text;

    std::shared_ptr<IktoBlinkResponse> blink;
    // The blink code goes out as a single byte, so 0x0102 is sent as 0x02. The TLV is type 1,
    // length 0x0001 and that one byte, four bytes in all, which is the area length checked below.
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
    // The disk request is the bare 12-byte message header behind the link header. Unlike the blink
    // request it isn't padded to the full size.
    EXPECT_EQ(wire->sent[0].size(), 22u + 12u);

    wire->sent.clear();
    std::shared_ptr<IktoConfigurationStatusResponse> status;
    EXPECT_EQ(ops.GetTarnelControllerInitializeStatus(c, status, text), -1);
    EXPECT_FALSE(status);
    EXPECT_EQ(wire->sent.size(), 1u);

    // Without a MAC address there is nothing to poll.
    wire->sent.clear();
    // The code is -1 just as for a silent controller, so the text and the empty frame list are
    // what tell the two apart.
    auto unknown = std::make_shared<CKTOTarnelController>();
    EXPECT_EQ(ops.GetTarnelControllerInitializeStatus(unknown, status, text), -1);
    EXPECT_EQ(text, L"MAC Address not found for the controller.");
    EXPECT_TRUE(wire->sent.empty());
}

}  // namespace

// ---- array initialisation ---------------------------------------------------

// Two controllers of one array on the memory segment: each hello request is
// answered with their hello responses, each setup request with acceptance.
struct ArraySegment {
    // The two flags are what the controller says of itself on the network. The client's copy of
    // the same controller is built separately in the test and may disagree.
    struct Member {
        MacAddress mac;
        std::string serial;
        bool initialized;
        bool primary;
    };
    std::vector<Member> members;
    std::vector<std::string> setupsTo;  // serials, in the order the requests went out

    // The handler keeps a pointer to this object, so the segment must outlive its use by the wire.
    // The test removes the handler before the segment goes out of scope.
    void attach(kto::link::MemoryWire& w) {
        w.onWrite = [this](kto::link::MemoryWire& wire, std::span<const uint8_t> frame) {
            const MacAddress to{frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]};
            // The opcode decides first. A hello request goes to the multicast address and every
            // member answers it; any other frame is taken as a setup request and matched by its
            // destination.
            if (frame[25] == 1) {
                // The same cached key that the client's controllers carry, so the two views agree
                // on it.
                const std::string pem = publicPem(2048);
                for (const Member& m : members)
                    wire.queueFrame(kto::test::helloFrame(
                        m.mac, {{1, kto::test::text("ARRAY-1")},
                                {3, kto::test::le16v(11)},
                                {7, kto::test::text(m.serial)},
                                {22, kto::test::le16v(2)},
                                {36, {static_cast<uint8_t>(m.initialized ? 1 : 0)}},
                                {40, {static_cast<uint8_t>(m.primary ? 1 : 0)}},
                                {18, kto::test::le16v(static_cast<uint16_t>(pem.size()))},
                                {19, kto::test::text(pem)},
                                {35, kto::test::portRecord(1)}},
                        2, 4, kto::link::kFullFrameSize, kAdapterMac));
                return;
            }
            for (const Member& m : members)
                if (m.mac == to) {
                    // Noted when the request arrives, so the list shows both which controllers
                    // were set up and in what order. A controller the engine skips leaves no
                    // entry.
                    setupsTo.push_back(m.serial);
                    auto answer = setupResponse(0);
                    // The prepared response names kControllerMac as its sender. Bytes 6 to 11 are
                    // overwritten so that the acceptance comes from the member that was addressed.
                    std::copy(m.mac.begin(), m.mac.end(), answer.begin() + 6);
                    wire.queueFrame(answer);
                }
        };
    }
};

TEST_F(EngineOps, ArrayInitialisationOutcomes) {
    const MacAddress macA{0x02, 0, 0, 0, 0, 0x21}, macB{0x02, 0, 0, 0, 0, 0x22};
    struct Case {
        const char* name;
        bool onNetwork;               // the array answers the fresh discovery
        bool initializedA, initializedB;  // as that discovery reports them
        // The client's own view of its two controllers.
        bool primaryA, primaryB, clientInitializedA;
        int32_t code;
        std::wstring text;
        std::vector<std::string> setupsTo;
        std::vector<std::wstring> traced;  // each must be among the lines traced
    } const cases[] = {
        {"not on the network", false, false, false, true, false, false, 1011, L"Array not found.", {},
         {L"Error: could not find tarnel array ARRAY-1"}},
        {"already initialised array is not found among the uninitialised ones", true, true, true, true, false,
         false, 1011, L"Array not found.", {}, {L"Error: could not find tarnel array ARRAY-1"}},
        {"one controller initialised: not among them either", true, true, false, true, false, false, 1011,
         L"Array not found.", {}, {L"Error: could not find tarnel array ARRAY-1"}},
        {"non-primary controller skipped", true, false, false, true, false, false, 0, L"", {"SN-A"},
         {L"Skipping non-primary controller: SN-B", L"Successfully configured controller: SN-A"}},
        {"carries on after an initialised controller", true, false, false, true, true, true, 0, L"", {"SN-B"},
         {L"Controller SN-A, already initialized.", L"Successfully configured controller: SN-B"}},
        // Success only when a setup request went out and was accepted.
        {"no primary: nothing sent, and not a success", true, false, false, false, false, false, 1013,
         L"Array is in invalid state.", {}, {L"Error: Array ARRAY-1 has no primary controller to send the setup to"}},
        {"its only primary already initialised: nothing sent", true, false, false, true, false, true, 1012,
         L"Controller already initialized.", {}, {L"Controller SN-A, already initialized."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArraySegment segment;
        if (c.onNetwork)
            segment.members = {{macA, "SN-A", c.initializedA, true}, {macB, "SN-B", c.initializedB, false}};
        wire->incoming.clear();
        wire->sent.clear();
        segment.attach(*wire);

        // As the client holds them after its own discovery, settings entered.
        auto clientController = [&](const std::wstring& serial, const MacAddress& mac, bool primary,
                                    bool initialized, const wchar_t* eth0) {
            const std::string pem = publicPem(2048);
            kto::ControllerFacts f;
            f.macAddress = mac;
            f.serialNumber = f.hardwareSn = serial;
            f.serviceTag = L"ARRAY-1";
            f.productVersion = 11;
            f.primaryController = primary;
            f.initialized = initialized;
            auto ctl = std::make_shared<CKTOTarnelController>();
            ctl->SetDiscoveredFacts(f);
            ctl->SetDiscoveryAdapter(AdapterEntry(kAdapterMac, "mem0", "mem0", "memory adapter"));
            ctl->SetPublicKey(std::wstring(pem.begin(), pem.end()), static_cast<uint32_t>(pem.size()));
            ctl->setMgmtIp4Address(L"10.0.0.5");
            ctl->setEth0Ip4Address(eth0);
            ctl->setEth0Ip4Netmask(L"255.255.255.0");
            ctl->setEth0Ip4Gateway(L"10.0.0.1");
            ctl->setPrimaryDns(L"10.0.0.53");
            ctl->setPassword(L"secret");
            return ctl;
        };
        auto array = std::make_shared<CKTOTarnelArray>();
        array->addDiscoveredController(clientController(L"SN-A", macA, c.primaryA, c.clientInitializedA, L"10.0.0.6"));
        array->addDiscoveredController(clientController(L"SN-B", macB, c.primaryB, false, L"10.0.0.7"));
        ASSERT_EQ(array->getArrayId(), L"ARRAY-1");

        kto::test::TraceCapture trace;
        std::wstring text;
        EXPECT_EQ(CEngineOperations(*engine).InitializeTarnelArray(array, text), c.code);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(segment.setupsTo, c.setupsTo);
        const auto lines = trace.lines();
        for (const std::wstring& want : c.traced)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.message == want; }))
                << kto::platform::toUtf8(want);
        wire->onWrite = {};
    }
}

namespace {

// A hello answer for serial HW-1 of TAG from `mac` with the key `pem`.
std::vector<uint8_t> claimOf(const MacAddress& mac, const std::string& pem) {
    auto f = kto::test::helloFrame(mac, {{1, kto::test::text("TAG")},
                                         {3, kto::test::le16v(11)},
                                         {7, kto::test::text("HW-1")},
                                         {19, kto::test::text(pem)},
                                         {22, kto::test::le16v(2)},
                                         {40, {1}},
                                         {35, kto::test::portRecord(1)}});
    std::copy(kAdapterMac.begin(), kAdapterMac.end(), f.begin());
    return f;
}

}  // namespace

// Two answers claim one controller: whichever came first, the discovery
// lists it once, marked, and no exchange is sent to either of them.
TEST_F(EngineOps, AControllerTwoAnswersClaimIsListedMarkedAndNeverAddressed) {
    const MacAddress impostorMac{0x02, 0, 0, 0, 0, 0x66};
    const std::string realKey = publicPem(2048), otherKey = publicPem(1024);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> answers;
    } const cases[] = {
        {"impostor after the real controller", {claimOf(kControllerMac, realKey), claimOf(impostorMac, otherKey)}},
        {"impostor before the real controller", {claimOf(impostorMac, otherKey), claimOf(kControllerMac, realKey)}},
        {"same MAC address, another key", {claimOf(kControllerMac, realKey), claimOf(kControllerMac, otherKey)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire->incoming.clear();
        wire->sent.clear();
        for (const auto& f : c.answers) wire->queueFrame(f);
        IktoArrayList arrays;
        std::wstring text;
        kto::test::TraceCapture trace;
        ASSERT_EQ(engine->DiscoverArrays(arrays, L"", text, false), 0);
        ASSERT_EQ(arrays.size(), 1u);
        ASSERT_EQ(arrays[0]->getControllerCount(), 1);
        auto listed = std::dynamic_pointer_cast<CKTOTarnelController>(arrays[0]->getController(0));
        ASSERT_TRUE(listed);
        ASSERT_TRUE(listed->InConflict());
        ASSERT_EQ(listed->GetConflictingAnswers().size(), 2u);
        const std::wstring refusal = listed->ConflictText();
        const std::wstring second = std::string(c.name).find("MAC") != std::string::npos
                                        ? L"02:00:00:00:00:20 (SHA256:"
                                        : L"02:00:00:00:00:66 (SHA256:";
        EXPECT_NE(refusal.find(L"Controller HW-1 is in conflict"), std::wstring::npos) << refusal;
        EXPECT_NE(refusal.find(L"02:00:00:00:00:20 (SHA256:"), std::wstring::npos) << refusal;
        EXPECT_NE(refusal.find(L" and " + second), std::wstring::npos) << refusal;
        EXPECT_TRUE(trace.contains(refusal, 1));

        wire->sent.clear();
        CEngineOperations ops(*engine);
        std::shared_ptr<IktoBlinkResponse> blink;
        std::vector<std::shared_ptr<IktoDiskInfo>> disks;
        std::shared_ptr<IktoConfigurationStatusResponse> status;
        text.clear();
        EXPECT_EQ(ops.BlinkTarnelController(listed, 1, blink, text), KTO_ERR_CONTROLLER_CONFLICT);
        EXPECT_EQ(text, refusal);
        EXPECT_EQ(ops.GetDiskInfo(listed, disks, text), KTO_ERR_CONTROLLER_CONFLICT);
        EXPECT_EQ(ops.GetTarnelControllerInitializeStatus(listed, status, text), KTO_ERR_CONTROLLER_CONFLICT);
        // The settings of a controller the client holds from before: the
        // fresh discovery meets the same two answers.
        for (const auto& f : c.answers) wire->queueFrame(f);
        auto held = controller(realKey, L"secret");
        EXPECT_EQ(ops.ConfigureTarnelController(held, false, text), KTO_ERR_CONTROLLER_CONFLICT);
        for (const auto& f : c.answers) wire->queueFrame(f);
        auto array = std::make_shared<CKTOTarnelArray>();
        array->addDiscoveredController(held);
        EXPECT_EQ(ops.InitializeTarnelArray(array, text), KTO_ERR_CONTROLLER_CONFLICT);
        EXPECT_EQ(text, refusal);
        for (const auto& sent : wire->sent)
            EXPECT_EQ(sent[22 + 3], 1) << "only hello requests went out, no opcode " << int(sent[22 + 3]);
    }
}
