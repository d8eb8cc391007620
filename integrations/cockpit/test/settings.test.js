import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import {
    buildSettings, fillForm, formFromArray, getField, ownPorts, parseSubnet, passwordFaults, proposeFromSubnet, setField, stepOfField,
} from "../src/settings.js";

const example = JSON.parse(readFileSync(new URL("../../../tools/ktoconfig/examples/demo-array.json", import.meta.url)));

// DEMO001 as discover reports it: two controllers, two fault domains of two
// ports each.
const discovered = {
    serviceTag: "DEMO001",
    controllers: ["A", "B"].map((x, ci) => ({
        serialNumber: `SN-DEMO001-${x}`,
        macAddress: `02:4B:54:00:20:0${ci + 1}`,
        faultDomains: [1, 2].map(id => ({
            id, address: "", netmask: "", gateway: "",
            ports: [0, 1].map(k => ({ slot: 0, port: 2 * (id - 1) + k, controllerIndex: ci, address: "", configured: false })),
        })),
    })),
};

test("the example settings survive the form: filled in, built back, the same document", () => {
    const form = fillForm(formFromArray(discovered), example);
    assert.deepEqual(buildSettings(form), example);
});

test("addresses a factory-fresh controller reports unset stay empty in the form", () => {
    const fresh = structuredClone(discovered);
    fresh.controllers[0].managementAddress = "0.0.0.0";
    fresh.controllers[0].eth0 = { address: "0.0.0.0", netmask: "0.0.0.0", gateway: "0.0.0.0" };
    fresh.controllers[1].eth0 = { address: "203.0.113.12", netmask: "255.255.255.0", gateway: "0.0.0.0" };
    fresh.controllers[1].faultDomains[0].ports[0].address = "0.0.0.0";
    const doc = buildSettings(formFromArray(fresh));
    assert.equal("managementIp" in doc, false);
    assert.deepEqual(doc.controllers[0].eth0, {});
    assert.deepEqual(doc.controllers[1].eth0, { ip: "203.0.113.12", netmask: "255.255.255.0" });
    assert.deepEqual(doc.controllers[1].faultDomains[0].ports[0], { slot: 0, port: 0 });
});

test("a configured controller's domains list the partner's ports too: each controller keeps its own", () => {
    const configured = structuredClone(discovered);
    for (const c of configured.controllers)
        for (const fd of c.faultDomains)
            fd.ports = discovered.controllers.flatMap(x => x.faultDomains.find(d => d.id === fd.id).ports).reverse();
    const form = formFromArray(configured);
    assert.deepEqual(form.controllers.map(c => c.faultDomains.map(fd => fd.ports.map(p => p.port))), [[[1, 0], [3, 2]], [[1, 0], [3, 2]]]);
    assert.deepEqual(buildSettings(form).controllers[1].faultDomains[0].ports.length, 2);
    assert.deepEqual(ownPorts(configured.controllers[1].faultDomains[0], 1).map(p => p.controllerIndex), [1, 1]);
    // A factory-fresh controller lists only its own: kept whatever the index.
    assert.equal(ownPorts(discovered.controllers[1].faultDomains[0], 0).length, 2);
});

test("empty texts are left out, every domain and port stays in place", () => {
    let form = formFromArray(discovered);
    form = setField(form, "managementIp", " 203.0.113.10 ");
    form = setField(form, "controllers[1].faultDomains[1].ports[1].ip", "203.0.113.99");
    const doc = buildSettings(form);
    assert.equal(doc.managementIp, "203.0.113.10");
    for (const key of ["systemName", "domainName", "email", "locale", "dns"])
        assert.equal(key in doc, false, key);
    assert.deepEqual(doc.controllers[0].eth0, {});
    // ktoconfig names a fault by the document's indices: they must be the form's.
    assert.deepEqual(doc.controllers[1].faultDomains[1].ports[1], { slot: 0, port: 3, ip: "203.0.113.99" });
    assert.deepEqual(doc.controllers[0].faultDomains[0], { id: 1, ports: [{ slot: 0, port: 0 }, { slot: 0, port: 1 }] });
});

test("setField changes one field of a copy", () => {
    const form = formFromArray(discovered);
    const next = setField(form, "controllers[1].eth0.gateway", "203.0.113.1");
    assert.equal(getField(next, "controllers[1].eth0.gateway"), "203.0.113.1");
    assert.equal(getField(form, "controllers[1].eth0.gateway"), "");
    assert.equal(next.controllers[0], form.controllers[0]);
    assert.equal(getField(form, "controllers[7].eth0.ip"), undefined);
});

test("proposing a domain's addresses from a subnet", () => {
    const { form } = proposeFromSubnet(formFromArray(discovered), 2, "198.51.100.77/24");
    const domain = ci => form.controllers[ci].faultDomains[1];
    assert.deepEqual([domain(0).ip, domain(0).netmask, domain(0).gateway], ["198.51.100.0", "255.255.255.0", "198.51.100.1"]);
    assert.deepEqual(domain(0).ports.map(p => p.ip), ["198.51.100.11", "198.51.100.12"]);
    assert.deepEqual(domain(1).ports.map(p => p.ip), ["198.51.100.21", "198.51.100.22"]);
    assert.equal(domain(1).ports[0].gateway, "198.51.100.1");
    assert.equal(form.controllers[0].faultDomains[0].ip, "", "the other domain stays as it was");
});

test("subnets that are refused", () => {
    const form = formFromArray(discovered);
    for (const subnet of ["", "203.0.113.0", "203.0.113.0/33", "203.0.113.256/24", "203.0.113.0 255.0.255.0", "203.0.113.0/28", "203.0.113.01/24"])
        assert.ok(proposeFromSubnet(form, 1, subnet).error, subnet);
    assert.ok(!proposeFromSubnet(form, 1, "203.0.113.0/27").error, "a /27 holds .21 and .22");
    assert.deepEqual(parseSubnet("203.0.113.200 255.255.255.192"), { network: 0xCB007100 + 192, prefix: 26, netmask: "255.255.255.192" });
    assert.equal(parseSubnet("255.255.255.255/1").network, 2 ** 31);
});

test("password rules, before anything is sent", () => {
    const cases = [
        ["Secret-1", "Secret-1", {}],
        ["Secret-1", "Secret-2", { passwordConfirm: true }],
        ["", "", { password: true }],
        ["two\nlines", "two\nlines", { password: true }],
        ["cr\rinside", "cr\rinside", { password: true }],
        ["nul\0", "nul\0", { password: true }],
        ["é".repeat(119) + "a", "é".repeat(119) + "a", {}],   // 239 bytes
        ["é".repeat(120), "é".repeat(120), { password: true }], // 240 bytes
    ];
    for (const [password, confirmation, want] of cases) {
        const got = passwordFaults(password, confirmation);
        assert.deepEqual(Object.keys(got).sort(), Object.keys(want).sort(), JSON.stringify(password));
    }
});

test("a fault's field leads to its wizard step", () => {
    const cases = {
        managementIp: "network",
        "controllers[1].eth0.gateway": "network",
        "controllers[0].faultDomains[1].ports[0].ip": "ports",
        "controllers[0].faultDomains[1]": "ports",
        "dns.primary": "names",
        email: "names",
        passwordConfirm: "password",
        "controllers[1]": "review",
        "": "review",
    };
    for (const [field, step] of Object.entries(cases))
        assert.equal(stepOfField(field), step, field);
});
