// Interface types of Linux link types.
#include <gtest/gtest.h>

#include "platform/Adapters.h"

namespace kto::platform {
namespace {

TEST(AdapterIfType, OfLinuxLinkTypes) {
    struct Case {
        uint16_t arphrd;
        bool wireless;
        uint32_t ifType;
    };
    // Link type 1 turns from Ethernet to wireless by the flag alone, while 801 is wireless without
    // it. Several link types share the tunnel result, and 0 and 32 stand for those that fall
    // through to other.
    const Case cases[] = {
        {1, false, kIfTypeEthernet},   {1, true, kIfTypeWireless},  {772, false, kIfTypeLoopback},
        {512, false, kIfTypePpp},      {801, false, kIfTypeWireless}, {768, false, kIfTypeTunnel},
        {776, false, kIfTypeTunnel},   {778, false, kIfTypeTunnel},  {65534, false, kIfTypeTunnel},
        {32, false, kIfTypeOther},     {0, false, kIfTypeOther},
    };
    for (const Case& c : cases) EXPECT_EQ(ifTypeOf(c.arphrd, c.wireless), c.ifType) << c.arphrd << " " << c.wireless;
}

}  // namespace
}  // namespace kto::platform
