// Every code's text, exactly; codes without an entry give the empty text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "errors/ConfigErrors.h"
#include "errors/ErrorTable.h"
#include "errors/HostErrors.h"

namespace {

using Entry = std::pair<int32_t, std::wstring>;

TEST(ConfigErrorTable, EveryText) {
    const std::vector<Entry> want = {
        {1000, L"Error initializing."},
        {1001, L"Error creating KTOConfig instance."},
        {1002, L"Unknown exception occurred."},
        {1003, L"PacketCapture library intialization failed."},
        {1004, L"Cannot locate discovery network adapter."},
        {1005, L"Failed to set the Pcap filter."},
        {1006, L"Failed to send the frame through Pcap library."},
        {1007, L"Uninitialized adapters, cannot run discovery."},
        {1008, L"Exception occurred while discovering arrays."},
        {1009, L"Exception occurred while discovering controllers."},
        {1010, L"Controller not found."},
        {1011, L"Array not found."},
        {1012, L"Controller already initialized."},
        {1013, L"Array is in invalid state."},
        {1014, L"Controller validation failed."},
        {1015, L"Controller %s is in conflict: more than one answer claims it (%s); nothing was sent."},
        {1017, L"Invalid blink request code."},
        {1018, L"Controller ID Index/Hardware SN missing."},
        {1019, L"Empty Service Tag."},
        {1020, L"Invalid/Missing Ipv4[%s] Management Address for controller %s."},
        {1021, L"Invalid IP[%s] for Management Address for controller %s."},
        {1022, L"Invalid/Missing Ipv4[%s] Controller Address for %s."},
        {1023, L"Invalid IP[%s] for Controller %s."},
        {1024, L"Invalid/Missing Netmask IP[%s] for controller %s."},
        {1025, L"Invalid Netmask IP[%s] for controller %s"},
        {1026, L"Invalid/Missing Gateway IP[%s] for controller %s."},
        {1027, L"Invalid Gateway IP[%s] for controller %s."},
        {1028, L"Invalid Network configuration for controller %s. Check if the Management Address is the same as Controller IP Address or Gateway IP. Also Management address should be on the same subnet as the Controller."},
        {1029, L"Primary[%s] and Secondary[%s] DNS cannot be the same."},
        {1030, L"Mismatched Management IPv4 addresses for both controllers[%s] - [%s]."},
        {1031, L"Identical Controller IPv4 Addresses [%s] - [%s]."},
        {1032, L"Mismatched Netmask fields [%s] - [%s]."},
        {1033, L"Mismatched Gateway fields [%s] - [%s]."},
    };
    for (const auto& [code, text] : want) EXPECT_EQ(configErrorText(code), text) << code;
    int entries = 0;
    for (int32_t code = 900; code < 1100; ++code) entries += !configErrorText(code).empty();
    EXPECT_EQ(entries, static_cast<int>(want.size()));  // nothing beyond the listed codes
    for (int32_t code : {0, -1, 1016, 1034, 10000}) EXPECT_EQ(configErrorText(code), L"") << code;
    EXPECT_EQ(configErrorText(1028).size(), 204u);
    EXPECT_EQ(configErrorText(KTO_ERR_GATEWAY_MISMATCH), configErrorText(1033));
}

// The host codes run from 10000 to 10033 without a hole. There is no scan here as in the
// configuration test, so an unlisted host code shows up only if it is one of the few probed at the
// end.
TEST(HostErrorTable, EveryText) {
    const std::vector<Entry> want = {
        {10000, L"Exception occurred while adding iSCSI target portal."},
        {10001, L"Exception occurred while fetching the Initiator Name."},
        {10002, L"iSCSI Target Name cannot be empty."},
        {10003, L"Exception occurred while doing iSCSI login to the target."},
        {10004, L"iSCSI Target Portal Address cannot be empty."},
        {10005, L"Exception occurred while doing iSCSI quickconnect to the target."},
        {10006, L"Exception occurred while fetching the Host HBAs."},
        {10007, L"Exception occurred while fetching the Admin rights."},
        {10008, L"Exception occurred while fetching the Hot Fixes."},
        {10009, L"Exception occurred while fetching the blacklisted drivers."},
        {10010, L"Exception occurred while fetching the HostInfo."},
        {10011, L"Exception occurred checking iSCSI configuration."},
        {10012, L"Exception occurred while installing iSCSI."},
        {10013, L"Exception occurred checking if MPIO can be installed."},
        {10014, L"Exception occurred checking if MPIO is installed."},
        {10015, L"Exception occurred while installing MPIO."},
        {10016, L"Exception occurred while configuring MPIO."},
        {10017, L"Exception occurred while fetching the Target portals."},
        {10018, L"Exception occurred while pinging the host."},
        {10019, L"Administrator Privileges are not available."},
        {10020, L"Failed to read default path location from registry."},
        {10021, L"Failed to load the BestPractices XML."},
        {10022, L"Unknown exception occurred while running best practices analyzer."},
        {10023, L"Exception occurred while fetching Host best practices analyzer."},
        {10024, L"Exception occurred while applying best practices."},
        {10025, L"Exception occurred while retrieving host adapters."},
        {10026, L"Failed to read processor architecture from registry."},
        {10027, L"Exception occurred while checking the processor architecture."},
        {10028, L"Failed to apply one or more best practice."},
        {10029, L"Exception occurred while checking if setup is supported."},
        {10030, L"Failed to start MPIO service."},
        {10031, L"Multipath service not running."},
        {10032, L"Multipath conf file doesn't exist."},
        {10033, L"Corvantis device id is not added in Multipath conf file."},
    };
    // Guards the list itself: 10033 - 10000 + 1 = 34 rows. A row lost in an edit would otherwise
    // only reduce what is checked, without any failure.
    ASSERT_EQ(want.size(), 34u);
    for (const auto& [code, text] : want) EXPECT_EQ(hostErrorText(code), text) << code;
    // 9999 and 10034 lie directly outside the range, and 1000 is a configuration code, which must
    // not be answered from the host table.
    for (int32_t code : {0, 9999, 10034, 1000}) EXPECT_EQ(hostErrorText(code), L"") << code;
}

// Lookups return references into the tables, so a second build must leave the existing strings
// where they are. A caller that kept a reference from before would otherwise be left with a
// dangling one.
TEST(ErrorTables, BuiltOnceAndStable) {
    kto::buildErrorTables();
    // The address is kept rather than the text, because a rebuilt table would hold equal text and
    // a comparison by value could not tell the difference.
    const std::wstring* first = &configErrorText(1010);
    kto::buildErrorTables();
    EXPECT_EQ(first, &configErrorText(1010));
    // 5 and 6 are both unknown codes. Getting the same object for both shows that a failed lookup
    // does not create a string for each code asked.
    EXPECT_EQ(&hostErrorText(5), &hostErrorText(6));  // one shared empty text
}

}  // namespace
