import { test } from "node:test";
import assert from "node:assert/strict";
import { progressView, stepLines, progressValue } from "../src/progress.js";
import { progressWords, statusSentence, tableState } from "../src/status.js";

const sent = { event: "sent", serviceTag: "DEMO001" };
const step = (n, state = 1, text = "") => ({
    event: "step", serviceTag: "DEMO001", state, stateName: state === 3 ? "failed" : "configuring", step: n, stepCount: 5, statusCode: 0, controllerText: text,
    steps: [1, 2, 3, 4, 5].map(id => ({ id, status: id < n ? 2 : id === n ? 1 : 0 })),
});

test("how a followed configuration ended, in one view each", () => {
    const cases = [
        // name, events, error, phase, title (a pattern)
        ["nothing back yet", [], null, "running", /^Sending the settings/],
        ["under way", [sent, step(2)], null, "running", /^Configuring/],
        ["done", [sent, step(5), { event: "done", serviceTag: "DEMO001", state: 2, stateName: "done" }], null, "done", /^DEMO001 is configured$/],
        ["the controller says failed, in its own words",
            [sent, step(3), step(3, 3, "disk 3 missing"),
                { event: "failed", serviceTag: "DEMO001", reason: "failed", step: 3, stepCount: 5, state: 3, stateName: "failed", controllerText: "disk 3 missing", message: "configuration failed (…)" }],
            { message: "configuration failed (…)" }, "failed", /^Configuration failed at step 3: disk 3 missing$/],
        ["polls unanswered mid-way is lost contact, never a failed step",
            [sent, step(2), { event: "failed", serviceTag: "DEMO001", reason: "no answer", step: 2, stepCount: 5, state: 1, stateName: "configuring", message: "gave up after 3 polls without an answer: code -1" }],
            { message: "gave up after 3 polls" }, "lost", /^Lost contact with the controller at step 2 of 5; the array may still be configuring/],
        ["no poll ever answered after the settings were taken",
            [sent, { event: "failed", serviceTag: "DEMO001", reason: "no answer", message: "gave up after 3 polls without an answer: code -1" }],
            { message: "gave up" }, "lost", /^Lost contact with the controller after it took the settings/],
        ["an older ktoconfig without a reason: a configuring state is still not a failure",
            [sent, step(2), { event: "failed", serviceTag: "DEMO001", step: 2, stepCount: 5, state: 1, stateName: "configuring", message: "gave up" }],
            null, "lost", /at step 2 of 5/],
        ["the wait ran out", [step(4), { event: "failed", serviceTag: "DEMO001", reason: "timed out", step: 4, stepCount: 5, stateName: "configuring", message: "no final state within 600 s" }],
            null, "lost", /still configuring at step 4 of 5/],
        ["refused before anything was followed", [], { message: "array DEMO001: the controller refused the configuration with status 5" },
            "refused", /^Configuration failed: array DEMO001: the controller refused/],
        ["refused: configure's own failed event before anything was sent",
            [{ event: "failed", error: { code: 1, message: "array REFUSE1: the controller did not accept the configuration (last status 5)" } }],
            { message: "array REFUSE1: the controller did not accept the configuration (last status 5)" }, "refused", /^Configuration failed: array REFUSE1: the controller did not accept/],
        ["nothing to follow", [{ event: "done", serviceTag: "DEMO002", stateName: "not configured", state: 0 }],
            null, "never", /DEMO002 is not being configured/],
    ];
    // Following, the same event is no refusal of settings.
    assert.equal(progressView([{ event: "failed", error: { code: 1011, message: "No array X found" } }], null, { following: true }).phase, "error");
    for (const [name, events, error, phase, title] of cases) {
        const view = progressView(events, error);
        assert.equal(view.phase, phase, name);
        assert.match(view.title, title, name);
    }
});

test("steps in words with the controller's numbers beside, the current one as the ending says", () => {
    const lost = progressView([sent, step(2), { event: "failed", reason: "no answer", step: 2, stepCount: 5 }]);
    const lines = stepLines(lost);
    assert.deepEqual(lines.map(l => l.state), ["done", "unknown", "waiting", "waiting", "waiting"]);
    assert.equal(lines[0].text, "Step 1 of 5: done (step 1, status 2)");
    assert.ok(!lines.some(l => l.state === "failed"), "a lost contact marks no step failed");
    const failed = progressView([step(3, 3, "x"), { event: "failed", reason: "failed", step: 3, stepCount: 5, stateName: "failed" }]);
    assert.deepEqual(stepLines(failed).map(l => l.state), ["done", "done", "failed", "waiting", "waiting"]);
    assert.equal(progressValue(failed), 40);
    assert.equal(progressValue(progressView([step(5), { event: "done" }])), 100);
});

test("a status reads as words first, numbers in brackets", () => {
    const configuring = { stateName: "configuring", step: 2, stepCount: 5, state: 1, statusCode: 0, controllerText: "", steps: [{ id: 1, status: 2 }, { id: 2, status: 1 }] };
    assert.equal(statusSentence(configuring), "configuring, step 2 of 5 (state 1, status code 0, steps 1:2 2:1)");
    const failed = { stateName: "failed", step: 3, stepCount: 5, state: 3, statusCode: 4, controllerText: "disk 3 missing", steps: [] };
    assert.equal(statusSentence(failed), "failed at step 3 (state 3, status code 4, steps none) — disk 3 missing");
    assert.equal(progressWords({ stateName: "not configured", step: 0, stepCount: 5 }), "not configured");
    // The table: a configuration under way before what discovery says.
    assert.deepEqual(tableState({ stateName: "uninitialized" }, configuring), { key: "configuring", text: "configuring, step 2 of 5" });
    assert.deepEqual(tableState({ stateName: "uninitialized" }, { stateName: "not configured" }), { key: "uninitialized", text: null });
    assert.deepEqual(tableState({ stateName: "uninitialized" }, failed), { key: "failed", text: "failed at step 3" });
});
