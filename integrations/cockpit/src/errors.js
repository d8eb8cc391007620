import { _, format } from "./i18n.js";

// How a finished ktoconfig run becomes a result or an error: kept apart from
// cockpit.spawn so it can be checked on its own.

export class KtoError extends Error {
    constructor(message, details = {}) {
        super(message);
        this.name = "KtoError";
        this.exitStatus = details.exitStatus ?? null;
        this.code = details.code ?? null;
        this.hex = details.hex ?? null;
        this.problem = details.problem ?? null;
        this.document = details.document ?? null;
    }
}

export const EXIT = { OK: 0, FAILED: 1, USAGE: 2, NOT_MEASURED: 3, INTERRUPTED: 130, TERMINATED: 143 };

const EXIT_TEXT = {
    1: "The operation failed.",
    2: "ktoconfig refused the request (bad usage or input).",
    130: "ktoconfig was interrupted.",
};

// ktoconfig's one error line on stderr, without its prefix; else all that
// stderr said (a usage error from the option parser has no prefix).
export function stderrMessage(stderr) {
    const lines = String(stderr ?? "").split("\n").map(l => l.trim()).filter(Boolean);
    const error = lines.findLast(l => l.startsWith("ktoconfig: error:"));
    if (error)
        return error.slice("ktoconfig: error:".length).trim();
    return lines.join(" ").slice(0, 1000);
}

export function parseDocument(stdout) {
    const text = String(stdout ?? "").trim();
    if (text === "")
        return undefined;
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

// The outcome of a run: { document } when its exit status is one the caller
// takes (0, and whatever else it names: discover's 1 "none found", the
// check's 1 "faults found"), else a KtoError with ktoconfig's own message:
// the JSON error document's, else its error line on stderr.
export function outcome({ exitStatus, stdout, stderr, problem, accept = [EXIT.OK] }) {
    const document = parseDocument(stdout);
    if (problem === "not-found")
        return { error: new KtoError(_("ktoconfig is not installed on this host."), { problem }) };
    if (problem === "access-denied" || problem === "not-authorized" || problem === "authentication-failed")
        return { error: new KtoError(_("This needs administrative access. Turn it on with the web console's \"Administrative access\" switch."), { problem }) };
    if (problem && exitStatus === null)
        return { error: new KtoError(format(_("ktoconfig could not be run: $0"), problem), { problem }) };
    // ktoconfig's failure document ({"error": {...}}) is a failure whatever
    // the exit status (a status document's "error" is a text, and not one).
    const failure = document?.error !== null && typeof document?.error === "object";
    if (accept.includes(exitStatus) && !failure) {
        if (document !== undefined)
            return { document, exitStatus };
        // A failure without a document says why on stderr.
        if (exitStatus === EXIT.OK || !stderrMessage(stderr))
            return { error: new KtoError(_("ktoconfig printed no JSON document."), { exitStatus }) };
    }
    const err = document?.error;
    const message = (typeof err === "object" && err?.message) || (typeof err === "string" && err) ||
        stderrMessage(stderr) || (EXIT_TEXT[exitStatus] && _(EXIT_TEXT[exitStatus])) ||
        format(_("ktoconfig ended with status $0."), exitStatus);
    return {
        error: new KtoError(message, {
            exitStatus,
            code: typeof err === "object" ? err.code : null,
            hex: typeof err === "object" ? err.hex : null,
            document: document ?? null,
        }),
    };
}
