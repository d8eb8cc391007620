#pragma once
// Which portals `connect` may use for an array: only those the
// administrator's own record names (the addresses this host sent at
// configure, kept in the known-controllers store, or a settings file), never
// merely what the array announces: anyone on the storage LAN can announce a
// portal and collect the CHAP answers sent to it.
#include <optional>
#include <string>
#include <vector>

#include "model/IktoArray.h"
#include "tools/ktoconfig/arrays/KnownControllers.h"
#include "tools/ktoconfig/connect/ConnectPlan.h"

namespace kto::cli {
struct ArraySettings;
}

namespace kto::cli::connect {

// The fault domains the array's controllers hold, the primary's first.
std::vector<ReportedFaultDomain> faultDomainsOf(const IktoArray& array);

struct PortalRecord {
    std::string source;       // "known", "settings" or "accept-new"
    std::string description;  // for people: which record, from when, where
    std::vector<ReportedFaultDomain> faultDomains;
    std::vector<PortalRef> portals() const { return discoveryPortals(faultDomains); }
};

struct RecordLookup {
    std::optional<PortalRecord> record;  // none: the store names no portals of the array
    std::optional<std::string> error;    // the store could not be read
};
// What the known-controllers store holds for the array's controllers.
RecordLookup knownRecord(const IktoArray& array, const std::string& storePath);
// What a settings file names.
PortalRecord settingsRecord(const ArraySettings& settings, const std::string& file);

// Announced portals the record does not name (refused), and recorded ones
// the array does not announce (only reported).
struct PortalDifference {
    std::vector<PortalRef> unrecorded;
    std::vector<PortalRef> unannounced;
    bool refused() const { return !unrecorded.empty(); }
};
PortalDifference comparePortals(const std::vector<PortalRef>& announced, const std::vector<PortalRef>& recorded);
// "203.0.113.11:3260, 203.0.113.12:3260"
std::string portalList(const std::vector<PortalRef>& portals);

// The check `connect` makes before it plans: the record the array's
// announced portals are held against (a settings file when one is given,
// else the store), refusals printed. With `acceptNew` an array no record
// names is taken as it announces itself (the caller then records it).
struct PortalCheck {
    std::optional<PortalRecord> record;  // set when the portals may be used
    bool acceptedNew = false;
    int exitStatus = 0;
};
PortalCheck checkPortals(const IktoArray& array, const std::string& settingsFile, bool acceptNew,
                         const std::string& storePath);

// The management, Eth0 and fault-domain addresses each controller object
// of the array holds now (taken before a configure: what it sends), by serial.
struct ControllerPortals {
    std::string serial;
    KnownPortals portals;
};
std::vector<ControllerPortals> portalsHeld(const IktoArray& array, const std::string& origin);
// Records them in the store as the controllers' own; the reason when it could not.
std::optional<std::string> rememberPortals(const std::vector<ControllerPortals>& held, const std::string& storePath);

}  // namespace kto::cli::connect
