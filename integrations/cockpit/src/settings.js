// The configure wizard's form and the settings document ktoconfig reads
// (its --settings file). The form has the document's own shape with every
// value a string, so a field's name (its path, "controllers[1].eth0.gateway")
// is the same as the one ktoconfig names in its faults, and a fault lands on
// the input that has it.

import { _, format } from "./i18n.js";

const PATH_PART = /([^.[\]]+)|\[(\d+)\]/g;

export function splitPath(path) {
    const parts = [];
    for (const m of path.matchAll(PATH_PART))
        parts.push(m[1] !== undefined ? m[1] : Number(m[2]));
    return parts;
}

export function getField(form, path) {
    let value = form;
    for (const part of splitPath(path)) {
        if (value === null || typeof value !== "object")
            return undefined;
        value = value[part];
    }
    return value;
}

// A copy of the form with one field changed; the form itself stays as it is
// (React state).
export function setField(form, path, value) {
    const parts = splitPath(path);
    const put = (node, i) => {
        const copy = Array.isArray(node) ? [...node] : { ...node };
        const key = parts[i];
        copy[key] = i === parts.length - 1 ? value : put(node[key] ?? (typeof parts[i + 1] === "number" ? [] : {}), i + 1);
        return copy;
    };
    return parts.length ? put(form, 0) : form;
}

const text = v => (v === undefined || v === null) ? "" : String(v);

// A factory-fresh controller reports its unset addresses as 0.0.0.0; the
// form shows them empty, so nothing unset is sent back as if chosen.
export function reported(value) {
    const v = text(value).trim();
    return v === "0.0.0.0" ? "" : v;
}

function addressFields(src) {
    return { ip: reported(src?.address ?? src?.ip), netmask: reported(src?.netmask), gateway: reported(src?.gateway) };
}

// The ports of a fault domain that sit on the controller at `index` of its
// array. A configured controller reports its domains' ports on both
// controllers (each with its controllerIndex); a factory-fresh one only its
// own.
export function ownPorts(domain, index) {
    const ports = domain?.ports ?? [];
    const indices = new Set(ports.map(p => p.controllerIndex));
    const mine = ports.filter(p => p.controllerIndex === index);
    return indices.size > 1 && mine.length ? mine : ports;
}

// The form for an array as discover reported it: its controllers with their
// fault domains and ports, and any address a controller already reports.
export function formFromArray(array) {
    const controllers = (array?.controllers ?? []).map((c, ci) => ({
        serial: text(c.serialNumber),
        eth0: addressFields(c.eth0),
        faultDomains: (c.faultDomains ?? []).map(fd => ({
            id: fd.id,
            ...addressFields(fd),
            ports: ownPorts(fd, ci).map(p => ({ slot: p.slot, port: p.port, ...addressFields(p) })),
        })),
    }));
    const management = array?.managementAddress ?? array?.controllers?.find(c => c.managementAddress)?.managementAddress;
    return {
        array: text(array?.serviceTag),
        managementIp: reported(typeof management === "object" ? management?.address : management),
        systemName: "",
        domainName: "",
        email: "",
        locale: "",
        dns: { primary: "", secondary: "" },
        controllers,
    };
}

// Takes the values of a settings document (an example file, or one saved
// before) into the form, controller by serial number, fault domain by id and
// port by slot and port; what the array does not have is left out.
export function fillForm(form, settings) {
    const pick = (v, old) => (v === undefined ? old : text(v));
    const next = {
        ...form,
        managementIp: pick(settings.managementIp, form.managementIp),
        systemName: pick(settings.systemName, form.systemName),
        domainName: pick(settings.domainName, form.domainName),
        email: pick(settings.email, form.email),
        locale: pick(settings.locale, form.locale),
        dns: { primary: pick(settings.dns?.primary, form.dns.primary), secondary: pick(settings.dns?.secondary, form.dns.secondary) },
    };
    const addresses = (to, from) => ({ ...to, ip: pick(from?.ip, to.ip), netmask: pick(from?.netmask, to.netmask), gateway: pick(from?.gateway, to.gateway) });
    next.controllers = form.controllers.map((c, i) => {
        const s = (settings.controllers ?? []).find(sc => sc.serial === c.serial) ??
            (settings.controllers ?? []).filter(sc => !sc.serial)[i];
        if (!s)
            return c;
        return {
            ...c,
            eth0: addresses(c.eth0, s.eth0),
            faultDomains: c.faultDomains.map(fd => {
                const sfd = (s.faultDomains ?? []).find(x => x.id === fd.id);
                if (!sfd)
                    return fd;
                return {
                    ...addresses(fd, sfd),
                    ports: fd.ports.map(p => addresses(p, (sfd.ports ?? []).find(x => x.slot === p.slot && x.port === p.port))),
                };
            }),
        };
    });
    return next;
}

function putAddresses(into, from) {
    for (const key of ["ip", "netmask", "gateway"]) {
        const v = text(from[key]).trim();
        if (v !== "")
            into[key] = v;
    }
    return into;
}

// The settings document for ktoconfig configure. Empty texts are left out:
// an optional one then stays as the controller has it, a required one is
// named by ktoconfig's check. Every fault domain and port stays, in the
// form's order, so the document's indices are the form's.
export function buildSettings(form) {
    const doc = {};
    if (text(form.array).trim() !== "")
        doc.array = text(form.array).trim();
    for (const key of ["systemName", "domainName", "email", "locale", "managementIp"]) {
        const v = text(form[key]).trim();
        if (v !== "")
            doc[key] = v;
    }
    const dns = {};
    for (const key of ["primary", "secondary"]) {
        const v = text(form.dns?.[key]).trim();
        if (v !== "")
            dns[key] = v;
    }
    if (Object.keys(dns).length)
        doc.dns = dns;
    doc.controllers = (form.controllers ?? []).map(c => {
        const out = {};
        if (text(c.serial) !== "")
            out.serial = text(c.serial);
        out.eth0 = putAddresses({}, c.eth0 ?? {});
        out.faultDomains = (c.faultDomains ?? []).map(fd => ({
            id: fd.id,
            ...putAddresses({}, fd),
            ports: (fd.ports ?? []).map(p => ({ slot: p.slot, port: p.port, ...putAddresses({}, p) })),
        }));
        return out;
    });
    return doc;
}

