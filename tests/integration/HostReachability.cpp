// Reachability from the Linux host provider by ICMP echo across a veth pair
// between two network namespaces the test creates: the far end answers, an
// address nobody holds in the same subnet does not, within the time limit.
#include <gtest/gtest.h>

#include <chrono>

#include "host/component/Dispatch.h"
#include "host/component/HostProvider.h"
#include "host/component/LinuxHostProvider.h"
#include "platform/Utf8.h"
#include "tests/integration/support/NetnsLab.h"

namespace {

namespace com = kto::com;

struct Answer {
    bool reachable;
    std::string text;
    std::chrono::milliseconds took;
};

Answer ping(com::DispatchObject& p, const std::wstring& source, const std::wstring& target) {
    const auto start = std::chrono::steady_clock::now();
    com::Bstr out = L"";
    const bool r = source.empty()
                       ? com::invokeFlag(p, com::op::ping, {com::Variant::string(target), com::Variant::stringRef(out)})
                       : com::invokeFlag(p, com::op::pingFrom, {com::Variant::string(source), com::Variant::string(target),
                                                                com::Variant::stringRef(out)});
    return {r, kto::platform::toUtf8(com::textOf(out)),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(HostReachability, EchoAcrossANamespacePair) {
    KTO_REQUIRE_NETNS_LAB();
    kto::test::NetnsLab lab(1);
    ASSERT_EQ(lab.runInHost({"ip", "addr", "add", "198.51.100.1/24", "dev", lab.hostIfaces()[0]}), 0);
    ASSERT_EQ(lab.runInSim({"ip", "addr", "add", "198.51.100.2/24", "dev", lab.simIfaces()[0]}), 0);
    auto host = lab.inHost();
    com::LinuxProviderOptions o;
    o.pingCount = 2;
    o.pingLimit = std::chrono::milliseconds(2000);
    const com::DispatchRef p = com::makeHostProviderObject(com::makeLinuxHostProvider(o));
    // Raw socket first (a fresh namespace allows no datagram ICMP), then the
    // datagram one once the group range lets every group use it.
    for (const char* range : {"", "0 2147483647"}) {
        SCOPED_TRACE(*range ? "datagram socket" : "raw socket");
        if (*range) {
            ASSERT_EQ(lab.runInHost({"sysctl", "-q", "-w", std::string("net.ipv4.ping_group_range=") + range}), 0);
        }
        Answer a = ping(*p, L"", L"198.51.100.2");
        EXPECT_TRUE(a.reachable) << a.text;
        EXPECT_TRUE(a.text.starts_with("Reply from 198.51.100.2: ")) << a.text;
        a = ping(*p, L"198.51.100.1", L"198.51.100.2");
        EXPECT_TRUE(a.reachable) << a.text;
        a = ping(*p, L"", L"198.51.100.77");  // in the subnet, held by no one
        EXPECT_FALSE(a.reachable) << a.text;
        EXPECT_LT(a.took, std::chrono::milliseconds(2000 + 1500)) << a.text;
        a = ping(*p, L"198.51.100.9", L"198.51.100.2");  // not an address of this host
        EXPECT_FALSE(a.reachable);
        EXPECT_TRUE(a.text.starts_with("cannot send from 198.51.100.9: ")) << a.text;
    }
}

}  // namespace
