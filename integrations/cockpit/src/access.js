// What stands in the way of an operation, in words, with the way round it:
// a missing right to capture frames, no adapter to search on, or no
// administrative access. The raw code stays for whoever needs it, after.
import { _, format } from "./i18n.js";

const PCAP_INIT = 1003;
const NO_ADAPTER = 1004;
const NO_ADAPTERS = 1007;
const IN_CONFLICT = 1015;

export const GROUP = "ktoconfig";

// { title, reason, remedy, admin (the remedy is administrative access), detail }
// or null when the error is none of these.
export function explain(error) {
    if (!error)
        return null;
    const hasCode = error.code !== null && error.code !== undefined && !String(error.message ?? "").includes(`code ${error.code}`);
    const detail = [error.message, hasCode ? format(_("code $0"), error.code) : null, error.hex].filter(Boolean).join(", ");
    // The capture right: the library could not open the adapters, or
    // ktoconfig refused an account that is neither root nor in the group.
    if (error.code === PCAP_INIT || /membership of group|permission|not permitted/i.test(error.message ?? ""))
        return {
            title: _("This account may not send and receive raw Ethernet frames"),
            reason: _("Finding and setting up controllers needs raw frames on the host's Ethernet adapters, and this session has no right to them."),
            remedy: format(_("Turn on administrative access, or have an administrator make this account a member of the group $0 (then log in again)."), GROUP),
            admin: true,
            detail,
        };
    // A controller that is not the one this host met before: someone on the
    // storage network may be posing as it, so nothing was sent.
    const changed = /the (key|MAC address) of (\S+) changed \(known (\S+), now (\S+)\)/.exec(error.message ?? "");
    if (changed)
        return {
            title: format(_("The controller $0 is not the one this host knows"), changed[2]),
            reason: format(changed[1] === "key"
                ? _("It answered with another key (known $0, now $1), so nothing was sent: someone on the storage network may be posing as it.")
                : _("It answered from another MAC address (known $0, now $1), so nothing was sent: someone on the storage network may be posing as it."),
                           changed[3], changed[4]),
            remedy: format(_("If the controller was replaced on purpose, forget it on this host (ktoconfig known forget $0), then try again."), changed[2]),
            admin: false,
            detail,
        };
    if (error.code === IN_CONFLICT)
        return {
            title: _("Two devices answer as one controller"),
            reason: _("More than one answer claims this controller (another MAC address or key), so nothing was sent."),
            remedy: _("Find and remove the device that poses as the controller, then discover again. If a controller was replaced on purpose, forget it on this host (ktoconfig known forget SERIAL)."),
            admin: false,
            detail,
        };
    if (error.code === NO_ADAPTER || error.code === NO_ADAPTERS)
        return {
            title: _("No Ethernet adapter to search on"),
            reason: _("This host has no Ethernet adapter that is up and can carry the controllers' frames."),
            remedy: _("Connect an adapter to the arrays' segment and bring it up, then discover again."),
            admin: false,
            detail,
        };
    if (error.problem === "access-denied" || error.problem === "not-authorized" || error.problem === "authentication-failed")
        return {
            title: _("This needs administrative access"),
            reason: _("The web console session does not have administrative access."),
            remedy: _("Turn on administrative access, then try again."),
            admin: true,
            detail: "",
        };
    return null;
}
