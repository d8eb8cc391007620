// The door against a stand-in for cockpit.spawn and cockpit.file that
// records what the page would have run and plays ktoconfig's answers.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";

const runs = [];
const files = {};
let answers = [];

// One process: stdout comes in the pieces given, then the exit status.
function fakeProcess(argv, options) {
    const run = { argv, options, input: null };
    runs.push(run);
    const answer = argv[0] === "mktemp" ? { out: ["/tmp/ktoconfig4-cockpit.test\n"] } : argv[0] === "rm" ? { out: [] } : answers.shift();
    let streamer = null;
    let settle;
    const finished = new Promise(resolve => { settle = resolve; });
    const proc = {
        stream(fn) { streamer = fn; return proc; },
        input(data) {
            run.input = data;
            queueMicrotask(() => {
                let out = "";
                for (const piece of answer.out ?? []) {
                    out += piece;
                    if (streamer) streamer(piece);
                }
                settle({ out, status: answer.status ?? 0, stderr: answer.stderr ?? "" });
            });
            return proc;
        },
        close() {},
        then(ok, bad) {
            return finished.then(r => (r.status === 0 ? ok(streamer ? "" : r.out)
                : Promise.reject({ exit_status: r.status, message: r.stderr, problem: null }))).then(undefined, bad);
        },
        catch(bad) { return proc.then(x => x, bad); },
    };
    if (argv[0] === "mktemp" || argv[0] === "rm")
        queueMicrotask(() => proc.input(""));
    return proc;
}

globalThis.cockpit = {
    spawn: fakeProcess,
    file: path => ({ replace: content => { files[path] = content; return Promise.resolve(); } }),
    gettext: s => s,
    format: (t, ...a) => t.replace(/\$(\d+)/g, (m, i) => String(a[Number(i)])),
};
const kto = await import("../src/ktoconfig.js");

beforeEach(() => {
    runs.length = 0;
    answers = [];
    for (const key of Object.keys(files))
        delete files[key];
});

const line = o => JSON.stringify(o) + "\n";

test("configure: the password is ktoconfig's first input line, nowhere in its arguments or the settings file", async () => {
    const secret = "S3cret with spaces";
    answers = [{ out: [line({ event: "sent", serviceTag: "DEMO001" }).slice(0, 9), line({ event: "sent", serviceTag: "DEMO001" }).slice(9),
                       line({ event: "done", serviceTag: "DEMO001", state: 2 })] }];
    const events = [];
    const run = kto.configure("DEMO001", { managementIp: "203.0.113.10", controllers: [] }, secret, e => events.push(e), { timeout: 3 });
    const result = await run.done;
    assert.equal(result.exitStatus, 0);
    assert.deepEqual(events.map(e => e.event), ["sent", "done"]);
    const ktoconfig = runs.find(r => r.argv[0] === "ktoconfig");
    assert.deepEqual(ktoconfig.argv, ["ktoconfig", "configure", "--array", "DEMO001", "--settings",
                                      "/tmp/ktoconfig4-cockpit.test/settings.json", "--watch", "--timeout", "3", "--json-lines"]);
    assert.equal(ktoconfig.input, secret + "\n");
    assert.equal(ktoconfig.options.superuser, "require");
    for (const r of runs)
        assert.ok(!r.argv.join(" ").includes(secret));
    assert.deepEqual(JSON.parse(files["/tmp/ktoconfig4-cockpit.test/settings.json"]), { managementIp: "203.0.113.10", controllers: [] });
    await new Promise(resolve => setTimeout(resolve, 0));
    assert.deepEqual(runs.at(-1).argv, ["rm", "-rf", "--", "/tmp/ktoconfig4-cockpit.test"], "the settings folder goes away");
});

