import { test } from "node:test";
import assert from "node:assert/strict";
import { outcome, stderrMessage } from "../src/errors.js";

const errorDoc = JSON.stringify({ error: { code: 1010, hex: "0x000003F2", message: "No array DEMO009 found" } });

test("exit statuses become results or errors with ktoconfig's own message", () => {
    const cases = [
        // exitStatus, stdout, stderr, accept, want
        [0, "[]", "", undefined, { document: [] }],
        [1, "[]", "", [0, 1], { document: [] }],
        [1, errorDoc, "ktoconfig: error: ignored", undefined, { message: "No array DEMO009 found", code: 1010, hex: "0x000003F2", exitStatus: 1 }],
        [2, "", "Discovering…\nktoconfig: error: --settings: cannot read x.json\n", undefined, { message: "--settings: cannot read x.json", exitStatus: 2 }],
        [2, "", "The following argument was not expected: --json-lines\nRun with --help for more information.\n", undefined,
            { message: "The following argument was not expected: --json-lines Run with --help for more information.", exitStatus: 2 }],
        [130, "", "", undefined, { message: "ktoconfig was interrupted.", exitStatus: 130 }],
        [7, "", "", undefined, { message: "ktoconfig ended with status 7.", exitStatus: 7 }],
        [0, "{\"half\":", "", undefined, { message: "ktoconfig printed no JSON document." }],
        // an accepted status with ktoconfig's failure document is still a failure
        [1, errorDoc, "", [0, 1], { message: "No array DEMO009 found", code: 1010 }],
        [0, JSON.stringify({ serviceTag: "DEMO001", outcome: "done", error: "" }), "", undefined, { document: { serviceTag: "DEMO001", outcome: "done", error: "" } }],
    ];
    for (const [exitStatus, stdout, stderr, accept, want] of cases) {
        const got = outcome({ exitStatus, stdout, stderr, accept });
        if ("document" in want) {
            assert.deepEqual(got.document, want.document, `exit ${exitStatus}`);
            continue;
        }
        assert.ok(got.error, `exit ${exitStatus} must fail`);
        for (const [key, value] of Object.entries(want))
            assert.equal(got.error[key], value, `exit ${exitStatus}: ${key}`);
    }
});

test("ktoconfig that cannot run at all", () => {
    assert.match(outcome({ exitStatus: null, problem: "not-found" }).error.message, /not installed/);
    assert.match(outcome({ exitStatus: null, problem: "access-denied" }).error.message, /administrative access/);
    assert.match(outcome({ exitStatus: null, problem: "killed by signal 9" }).error.message, /signal 9/);
});

test("stderr without the error prefix is kept whole, with it only the error", () => {
    assert.equal(stderrMessage("Looking for array DEMO001: waiting up to 3 s\nktoconfig: error: no answer\n"), "no answer");
    assert.equal(stderrMessage(""), "");
});
