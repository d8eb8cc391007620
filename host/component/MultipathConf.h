#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The device section that sets the path grouping policy for one storage
// product in multipath.conf.
namespace kto::com {

struct MultipathTarget {
    std::string vendor;   // SCSI vendor id
    std::string product;  // SCSI product id
};

// A target is named as the device reports itself: its vendor id in the
// first 8 characters (padded with spaces), then its product id. Only
// printable ASCII without quote, brace, comment or escape characters is
// taken, so the text can never change the file's structure. Empty on
// success, else why the text was refused.
std::string parseMultipathTarget(std::wstring_view text, MultipathTarget& out);

// Policy numbers: 0 failover (one path at a time), 1 multibus (round robin
// over all paths), 2 group_by_prio (paths grouped by their weight), as
// multipath.conf names them. Null for any other number.
inline constexpr const char* kGroupingPolicyNames[] = {"failover", "multibus", "group_by_prio"};
const char* groupingPolicyName(int32_t policy);
// The number of a policy name (or of its number as text); -1 for any other.
int32_t groupingPolicyOf(std::string_view name);
// "failover, multibus or group_by_prio", for messages.
std::string groupingPolicyList(const char* lastJoin = " or ");

// `conf` with the device section for `target` set to `policy`: an existing
// section for the same vendor and product is replaced, otherwise one is
// added to the devices block (made when there is none). Empty on success;
// else why the file could not be read as multipath.conf (it is then not
// to be written).
std::string setDevicePolicy(std::string_view conf, const MultipathTarget& target, const char* policy,
                            std::string& out);

}  // namespace kto::com
