// The page's one door to ktoconfig: every view calls these functions, none
// builds a command line of its own. ktoconfig runs through cockpit.spawn
// with an argument list (never a shell), its --json document or its
// --json-lines events come back parsed, and exit statuses become KtoErrors
// with ktoconfig's own message. A password goes to ktoconfig's standard
// input only: never into its arguments, the page's address or any storage.
/* global cockpit */
import { JsonLines } from "./jsonlines.js";
import { EXIT, KtoError, outcome } from "./errors.js";
import { _, format } from "./i18n.js";

export { EXIT, KtoError };

const PROGRAM = "ktoconfig";

// Root operations (frames that change a controller, the host's settings)
// require the superuser; reading works with or without it, as far as
// ktoconfig itself allows (CAP_NET_RAW on its file is enough to discover).
const ADMIN = "require";
const READ = "try";

function spawn(args, superuser) {
    return cockpit.spawn([PROGRAM, ...args], { superuser, err: "message" });
}

// Runs ktoconfig, sends `input` to its standard input (then closes it), and
// calls onChunk with its output as it comes. Resolves with the outcome's
// parts; never rejects.
function execute(args, { superuser, input, onChunk }) {
    const proc = spawn(args, superuser);
    let stdout = "";
    proc.stream(chunk => {
        stdout += chunk;
        if (onChunk)
            onChunk(chunk);
    });
    proc.input(input ?? "", false);
    const finished = new Promise(resolve => {
        proc.then(() => resolve({ exitStatus: 0, stdout, stderr: "" }))
                .catch(ex => resolve({
                    exitStatus: ex.exit_status ?? null,
                    stdout,
                    stderr: ex.message ?? "",
                    problem: ex.problem ?? (ex.exit_signal ? "killed by signal " + ex.exit_signal : null),
                }));
    });
    return { proc, finished };
}

async function runJson(args, { admin = false, input, accept } = {}) {
    const { finished } = execute([...args, "--json"], { superuser: admin ? ADMIN : READ, input });
    const result = outcome({ ...(await finished), accept });
    if (result.error)
        throw result.error;
    return result;
}

// Runs a --json-lines command: onEvent gets each event as it comes.
// Returns { cancel, done }: done resolves with { exitStatus, events } when
// the exit status is one of `accept`, else rejects with a KtoError carrying
// the "failed" event's message, or ktoconfig's error line.
function runLines(args, onEvent, { admin = false, input, accept = [EXIT.OK] } = {}) {
    const parser = new JsonLines();
    let unreadable = null;
    let failed = null;
    let events = 0;
    const deliver = list => {
        for (const event of list) {
            if (event.event === "unreadable") {
                unreadable ??= event;
                continue;
            }
            events += 1;
            if (event.event === "failed")
                failed = event;
            onEvent(event);
        }
    };
    const { proc, finished } = execute([...args, "--json-lines"], {
        superuser: admin ? ADMIN : READ,
        input,
        onChunk: chunk => deliver(parser.push(chunk)),
    });
    const done = finished.then(result => {
        deliver(parser.end());
        if (unreadable)
            throw new KtoError(format(_("ktoconfig printed a line that is not an event: $0"), unreadable.message));
        const document = failed ? { error: failed.error ?? { message: failed.message } } : {};
        const checked = outcome({ ...result, stdout: JSON.stringify(document), accept });
        if (checked.error)
            throw checked.error;
        return { exitStatus: result.exitStatus, events };
    });
    return { cancel: () => proc.close("terminated"), done };
}

// Arrays on this host's segments, as events: waiting, found, done, failed.
export function discover({ timeout } = {}, onEvent) {
    const args = waitFor(["discover"], timeout);
    return runLines(args, onEvent, { accept: [EXIT.OK, EXIT.FAILED] });
}

// Every command that finds the array first waits this long for answers.
const waitFor = (args, timeout) => (timeout ? [...args, "--timeout", String(timeout)] : args);

// A failed configuration is a status like any other (ktoconfig's exit
// status 1 says the rule found it failed): it was read.
export function status(array, { timeout } = {}) {
    return runJson(waitFor(["status", "--array", array], timeout), { accept: [EXIT.OK, EXIT.FAILED] }).then(r => r.document);
}

// Follows a configuration under way (begun by this page before a reload,
// or by anyone else): step events, then done or failed, as configure's.
export function follow(array, onEvent, { timeout } = {}) {
    return runLines(waitFor(["status", "--array", array, "--watch"], timeout), onEvent, { accept: [EXIT.OK, EXIT.FAILED] });
}

export function blink(array, { controller, code, timeout } = {}) {
    const args = waitFor(["blink", "--array", array], timeout);
    if (controller)
        args.push("--controller", controller);
    if (code !== undefined)
        args.push("--code", String(code));
    return runJson(args, { admin: true, accept: [EXIT.OK, EXIT.FAILED] });
}

