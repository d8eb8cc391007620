// Host exports of the shared library on a simulated host: the refusals made
// before any host work (a port past 16 bits, null texts and collections, a
// pointer to an empty host object), the host information gathered without
// an object, the initiator name as a managed string, and the yes/no answers
// as exactly 0 or 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/bestpractices/DocumentFiles.h"
#include "Harness.h"

using namespace kto::test;

namespace {

namespace fs = std::filesystem;
using H = void*;

// Every member looks up its symbol while the fixture is being constructed, before SetUp writes the
// profile or installs the callbacks. A lookup by name checks no types, so each signature here has
// to match the export by hand. A missing export adds a test failure and leaves the member null.
struct Exports {
    void* (*addPortal)(const char16_t*, int) = exportFn<void*(const char16_t*, int)>("CSharp_addIscsiTargetPortal");
    void* (*getHostInfo)(H) = exportFn<void*(H)>("CSharp_getHostInfo");
    void* (*initiatorName)() = exportFn<void*()>("CSharp_getInitiatorName");
    void* (*login)(const char16_t*, const char16_t*, const char16_t*, const char16_t*) =
        exportFn<void*(const char16_t*, const char16_t*, const char16_t*, const char16_t*)>("CSharp_loginTarget");
    void* (*portals)(void*) = exportFn<void*(void*)>("CSharp_getTargetPortals");
    void* (*pingFrom)(void*, const char16_t*) = exportFn<void*(void*, const char16_t*)>("CSharp_isPingableFrom");
    void* (*isIscsiConfigured)() = exportFn<void*()>("CSharp_isIscsiConfigured");
    void* (*isMpioInstalled)() = exportFn<void*()>("CSharp_isMsMpioInstalled");
    H (*newHostInfo)() = exportFn<H()>("CSharp_CktoHostFactory_getHostInfoObj");
    void (*deleteHostInfo)(H) = exportFn<void(H)>("CSharp_delete_IktoHostInfo");
    void* (*hostName)(H) = exportFn<void*(H)>("CSharp_IktoHostInfo_getHostName");
    void* (*newPortalVec)() = exportFn<void*()>("CSharp_new_IktoHostTargetPortalVec__SWIG_0");
    unsigned (*portalVecSize)(void*) = exportFn<unsigned(void*)>("CSharp_IktoHostTargetPortalVec_size");
    H (*portalItem)(void*, int) = exportFn<H(void*, int)>("CSharp_IktoHostTargetPortalVec_getitemcopy");
    unsigned short (*socket)(H) = exportFn<unsigned short(H)>("CSharp_IktoHostTargetPortal_getSocket");
    void (*deletePortal)(H) = exportFn<void(H)>("CSharp_delete_IktoHostTargetPortal");
    void (*deletePortalVec)(void*) = exportFn<void(void*)>("CSharp_delete_IktoHostTargetPortalVec");
    int (*code)(void*) = exportFn<int(void*)>("CSharp_ApiResult_resultCode_get");
    void* (*message)(void*) = exportFn<void*(void*)>("CSharp_ApiResult_resultMsg_get");
    void (*deleteResult)(void*) = exportFn<void(void*)>("CSharp_delete_ApiResult");
};

// The tests expect these values back: the host name and node name as text, iscsiRunning true as
// answer 1 and mpioInstalled false as answer 0. Change a value here only together with its
// expectation.
constexpr const char* kProfile = R"({
  "provider": {"hostName": "export-host", "iscsiRunning": true, "mpioInstalled": false},
  "initiator": {"nodeName": "iqn.2026-12.test.host:exports"},
  "adapters": [], "power": {}
})";

