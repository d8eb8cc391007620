import { test } from "node:test";
import assert from "node:assert/strict";
import { explain } from "../src/access.js";

test("what stands in the way is said in words, the raw code after", () => {
    const capture = explain({ message: "PacketCapture library intialization failed.", code: 1003, hex: "0x000003EB", exitStatus: 2 });
    assert.match(capture.title, /may not send and receive raw Ethernet frames/);
    assert.match(capture.remedy, /administrative access/);
    assert.match(capture.remedy, /group ktoconfig/);
    assert.ok(!/1003|0x/.test(capture.title + capture.reason + capture.remedy), "no raw code first");
    assert.equal(capture.detail, "PacketCapture library intialization failed., code 1003, 0x000003EB");
    assert.equal(explain({ message: "failed. (code 1003)", code: 1003, hex: "0x000003EB" }).detail, "failed. (code 1003), 0x000003EB");
    assert.equal(capture.admin, true);
    assert.match(explain({ message: "No network adapters found.", code: 1007 }).title, /No Ethernet adapter/);
    assert.equal(explain({ problem: "access-denied", message: "x" }).admin, true);
    const notMember = explain({ message: "array commands need root or membership of group ktoconfig (sudo adduser USER ktoconfig)", code: 1 });
    assert.match(notMember.title, /raw Ethernet frames/);
    assert.equal(explain({ message: "No array DEMO009 found", code: 1011 }), null);
    assert.equal(explain(null), null);
});

test("a controller that is not the one this host knows names the forget action", () => {
    const key = explain({
        message: "the key of SN-DEMO001-A changed (known SHA256:AAA, now SHA256:BBB); if the controller was replaced: ktoconfig known forget SN-DEMO001-A",
        exitStatus: 1,
    });
    assert.match(key.title, /SN-DEMO001-A is not the one this host knows/);
    assert.match(key.reason, /known SHA256:AAA, now SHA256:BBB/);
    assert.match(key.reason, /nothing was sent/);
    assert.match(key.remedy, /ktoconfig known forget SN-DEMO001-A/);
    assert.match(explain({ message: "the MAC address of SN-X changed (known 02:00:00:00:00:01, now 02:00:00:00:00:02); …" }).reason,
                 /another MAC address/);
    assert.match(explain({ message: "Controller SN-X is in conflict", code: 1015 }).remedy, /known forget/);
});
