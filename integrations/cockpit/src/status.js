// A configuration's status in words, with the controller's own numbers
// beside them: ktoconfig names the state (`stateName`) and the step being
// worked on; what the numbers mean belongs to the controller.
import { _, format } from "./i18n.js";

const STATE_WORDS = {
    done: () => _("done"),
    failed: () => _("failed"),
    "not configured": () => _("not configured"),
    configuring: () => _("configuring"),
};

export function stateWord(name) {
    return STATE_WORDS[name]?.() ?? String(name ?? "");
}

// The raw answer: "state 1, status code 0, steps 1:2 2:1".
export function rawStatus(status) {
    const list = Array.isArray(status?.steps) ? status.steps : [];
    const steps = list.map(st => `${st.id}:${st.status}`).join(" ");
    return format(_("state $0, status code $1, steps $2"), status?.state, status?.statusCode, steps || _("none"));
}

// "configuring, step 2 of 5", "done", "failed at step 3", "not configured".
export function progressWords(status) {
    const name = status?.stateName;
    const step = status?.step ?? 0;
    const steps = status?.stepCount ?? (Array.isArray(status?.steps) ? status.steps.length : 0);
    if (name === "configuring" && steps > 0)
        return format(_("configuring, step $0 of $1"), step, steps);
    if (name === "failed" && step > 0)
        return format(_("failed at step $0"), step);
    return stateWord(name);
}

// Words first, the controller's numbers in brackets, its own words after.
export function statusSentence(status) {
    const text = `${progressWords(status)} (${rawStatus(status)})`;
    return status?.controllerText ? `${text} — ${status.controllerText}` : text;
}

// A configuration under way: the controller has begun and not ended.
export function underWay(status) {
    return status?.stateName === "configuring";
}

// The state the arrays table shows: a configuration under way or failed
// first (from the status read after discovery), else what discovery found.
export function tableState(array, status) {
    if (underWay(status) || status?.stateName === "failed")
        return { key: status.stateName, text: progressWords(status) };
    return { key: array?.stateName, text: null };
}
