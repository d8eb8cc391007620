import { test } from "node:test";
import assert from "node:assert/strict";
import { locationOf, routeOf } from "../src/route.js";

test("the page's place survives its address: tab, chosen array, a configuration followed", () => {
    const cases = [
        [{ tab: "disks", array: "DEMO002" }, { path: ["disks"], options: { array: "DEMO002" } }],
        [{ tab: "configure", array: "DEMO001", follow: "DEMO001" }, { path: ["configure"], options: { array: "DEMO001", follow: "DEMO001" } }],
        // following belongs to the configure tab only
        [{ tab: "arrays", follow: "DEMO001" }, { path: ["arrays"], options: {} }],
    ];
    for (const [route, location] of cases) {
        assert.deepEqual(locationOf(route), location);
        assert.deepEqual(routeOf(location), { tab: route.tab, array: route.array, follow: route.tab === "configure" ? route.follow : undefined });
    }
    assert.equal(routeOf({ path: ["nonsense"], options: {} }).tab, "arrays");
    assert.equal(routeOf({ path: [], options: { array: ["A", "B"] } }).array, "A");
});
