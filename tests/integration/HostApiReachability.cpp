// Reachability through the host API functions on the Linux provider: real ICMP
// echo inside a lab namespace, to loopback and to the peer of a veth link,
// and no answer from an address of that link nobody holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/HostAdapter.h"
#include "host/HostConfig.h"
#include "platform/HostProfile.h"
#include "tests/integration/support/NetnsLab.h"

namespace {

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class HostApiReachability : public ::testing::Test {
protected:
    void SetUp() override {
        KTO_REQUIRE_NETNS_LAB();
        // The real host, not a simulated one.
        ::unsetenv("KTO_HOST_PROFILE");
        kto::platform::reloadHostProfile();
        lab_ = std::make_unique<kto::test::NetnsLab>(1);
        ASSERT_EQ(lab_->runInHost({"ip", "link", "set", "lo", "up"}), 0);
        ASSERT_EQ(lab_->runInHost({"ip", "addr", "add", "203.0.113.1/24", "dev", lab_->hostIfaces()[0]}), 0);
        ASSERT_EQ(lab_->runInSim({"ip", "addr", "add", "203.0.113.2/24", "dev", lab_->simIfaces()[0]}), 0);
    }

    std::unique_ptr<kto::test::NetnsLab> lab_;
};

TEST_F(HostApiReachability, EchoAnswersAreYesAndSilenceIsNo) {
    auto host = lab_->inHost();
    struct Case {
        const wchar_t* target;
        int32_t answer;
    } cases[] = {{L"127.0.0.1", 1}, {L"203.0.113.2", 1}, {L"203.0.113.3", 0}};
    for (const Case& c : cases) {
        std::wstring message;
        EXPECT_EQ(_IsPingable(c.target, message), c.answer) << narrow(c.target) << ": " << narrow(message);
        if (c.answer == 0) {
            EXPECT_FALSE(message.empty()) << narrow(c.target);
        }
    }
}

TEST_F(HostApiReachability, FromEachIpv4AdapterOnly) {
    auto host = lab_->inHost();
    HostAdapterList adapters{std::make_shared<CktoHostAdapter>(L"203.0.113.1", L"lab link", 2, 2),
                             std::make_shared<CktoHostAdapter>(L"::1", L"loopback", 1, 23)};
    std::wstring message;
    EXPECT_EQ(_IsPingableFrom(adapters, L"203.0.113.2", message), 0) << narrow(message);
    EXPECT_TRUE(adapters[0]->isPingable()) << narrow(message);
    EXPECT_FALSE(adapters[1]->isPingable());  // IPv6: not asked
    std::wstring silent;
    HostAdapterList nobody{std::make_shared<CktoHostAdapter>(L"203.0.113.1", L"lab link", 2, 2)};
    EXPECT_EQ(_IsPingableFrom(nobody, L"203.0.113.3", silent), 0);
    EXPECT_FALSE(nobody[0]->isPingable());
}

}  // namespace
