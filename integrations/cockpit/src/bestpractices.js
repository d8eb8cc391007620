// bp check / bp apply documents, whichever shape this ktoconfig prints, as
// one list of entries { number, caption, current, recommended, acceptable,
// severity, verdict, reason } with verdict "compliant", "needs change" or "not measured".

export function checkEntries(document) {
    const list = Array.isArray(document) ? document : (document?.entries ?? []);
    return list.map(e => {
        const measured = e.measured ?? (e.error === undefined);
        const compliant = e.compliant ?? (e.needsChange === undefined ? undefined : !e.needsChange);
        return {
            number: e.number ?? e.index,
            caption: e.caption ?? "",
            current: e.current ?? e.currentValue ?? "",
            recommended: e.recommended ?? e.acceptableValue ?? "",
            acceptable: e.acceptableValue ?? "",
            severity: e.severity ?? "",
            verdict: !measured ? "not measured" : compliant ? "compliant" : "needs change",
            reason: e.reason ?? e.error ?? "",
        };
    });
}

// What apply did or would do, per entry: { number, caption, change }.
export function applyEntries(document) {
    const list = Array.isArray(document) ? document : (document?.entries ?? []);
    return list.map(e => ({
        number: e.number ?? e.index,
        caption: e.caption ?? "",
        change: e.change ?? e.result ?? (e.before !== undefined ? `${e.before} → ${e.after}` : "") ?? "",
        changed: e.changed,
    }));
}
