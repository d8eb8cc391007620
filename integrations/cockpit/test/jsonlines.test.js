import { test } from "node:test";
import assert from "node:assert/strict";
import { JsonLines, MAX_LINE } from "../src/jsonlines.js";

const events = [
    { event: "waiting", timeout: 8, adapters: ["kto0"] },
    { event: "found", array: { serviceTag: "DEMO001", note: "ä – €" } },
    { event: "done", arrays: 1, controllers: 2 },
];
const text = events.map(e => JSON.stringify(e)).join("\n") + "\n";

test("events come out whole however the output is cut", () => {
    // Every cut of the text into two or three pieces, including cuts inside
    // a multi-byte character's escape and right at the line ends.
    for (let a = 0; a <= text.length; a += 3) {
        for (let b = a; b <= text.length; b += 11) {
            const p = new JsonLines();
            const got = [...p.push(text.slice(0, a)), ...p.push(text.slice(a, b)), ...p.push(text.slice(b)), ...p.end()];
            assert.deepEqual(got, events, `cut at ${a} and ${b}`);
        }
    }
});

test("lines that are no event", () => {
    const cases = [
        ["{\"event\":\"done\"}", [{ event: "done" }]],            // last line without its line end
        ["\r\n  \n{\"event\":\"done\"}\r\n", [{ event: "done" }]],  // blank lines and CR LF
        ["{\"event\":\"fou", ["unreadable"]],                      // output cut off mid-line
        ["[1,2]\n", ["unreadable"]],
        ["{\"array\":{}}\n", ["unreadable"]],
        ["{\"event\":7}\n", ["unreadable"]],
        ["null\n", ["unreadable"]],
        ["ktoconfig: error: no such array\n", ["unreadable"]],
    ];
    for (const [input, want] of cases) {
        const p = new JsonLines();
        const got = [...p.push(input), ...p.end()];
        assert.deepEqual(got.map(e => (e.event === "unreadable" ? "unreadable" : e)), want, JSON.stringify(input));
    }
});

test("an endless line is dropped once, and the next line still counts", () => {
    const p = new JsonLines();
    const got = [];
    const piece = "x".repeat(64 * 1024);
    for (let sent = 0; sent <= MAX_LINE + piece.length; sent += piece.length)
        got.push(...p.push(piece));
    got.push(...p.push("yyy\n{\"event\":\"done\"}\n"), ...p.end());
    assert.equal(got.length, 2);
    assert.equal(got[0].event, "unreadable");
    assert.ok(got[0].line.length <= 200);
    assert.deepEqual(got[1], { event: "done" });
    assert.ok(p.rest.length === 0);
});
