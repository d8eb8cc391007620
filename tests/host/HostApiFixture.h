#pragma once
// The simulated host the host API tests run on: a host profile with its
// initiator, adapters and restart recorder, a host provider scripted per
// case, and a clock that makes the service checks' waits instant.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "errors/HostErrors.h"
#include "host/HostAdapter.h"
#include "host/HostConfig.h"
#include "host/IktoHostInfo.h"
#include "host/component/ComRuntime.h"
#include "host/component/HostProvider.h"
#include "host/component/Registration.h"
#include "host/component/SimHostProvider.h"
#include "platform/Clock.h"
#include "platform/HostProfile.h"
#include "platform/Platform.h"
#include "tests/model/TraceCapture.h"

namespace kto::test {

using nlohmann::json;
namespace fs = std::filesystem;

// The simulated initiator, adapters and restart recorder of every case.
inline constexpr const char* kProfile = R"({
  "initiator": {
    "nodeName": "iqn.2026-12.test.host:api",
    "sendTargetPortals": [{"address": "10.50.0.20", "port": 3260}],
    "targets": [{"name": "iqn.2026-12.test.array:t0", "portal": "10.50.0.20", "port": 3260,
                 "chap": {"user": "u1", "secret": "S3cret-Pass-99"}}],
    "initiatorPortals": [{"instance": "eth0", "port": 2, "type": 1, "address": "10.50.0.11"},
                         {"instance": "eth0", "port": 2, "type": 2, "address": "fd00:50::11"}]
  },
  "adapters": [{"name": "eth0", "mac": "52:54:00:50:00:11", "description": "test NIC", "index": 2,
                "addresses": ["10.50.0.11", "fd00:50::11"]}],
  "power": {}
})";

class HostApi : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kto-hostapi-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        writeProfile(kProfile);
        kto::platform::setClock(&clock_);  // the service check loop waits in no time
    }
    void TearDown() override {
        kto::platform::setClock(nullptr);
        ::unsetenv("KTO_HOST_PROFILE");
        kto::platform::reloadHostProfile();
        fs::remove_all(dir_);
    }
    void writeProfile(const std::string& text) {
        std::ofstream(dir_ / "profile.json") << text;
        ::setenv("KTO_HOST_PROFILE", (dir_ / "profile.json").c_str(), 1);
        kto::platform::reloadHostProfile();
    }
    // The host provider answers from `section` while the guard lives.
    static std::unique_ptr<kto::com::ScopedClassEntry> provider(json section) {
        return std::make_unique<kto::com::ScopedClassEntry>(kto::com::kHostProviderProgId, [section] {
            return kto::com::makeHostProviderObject(kto::com::makeSimHostProvider(section));
        });
    }

    fs::path dir_;
    kto::platform::SimClock clock_;
};

struct Outcome {
    int32_t code;
    std::wstring message;
};

// One host function with fixed arguments.
using Call = std::function<Outcome()>;

template <class F>
Call call(F f) {
    return [f] {
        std::wstring m;
        const int32_t c = f(m);
        return Outcome{c, m};
    };
}

inline std::shared_ptr<IktoHostAdapter> adapter(const wchar_t* address, int32_t family) {
    return std::make_shared<CktoHostAdapter>(address, L"test NIC", 2, family);
}

}  // namespace kto::test