// IPv4 text to a number, or null: dotted decimal without leading zeros, as
// ktoconfig reads it.
export function parseIPv4(value) {
    const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text(value).trim());
    if (!m)
        return null;
    let n = 0;
    for (const part of m.slice(1)) {
        if ((part.length > 1 && part[0] === "0") || Number(part) > 255)
            return null;
        n = n * 256 + Number(part);
    }
    return n;
}

export function formatIPv4(n) {
    return [24, 16, 8, 0].map(s => Math.floor(n / 2 ** s) % 256).join(".");
}

function maskOf(prefix) {
    return prefix === 0 ? 0 : (2 ** 32 - 2 ** (32 - prefix));
}

// "203.0.113.0/24" or "203.0.113.0 255.255.255.0" to { network, prefix }.
export function parseSubnet(value) {
    const m = /^\s*([0-9.]+)\s*(?:\/\s*(\d{1,2})|\s+([0-9.]+))\s*$/.exec(text(value));
    if (!m)
        return null;
    const address = parseIPv4(m[1]);
    if (address === null)
        return null;
    let prefix;
    if (m[2] !== undefined) {
        prefix = Number(m[2]);
    } else {
        const mask = parseIPv4(m[3]);
        if (mask === null)
            return null;
        prefix = [...Array(33).keys()].find(p => maskOf(p) === mask);
        if (prefix === undefined)
            return null;
    }
    if (prefix > 32)
        return null;
    const mask = maskOf(prefix);
    // A number's bits above 2^31 do not survive JavaScript's bit operators.
    const network = address - (address % 2 ** (32 - prefix));
    return { network, prefix, netmask: formatIPv4(mask) };
}

// Addresses for one fault domain (by id) on every controller out of a
// subnet: the domain takes the network, the gateway its first address, and
// controller N's ports the addresses from 10 * N + 1 on (.11, .12 for the
// first, .21, .22 for the second). Returns { form } or { error }.
export function proposeFromSubnet(form, domainId, subnetText) {
    const subnet = parseSubnet(subnetText);
    if (!subnet)
        return { error: _("Not a subnet: give it as 203.0.113.0/24.") };
    const size = 2 ** (32 - subnet.prefix);
    const controllers = form.controllers ?? [];
    const highest = controllers.reduce((top, c, ci) => {
        const fd = c.faultDomains.find(d => d.id === domainId);
        return fd ? Math.max(top, 10 * (ci + 1) + fd.ports.length) : top;
    }, 1);
    if (highest >= size - 1)
        return { error: format(_("The subnet is too small for this domain's ports: use a /$0 or larger."), 32 - Math.ceil(Math.log2(highest + 2))) };
    const at = offset => formatIPv4(subnet.network + offset);
    const gateway = at(1);
    return {
        form: {
            ...form,
            controllers: controllers.map((c, ci) => ({
                ...c,
                faultDomains: c.faultDomains.map(fd => fd.id !== domainId
                    ? fd
                    : {
                        ...fd,
                        ip: at(0),
                        netmask: subnet.netmask,
                        gateway,
                        ports: fd.ports.map((p, pi) => ({ ...p, ip: at(10 * (ci + 1) + pi + 1), netmask: subnet.netmask, gateway })),
                    }),
            })),
        },
    };
}

// The fault domain ids of the form, in order of first appearance.
export function domainIds(form) {
    const ids = [];
    for (const c of form.controllers ?? [])
        for (const fd of c.faultDomains)
            if (!ids.includes(fd.id))
                ids.push(fd.id);
    return ids;
}

// ktoconfig takes the first line of its input as the password and at most
// 239 bytes of it; a password it would read otherwise than typed is refused
// here, before anything is sent.
export const PASSWORD_MAX_BYTES = 239;

export function passwordFaults(password, confirmation) {
    const faults = {};
    if (password === "")
        faults.password = _("Enter the administrator password.");
    else if (/[\r\n]/.test(password))
        faults.password = _("The password cannot contain a line break.");
    else if (password.includes("\0"))
        faults.password = _("The password cannot contain a NUL character.");
    else if (new TextEncoder().encode(password).length > PASSWORD_MAX_BYTES)
        faults.password = format(_("The password is longer than $0 bytes."), PASSWORD_MAX_BYTES);
    if (!faults.password && confirmation !== password)
        faults.passwordConfirm = _("The two passwords differ.");
    return faults;
}

// Which wizard step holds a field.
export function stepOfField(field) {
    const f = text(field);
    if (f === "managementIp" || /^controllers\[\d+\]\.eth0(\.|$)/.test(f))
        return "network";
    if (/^controllers\[\d+\]\.faultDomains/.test(f))
        return "ports";
    if (/^(systemName|domainName|email|locale|dns)(\.|$)/.test(f))
        return "names";
    if (f === "password" || f === "passwordConfirm")
        return "password";
    return "review";
}

// The faults of a configure --check document by field; a fault without a
// field is kept under "".
export function faultsByField(check) {
    const byField = {};
    for (const fault of check?.faults ?? []) {
        const field = text(fault.field);
        (byField[field] ??= []).push(text(fault.message));
    }
    return byField;
}
