import { test } from "node:test";
import assert from "node:assert/strict";
import { planSummary, searchedText, summaryText } from "../src/texts.js";
import { lightOf, lightsAfter } from "../src/lights.js";

test("counts read in the plural form they need", () => {
    assert.equal(summaryText(1, 1), "1 array (1 controller)");
    assert.equal(summaryText(3, 5), "3 arrays (5 controllers)");
    assert.equal(searchedText(["veth0"], 3), "Searched adapter veth0 for 3 s.");
    assert.equal(searchedText(["eth0", "eth1"], 8), "Searched adapters eth0, eth1 for 8 s.");
    const portals = [...Array(8).keys()].map(i => ({ address: `203.0.113.${i + 11}`, port: 3260, state: "add" }));
    assert.equal(planSummary({ portals, targets: [] }), "8 portals to add, no targets known yet");
    assert.equal(planSummary({ portals: [{ state: "known" }], targets: [{ name: "t" }], unreachable: [{}] }),
                 "no portal to add, 1 target known, 1 portal out of reach");
});

test("a blink answer changes the lights of the controllers that took it, only", () => {
    const answer = { controllers: [{ serialNumber: "A", blinkStatus: 2 }, { serialNumber: "B", error: { code: 5, hex: "0x00000005", message: "status 5" } }, { serialNumber: "C", error: { code: -1, hex: "0xFFFFFFFF", message: "no answer" } }] };
    assert.deepEqual(lightsAfter({ B: 1 }, answer, 2), { A: 2, B: 1 });
    assert.deepEqual(lightsAfter({ A: 2, B: 1 }, answer, 0), { A: 0, B: 1 });
    // Until the page blinks one, its light is as discovery found it.
    assert.equal(lightOf({}, { serialNumber: "A", light: "blink" }), 2);
    assert.equal(lightOf({ A: 0 }, { serialNumber: "A", light: "on" }), 0);
});