test("a --json-lines run ends as ktoconfig said", async () => {
    const cases = [
        // answer, accepted or the error's message
        [{ out: [line({ event: "done", arrays: 0 })], status: 1 }, { exitStatus: 1 }],
        [{ out: [line({ event: "failed", error: { code: 1010, hex: "0x000003F2", message: "no capture right" } })], status: 2,
           stderr: "ktoconfig: error: other text" }, "no capture right"],
        [{ out: [], status: 2, stderr: "ktoconfig: error: --timeout: 1 is not in 3..120\n" }, "--timeout: 1 is not in 3..120"],
        [{ out: ["{\"event\":\"found\",\"array\":{}}\nnot json\n"], status: 0 }, /not an event/],
    ];
    for (const [answer, want] of cases) {
        answers = [answer];
        const events = [];
        const done = kto.discover({}, e => events.push(e)).done;
        if (typeof want === "object" && !(want instanceof RegExp)) {
            assert.deepEqual(await done, { exitStatus: want.exitStatus, events: events.length });
            continue;
        }
        await assert.rejects(done, error => (want instanceof RegExp ? want.test(error.message) : error.message === want),
                             JSON.stringify(answer));
    }
});

test("documents: the statuses a command takes, ktoconfig's error otherwise", async () => {
    answers = [{ out: [line({ serviceTag: "DEMO001", valid: false, faults: [{ field: "managementIp", message: "bad" }] })], status: 2 }];
    const check = await kto.configureCheck("DEMO001", {});
    assert.equal(check.valid, false);
    assert.ok(!runs.some(r => r.argv[0] === "ktoconfig" && r.input !== ""), "the check gets no password");

    answers = [{ out: [line({ error: { code: 2, hex: "0x00000002", message: "--settings: unknown key \"x\"" } })], status: 2 }];
    await assert.rejects(kto.configureCheck("DEMO001", {}), { message: "--settings: unknown key \"x\"", exitStatus: 2, hex: "0x00000002" });

    answers = [{ out: [line({ error: { code: 1010, hex: "0x000003F2", message: "No array DEMO009" } })], status: 1 }];
    await assert.rejects(kto.status("DEMO009"), { message: "No array DEMO009", code: 1010 });
});

test("connect: the CHAP secrets are ktoconfig's input lines, this host's then the target's, never its arguments", async () => {
    const cases = [
        { chap: {}, args: [], input: "" },
        { chap: { user: "host1", secret: "s3cret one" }, args: ["--user", "host1"], input: "s3cret one\n" },
        {
            chap: { user: "host1", secret: "s3cret one", targetUser: "tgt1", targetSecret: "tgt s3cret" },
            args: ["--user", "host1", "--target-user", "tgt1", "--target-secret-stdin"],
            input: "s3cret one\ntgt s3cret\n",
        },
    ];
    for (const { chap, args, input } of cases) {
        runs.length = 0;
        answers = [{ out: [line({ event: "done", serviceTag: "DEMO001" })] }];
        const result = await kto.connectRun("DEMO001", () => {}, { timeout: 3, ...chap }).done;
        assert.equal(result.exitStatus, 0);
        const [ktoconfig] = runs;
        assert.deepEqual(ktoconfig.argv, ["ktoconfig", "connect", "--array", "DEMO001", "--timeout", "3", ...args, "--json-lines"]);
        assert.equal(ktoconfig.input, input);
        for (const secret of [chap.secret, chap.targetSecret].filter(Boolean))
            assert.ok(!ktoconfig.argv.join(" ").includes(secret));
    }
});

test("connect: CHAP fields that do not fit together are refused before anything runs", async () => {
    const cases = [
        [{ targetUser: "tgt1", targetSecret: "t" }, "needs this host's CHAP user"],
        [{ user: "host1", secret: "s", targetUser: "tgt1" }, "give both or neither"],
        [{ user: "host1", secret: "s", targetSecret: "t" }, "give both or neither"],
        [{ user: "host1" }, "needs its secret"],
        [{ user: "host1", secret: "s\nt" }, "one line"],
        [{ user: "host1", secret: "s", targetUser: "tgt1", targetSecret: "t\r" }, "one line"],
    ];
    for (const [chap, refusal] of cases) {
        runs.length = 0;
        await assert.rejects(kto.connectRun("DEMO001", () => {}, chap).done,
                             e => e instanceof kto.KtoError && e.message.includes(refusal), JSON.stringify(chap));
        assert.equal(runs.length, 0, "nothing is run");
        assert.match(kto.connectChapProblem(chap), new RegExp(refusal));
    }
});
