// Counted texts of the page, with the plural forms of the language.
import { _, format, ngettext } from "./i18n.js";

// "2 arrays (3 controllers)", with the plural forms of the language.
export function summaryText(arrays, controllers) {
    return format(ngettext("$0 array", "$0 arrays", arrays), arrays) + " " +
        format(ngettext("($0 controller)", "($0 controllers)", controllers), controllers);
}

// Where and how long discovery looked, for an empty result.
export function searchedText(adapters, seconds) {
    if (!adapters?.length)
        return format(_("Searched for $0 s; ktoconfig named no adapter it searched on."), seconds);
    return format(ngettext("Searched adapter $1 for $0 s.", "Searched adapters $1 for $0 s.", adapters.length), seconds, adapters.join(", "));
}

// "8 portals to add, no targets known yet", in the language's plurals.
export function planSummary(plan) {
    const portals = (plan?.portals ?? []).filter(p => p.state !== "present" && p.state !== "known").length;
    const targets = (plan?.targets ?? []).length;
    const unreachable = (plan?.unreachable ?? []).length;
    const parts = [
        portals ? format(ngettext("$0 portal to add", "$0 portals to add", portals), portals) : _("no portal to add"),
        targets ? format(ngettext("$0 target known", "$0 targets known", targets), targets) : _("no targets known yet"),
    ];
    if (unreachable)
        parts.push(format(ngettext("$0 portal out of reach", "$0 portals out of reach", unreachable), unreachable));
    return parts.join(", ");
}

