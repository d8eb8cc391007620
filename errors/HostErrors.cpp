/*
 * Turns a host error code into its fixed English text, using a table that is built on the first
 * lookup and only read afterwards. Its codes do not overlap the configuration ones, so a code has
 * a text in at most one of the two tables.
 */
#include "errors/HostErrors.h"

#include "errors/ErrorTable.h"

namespace {
// The language guarantees that a local static is initialised once, even when several threads make
// the first call together; later calls return the same table.
const kto::ErrorTable& table() {
    // The codes run from 10000 to 10033 without a gap. A new entry needs an unused code, since a
    // duplicate key would be dropped silently. None of the texts has a placeholder, so they can be
    // shown as they are.
    static const kto::ErrorTable t({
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
    });
    return t;
}
}  // namespace

// An unknown code, such as 0 or 1007, gives an empty text, so a caller that must show something
// has to check for that. The reference stays valid as long as the table, until the program's
// statics are destroyed.
const std::wstring& hostErrorText(int32_t code) { return table().text(code); }