export function disks(array, { timeout } = {}) {
    return runJson(waitFor(["disks", "--array", array], timeout), { accept: [EXIT.OK, EXIT.FAILED] });
}

export function host() {
    return runJson(["host"], { accept: [EXIT.OK, EXIT.FAILED] }).then(r => r.document);
}

// The settings document lives in a private folder (mktemp -d, mode 0700)
// for as long as ktoconfig needs it. It never holds the password.
async function withSettingsFile(settings, superuser, fn) {
    const dir = (await cockpit.spawn(["mktemp", "-d", "--tmpdir", "ktoconfig4-cockpit.XXXXXXXX"],
                                     { superuser, err: "message" })).trim();
    const path = dir + "/settings.json";
    try {
        await cockpit.file(path, { superuser }).replace(JSON.stringify(settings, null, 2) + "\n");
        return await fn(path);
    } finally {
        cockpit.spawn(["rm", "-rf", "--", dir], { superuser, err: "message" })
                .catch(ex => console.warn("could not remove " + dir + ": " + ex.message));
    }
}

// Every rule configure would apply, nothing sent: { valid, faults, wouldSend }.
export function configureCheck(array, settings, { timeout } = {}) {
    return withSettingsFile(settings, READ, path =>
        runJson(waitFor(["configure", "--check", "--array", array, "--settings", path], timeout),
                { accept: [EXIT.OK, EXIT.FAILED, EXIT.USAGE] }).then(r => r.document));
}

// Sends the settings and follows the configuration; onEvent gets sent,
// step, done and failed. The password is the first line of ktoconfig's
// standard input.
export function configure(array, settings, password, onEvent, { timeout } = {}) {
    let cancel = () => {};
    const done = withSettingsFile(settings, ADMIN, path => {
        const run = runLines(waitFor(["configure", "--array", array, "--settings", path, "--watch"], timeout), onEvent,
                             { admin: true, input: password + "\n" });
        cancel = run.cancel;
        return run.done;
    });
    return { cancel: () => cancel(), done };
}

const withDocument = (args, document) => (document ? [...args, "--document", document] : args);

export function bpCheck({ document } = {}) {
    return runJson(withDocument(["bp", "check"], document), { admin: true, accept: [EXIT.OK, EXIT.FAILED, EXIT.NOT_MEASURED] });
}

export function bpApply(numbers, { dryRun, document }) {
    const args = withDocument(["bp", "apply"], document);
    if (dryRun)
        args.push("--dry-run");
    if (numbers?.length)
        args.push("--only", ...numbers.map(String));
    return runJson(args, { admin: true, accept: [EXIT.OK, EXIT.FAILED] });
}

// Whether this ktoconfig has a command (connect comes with later versions):
// its help then names it in its usage line; an unknown one gets the
// program's own help.
export async function hasCommand(name) {
    const { finished } = execute([name, "--help"], { superuser: READ });
    const { exitStatus, stdout } = await finished;
    return exitStatus === 0 && stdout.includes(`Usage: ktoconfig ${name} `);
}

// What connect would do (portals, targets, logins, multipath), changing nothing.
export function connectPlan(array, { timeout, user } = {}) {
    const args = waitFor(["connect", "--array", array, "--dry-run"], timeout);
    if (user)
        args.push("--user", user);
    return runJson(args, { admin: true }).then(r => r.document);
}

// What is wrong with the CHAP fields of connect, or null: a target account
// needs this host's own, comes with its secret, and a secret is one line.
export function connectChapProblem({ user, secret, targetUser, targetSecret } = {}) {
    if (targetUser && !user)
        return _("The target's CHAP user needs this host's CHAP user: the target answers this host's login.");
    if (!targetUser !== !targetSecret)
        return _("The target's CHAP user and secret go together: give both or neither.");
    if (user && !secret)
        return _("The CHAP user needs its secret.");
    if ([secret, targetSecret].some(s => s && /[\r\n]/.test(s)))
        return _("A CHAP secret is one line: it cannot hold a line break.");
    return null;
}

// Connects: events plan, step..., done. The CHAP secrets go to standard
// input, as the password does: this host's on the first line, the target's
// (mutual CHAP) on the second.
export function connectRun(array, onEvent, { timeout, user, secret, targetUser, targetSecret } = {}) {
    const problem = connectChapProblem({ user, secret, targetUser, targetSecret });
    if (problem) {
        const done = Promise.reject(new KtoError(problem));
        return { cancel: () => {}, done };
    }
    const args = waitFor(["connect", "--array", array], timeout);
    const lines = [];
    if (user) {
        args.push("--user", user);
        lines.push(secret);
    }
    if (targetUser) {
        args.push("--target-user", targetUser, "--target-secret-stdin");
        lines.push(targetSecret);
    }
    const input = lines.map(l => l + "\n").join("");
    return runLines(args, onEvent, { admin: true, input, accept: [EXIT.OK, EXIT.FAILED] });
}
