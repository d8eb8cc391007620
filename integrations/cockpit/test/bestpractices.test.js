import { test } from "node:test";
import assert from "node:assert/strict";
import { applyEntries, checkEntries } from "../src/bestpractices.js";

test("bp check entries get the verdict their badge shows", () => {
    const document = {
        document: "bp.xml",
        entries: [
            { index: 1, caption: "a", compliant: false, measured: true, current: "120", recommended: "15", acceptableValue: "5-20" },
            // not measured: never "needs change", whatever compliant says
            { index: 2, caption: "b", compliant: false, measured: false, current: "", reason: "systemctl failed" },
            { index: 6, caption: "c", compliant: true, measured: true, current: "9", recommended: "3-9" },
        ],
    };
    assert.deepEqual(checkEntries(document).map(e => [e.number, e.verdict, e.current, e.recommended, e.reason]), [
        [1, "needs change", "120", "15", ""],
        [2, "not measured", "", "", "systemctl failed"],
        [6, "compliant", "9", "3-9", ""],
    ]);
    // The list alone, as an older ktoconfig printed it.
    assert.deepEqual(checkEntries([{ number: 4, caption: "d", currentValue: "7200", acceptableValue: "60-600", needsChange: true },
                                   { number: 5, caption: "e", error: "unreadable" }]).map(e => e.verdict),
                     ["needs change", "not measured"]);
});

test("bp apply entries say what changes", () => {
    assert.deepEqual(applyEntries([{ number: 4, caption: "d", change: "/usr/sbin/sysctl -w x=1" }]).map(e => e.change),
                     ["/usr/sbin/sysctl -w x=1"]);
    assert.deepEqual(applyEntries({ entries: [{ index: 4, before: "7200", after: "300", changed: true }] }).map(e => [e.number, e.change]),
                     [[4, "7200 → 300"]]);
});
