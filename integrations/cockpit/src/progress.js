// The events of a followed configuration (configure --watch or status
// --watch as JSON lines) as what the progress view shows. A lost contact is
// not a failure: the controller may well go on configuring, so it gets its
// own state and the way to follow again.
import { _, format } from "./i18n.js";
import { rawStatus } from "./status.js";

// done, failed (the controller says so), lost (no answer, or the wait ran
// out), never (nothing to follow), refused (configure's settings were not
// taken), error (following went wrong), running.
export function progressView(events, error, { following = false } = {}) {
    const steps = [...events].reverse().find(e => e.event === "step");
    const ended = [...events].reverse().find(e => e.event === "done" || e.event === "failed");
    const sent = events.some(e => e.event === "sent");
    const array = events.find(e => e.serviceTag)?.serviceTag ?? "";
    const count = ended?.stepCount ?? steps?.stepCount ?? 0;
    const current = ended?.step ?? steps?.step ?? 0;
    const base = { array, sent, step: current, steps: count, detail: steps?.steps ?? [], raw: steps ? rawStatus(steps) : "" };

    // A watch of an array no settings ever reached ends as an answer, not a failure.
    if (ended?.event === "done" && ended.stateName === "not configured")
        return { ...base, phase: "never", title: format(_("$0 is not being configured: no settings have reached it"), array) };
    if (ended?.event === "done")
        return { ...base, phase: "done", title: format(_("$0 is configured"), array) };
    if (ended?.event === "failed") {
        const reason = ended.reason ?? (ended.stateName === "failed" ? "failed" : ended.error ? "error" : "no answer");
        if (reason === "error" && !sent && !steps && !following)
            return { ...base, phase: "refused", title: format(_("Configuration failed: $0"), ended.error?.message ?? ended.message) };
        const words = ended.controllerText || steps?.controllerText || "";
        if (reason === "failed")
            return {
                ...base, phase: "failed",
                title: current ? format(_("Configuration failed at step $0: $1"), current, words || _("the controller gave no reason"))
                    : format(_("Configuration failed: $0"), words || _("the controller gave no reason")),
                message: format(_("The controller's answer: $0"), rawStatus({ ...steps, state: ended.state ?? steps?.state })),
            };
        if (reason === "no answer" || reason === "timed out") {
            const where = count ? format(_("at step $0 of $1"), current, count) : _("after it took the settings");
            const title = reason === "no answer"
                ? format(_("Lost contact with the controller $0; the array may still be configuring — check its power and cabling, then follow it again"), where)
                : format(_("The array was still configuring $0 when the page stopped waiting; follow it again"), where);
            return { ...base, phase: "lost", title, message: ended.message };
        }
        if (reason === "never configured")
            return { ...base, phase: "never", title: format(_("$0 is not being configured: no settings have reached it"), array) };
        return { ...base, phase: "error", title: format(_("Following the configuration failed: $0"), ended.error?.message ?? ended.message) };
    }
    if (error) {
        const refused = !sent && !steps && !following;
        return {
            ...base, phase: refused ? "refused" : "error",
            title: refused ? format(_("Configuration failed: $0"), error.message)
                : format(_("Following the configuration failed: $0"), error.message),
        };
    }
    return { ...base, phase: "running", title: sent || steps ? _("Configuring…") : _("Sending the settings…") };
}

// Each step's line: its place, its state in words, the controller's
// numbers beside.
export function stepLines(view) {
    const finished = view.phase === "done";
    return [...Array(view.steps).keys()].map(i => {
        const n = i + 1;
        let state;
        if (finished || n < view.step)
            state = "done";
        else if (n === view.step)
            state = view.phase === "failed" ? "failed" : view.phase === "lost" ? "unknown" : "running";
        else
            state = "waiting";
        const word = { done: _("done"), failed: _("failed"), running: _("in progress"), waiting: _("waiting"), unknown: _("last seen in progress") }[state];
        const detail = view.detail[i];
        return {
            n, state,
            text: format(_("Step $0 of $1: $2"), n, view.steps, word) +
                (detail ? " " + format(_("(step $0, status $1)"), detail.id, detail.status) : ""),
        };
    });
}

// How far the bar has come, 0 to 100.
export function progressValue(view) {
    if (view.phase === "done")
        return 100;
    return view.steps ? (100 * Math.max(0, view.step - 1)) / view.steps : 0;
}
