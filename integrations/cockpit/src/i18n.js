// Page strings go through cockpit.gettext (the translations po.js loads);
// outside the page (node's test runner) they stay as written.
export function _(text) {
    return globalThis.cockpit ? globalThis.cockpit.gettext(text) : text;
}

// The plural form for n, as the translation has it.
export function ngettext(singular, plural, n) {
    if (globalThis.cockpit)
        return globalThis.cockpit.ngettext(singular, plural, n);
    return n === 1 ? singular : plural;
}

// "$0 of $1" with its arguments, as cockpit.format does.
export function format(template, ...args) {
    if (globalThis.cockpit)
        return globalThis.cockpit.format(template, ...args);
    return template.replace(/\$(\d+)/g, (m, i) => String(args[Number(i)] ?? ""));
}
