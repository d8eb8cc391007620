import { test } from "node:test";
import assert from "node:assert/strict";
import { explain } from "../src/access.js";

test("what stands in the way is said in words, the raw code after", () => {
    const capture = explain({ message: "PacketCapture library intialization failed.", code: 1003, hex: "0x000003EB", exitStatus: 2 });
    assert.match(capture.title, /may not send and receive raw Ethernet frames/);
    assert.match(capture.remedy, /administrative access/);
    assert.match(capture.remedy, /group ktoconfig/);
    assert.ok(!/1003|0x/.test(capture.title + capture.reason + capture.remedy), "no raw code first");
    assert.match(capture.detail, /code 1003/);
    assert.equal(capture.admin, true);
    assert.match(explain({ message: "No network adapters found.", code: 1007 }).title, /No Ethernet adapter/);
    assert.equal(explain({ problem: "access-denied", message: "x" }).admin, true);
    assert.equal(explain({ message: "No array DEMO009 found", code: 1011 }), null);
    assert.equal(explain(null), null);
});
