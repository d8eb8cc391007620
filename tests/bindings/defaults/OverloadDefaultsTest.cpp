// The shorter discovery overloads fill in what they drop: the time limit 8
// (or, for controller discovery, the one last given) and no adapter, so every
// adapter is asked. The configuration manager runs on two memory adapters
// whose clock each quiet read moves on, so the time limit shows in how long
// each adapter's hello exchange waited.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "discovery/KTOConfigMgr.h"
#include "link/MemoryL2.h"
#include "model/IktoArray.h"
#include "model/IktoController.h"
#include "tests/discovery/SimManagerPlatform.h"
#include "tests/model/TraceCapture.h"
#include "util/ApiResult.h"

using ArrayVec = std::vector<std::shared_ptr<IktoArray>>;
using TarnelVec = std::vector<std::shared_ptr<IktoTarnelController>>;
extern "C" {
ApiResult* CSharp_getArrays__SWIG_0(ArrayVec*, unsigned short, const char16_t*, unsigned, int, const char16_t*);
ApiResult* CSharp_getArrays__SWIG_1(ArrayVec*, unsigned short, const char16_t*, unsigned, int);
ApiResult* CSharp_getArrays__SWIG_2(ArrayVec*, unsigned short, const char16_t*, unsigned);
ApiResult* CSharp_getArrays__SWIG_3(ArrayVec*, unsigned short, const char16_t*);
ApiResult* CSharp_getTarnelControllers__SWIG_0(TarnelVec*, unsigned, const char16_t*);
ApiResult* CSharp_getTarnelControllers__SWIG_1(TarnelVec*, unsigned);
}

namespace {

thread_local kto::link::MemoryWire* t_wire = nullptr;

class OverloadDefaults : public ::testing::Test, protected kto::test::SimManagerPlatform {
protected:
    OverloadDefaults() : SimManagerPlatform("/opt/kto") {}
    void SetUp() override {
        manager = CKTOConfigManager::GetInstance();
        ASSERT_NE(manager, nullptr);
        CManager::Environment env;
        env.probe = [] {
            auto first = std::make_unique<AdapterEntry>(kto::link::MacAddress{2, 0, 0, 0, 0, 1}, "eth0", "dev0", "a");
            first->next = std::make_unique<AdapterEntry>(kto::link::MacAddress{2, 0, 0, 0, 0, 2}, "eth1", "dev1", "b");
            return first;
        };
        env.opener = [this](const kto::link::MacAddress& mac, const std::string& device) -> std::unique_ptr<CL2> {
            auto wire = std::make_shared<kto::link::MemoryWire>();
            t_wire = wire.get();
            std::lock_guard<std::mutex> g(openedLock);
            opened.insert(device);
            wires.push_back(wire);
            return kto::link::memoryOpener(wire)(mac, device);
        };
        env.clock = [] { return t_wire ? t_wire->nowMs : 0; };
        manager->setEngineEnvironment(std::move(env));
    }
    void TearDown() override { manager->setEngineEnvironment({}); }

    // The time limits the hello exchanges kept, one per adapter asked.
    std::vector<std::wstring> waits() {
        std::vector<std::wstring> out;
        for (const auto& l : traces.lines())
            if (l.message.rfind(L"Discovery timed out after ", 0) == 0) out.push_back(l.message);
        traces.clear();
        return out;
    }
    int32_t code(ApiResult* r) {
        EXPECT_NE(r, nullptr);
        const int32_t c = r ? r->resultCode : -999;
        delete r;
        return c;
    }

    kto::test::TraceCapture traces;
    CKTOConfigManager* manager = nullptr;
    std::mutex openedLock;  // one discovery thread per adapter opens its link
    std::set<std::string> opened;
    std::vector<std::shared_ptr<kto::link::MemoryWire>> wires;
};

TEST_F(OverloadDefaults, ShorterOverloadsWaitTheDefaultTimeOnEveryAdapter) {
    const std::vector<std::wstring> eight(2, L"Discovery timed out after 8 seconds");
    const std::vector<std::wstring> five(2, L"Discovery timed out after 5 seconds");
    ArrayVec arrays;
    TarnelVec controllers;

    // The longest form first sets a limit of its own, which the others must not keep.
    EXPECT_EQ(code(CSharp_getArrays__SWIG_0(&arrays, 11, u"", 0, 5, u"")), 0);
    EXPECT_EQ(waits(), five);
    opened.clear();
    EXPECT_EQ(code(CSharp_getArrays__SWIG_2(&arrays, 11, u"", 0)), 0);
    EXPECT_EQ(waits(), eight) << "time limit 8";
    EXPECT_EQ(opened, (std::set<std::string>{"dev0", "dev1"})) << "no adapter: every one is asked";

    opened.clear();
    EXPECT_EQ(code(CSharp_getArrays__SWIG_1(&arrays, 11, u"", 0, 5)), 0);
    EXPECT_EQ(waits(), five) << "its own time limit";
    EXPECT_EQ(opened, (std::set<std::string>{"dev0", "dev1"})) << "no adapter: every one is asked";

    // Controller discovery has no time limit of its own: the last one given stays.
    opened.clear();
    EXPECT_EQ(code(CSharp_getTarnelControllers__SWIG_1(&controllers, 0)), 0);
    EXPECT_EQ(waits(), five);
    EXPECT_EQ(opened, (std::set<std::string>{"dev0", "dev1"})) << "no adapter: every one is asked";

    EXPECT_EQ(code(CSharp_getArrays__SWIG_3(&arrays, 11, u"")), 0);
    EXPECT_EQ(waits(), eight);
    EXPECT_EQ(code(CSharp_getTarnelControllers__SWIG_1(&controllers, 0)), 0);
    EXPECT_EQ(waits(), eight) << "the default now stored";
    EXPECT_TRUE(arrays.empty());
    EXPECT_TRUE(controllers.empty());
}

}  // namespace