class HostExports : public ::testing::Test {
protected:
    // SetUp calls this after construction is complete, so an override in a derived fixture takes
    // effect.
    virtual const char* profile() const { return kProfile; }
    void SetUp() override {
        // The process id keeps test processes that run side by side apart. Tests within one
        // process share the name, which is why TearDown removes the folder.
        dir_ = kto::test::trustedScratch() / ("kto-hostexports-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The temporary stream is destroyed at the end of this statement, so the profile is
        // flushed and closed before the variable that points to it is set.
        std::ofstream(dir_ / "profile.json") << profile();
        ::setenv("KTO_HOST_PROFILE", (dir_ / "profile.json").c_str(), 1);
        registerCallbacks();
        // Drops an exception left over from an earlier test, which this test's first check would
        // otherwise take for its own.
        clearPending();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Code and message of a returned result, which is released.
    std::pair<int, std::u16string> take(void* r) {
        EXPECT_NE(r, nullptr);
        // EXPECT_NE records a null result but carries on, so the null must not reach the exports
        // below. The code -1 matches none of the codes the tests expect.
        if (!r) return {-1, u""};
        // Both values are read before the result is deleted; takeManaged takes over the text copy,
        // so it outlives the result.
        std::pair<int, std::u16string> out{x.code(r), takeManaged(x.message(r))};
        x.deleteResult(r);
        return out;
    }
    // Counts with a new vector each time, so entries of an earlier query cannot add up. The
    // query's own code is not checked here, only its result released.
    unsigned portalCount() {
        void* v = x.newPortalVec();
        take(x.portals(v));
        const unsigned n = x.portalVecSize(v);
        x.deletePortalVec(v);
        return n;
    }

    fs::path dir_;
    Exports x;
};

TEST_F(HostExports, PortPastSixteenBitsIsRefusedNotCut) {
    // 65536 is the first value past the range and would be cut to 0, while -1 would be cut to
    // 65535. Both cut values look like valid ports, so only a check on the full int can refuse
    // them.
    for (int port : {70000, 65536, -1}) {
        SCOPED_TRACE(port);
        // A refusal returns null together with a pending exception, so there is no result to
        // release.
        EXPECT_EQ(x.addPortal(u"10.60.0.20", port), nullptr);
        expectPending("argument-out-of-range", std::string("a TCP port is 0 to 65535"), std::string("port"));
    }
    // 70000 would have been 4464: no portal of either port exists.
    EXPECT_EQ(portalCount(), 0u);
    // A valid port after the refusals shows that adding works on this host, so the count of 0
    // above does come from the refusals.
    EXPECT_EQ(take(x.addPortal(u"10.60.0.20", 3260)).first, 0);
    expectNothingPending();
    void* v = x.newPortalVec();
    take(x.portals(v));
    ASSERT_EQ(x.portalVecSize(v), 1u);
    // The item is a handle of its own and is released separately from the vector it came from.
    H p = x.portalItem(v, 0);
    EXPECT_EQ(x.socket(p), 3260);
    x.deletePortal(p);
    x.deletePortalVec(v);
}

TEST_F(HostExports, HostInfoWithoutAnObjectStillGathers) {
    // A null handle is allowed here: the gathering still runs and gives code 0 with nothing
    // pending. That differs from the empty shared pointer at the end of this test, which is
    // refused.
    auto [code, message] = take(x.getHostInfo(nullptr));
    EXPECT_EQ(code, 0);
    expectNothingPending();

    H info = x.newHostInfo();
    EXPECT_EQ(take(x.getHostInfo(info)).first, 0);
    EXPECT_EQ(takeManaged(x.hostName(info)), u"export-host");
    x.deleteHostInfo(info);

    // A pointer to an empty shared pointer is the caller's error.
    auto empty = std::make_unique<std::shared_ptr<int>>();
    EXPECT_EQ(x.getHostInfo(empty.get()), nullptr);
    expectPending("argument-null", std::string("IktoHostInfo handle is null"), std::nullopt);
}

TEST_F(HostExports, NullArgumentsAttemptNothing) {
    const char16_t* t = u"iqn.2026-12.test.array:t0";
    const char16_t* a = u"10.60.0.20";
    // Each row has exactly one null, at positions 0 to 3 in turn, so each text argument is shown
    // to be checked by itself. The message is the same for all four and does not say which
    // argument was null.
    const char16_t* cases[][4] = {{nullptr, a, u"", u""}, {t, nullptr, u"", u""}, {t, a, nullptr, u""}, {t, a, u"", nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(x.login(c[0], c[1], c[2], c[3]), nullptr);
        expectPending("argument-null", std::string("null wstring"), std::nullopt);
    }
    // A null collection is refused too, and the message carries the element type's full text, so
    // it must match to the character.
    EXPECT_EQ(x.pingFrom(nullptr, a), nullptr);
    expectPending("argument-null", std::string("std::vector< std::tr1::shared_ptr< IktoHostAdapter > > & type is null"),
                  std::nullopt);
    EXPECT_EQ(x.portals(nullptr), nullptr);
    expectPending("argument-null",
                  std::string("std::vector< std::tr1::shared_ptr< IktoHostTargetPortal > > & type is null"),
                  std::nullopt);
}

TEST_F(HostExports, InitiatorNameIsAManagedStringAndAnswersAreZeroOrOne) {
    EXPECT_EQ(takeManaged(x.initiatorName()), u"iqn.2026-12.test.host:exports");
    // The answer is carried in the result code, so 1 here means yes and not an error. The value
    // follows iscsiRunning in the profile.
    EXPECT_EQ(take(x.isIscsiConfigured()).first, 1);
    EXPECT_EQ(take(x.isMpioInstalled()).first, 0);
}

// An initiator that gives no name.
class HostExportsNoName : public HostExports {
protected:
    const char* profile() const override {
        // The node name is still present in the profile, so the empty name the test expects comes
        // from the scripted answer and not from a missing entry.
        return R"({"initiator": {"nodeName": "iqn.2026-12.test.host:exports",
                                 "script": {"getInitiatorNodeName": ["0x80004005"]}}})";
    }
};

TEST_F(HostExportsNoName, InitiatorNameIsAnEmptyManagedString) {
    void* name = x.initiatorName();
    // No name must arrive as an allocated empty string, not as null. The check is fatal because
    // the pointer is handed to takeManaged next.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(takeManaged(name), u"");
    expectNothingPending();
}

}  // namespace
