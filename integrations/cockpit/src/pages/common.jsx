// Pieces every page uses.
import React, { useState } from "react";
import { Alert, Label, FormSelect, FormSelectOption } from "@patternfly/react-core";
import { _ } from "../i18n.js";

// Said beside every button that runs ktoconfig as root.
export function AdminNote() {
    return <Label color="orange" className="kto-admin-note" isCompact>{_("Needs administrative access")}</Label>;
}

export function ErrorAlert({ error, title }) {
    if (!error)
        return null;
    const detail = [error.hex && `${error.hex}`, error.exitStatus !== null && error.exitStatus !== undefined && `exit ${error.exitStatus}`]
            .filter(Boolean).join(", ");
    return (
        <Alert variant="danger" isInline title={title ?? _("ktoconfig failed")} className="kto-error">
            {error.message}{detail ? ` (${detail})` : ""}
        </Alert>
    );
}

export function ArraySelect({ arrays, value, onChange, id }) {
    return (
        <FormSelect id={id} value={value ?? ""} onChange={(_e, v) => onChange(v)} aria-label={_("Array")}>
            <FormSelectOption value="" label={_("Choose an array")} isPlaceholder />
            {arrays.map(a => <FormSelectOption key={a.serviceTag} value={a.serviceTag} label={a.serviceTag} />)}
        </FormSelect>
    );
}

export function stateLabel(state) {
    const color = state === "initialized" ? "green" : state === "partly initialized" ? "orange" : "blue";
    const text = { initialized: _("initialized"), "partly initialized": _("partly initialized"), uninitialized: _("uninitialized") }[state] ?? state;
    return <Label color={color} isCompact className="kto-state">{text}</Label>;
}

// The model number of an array: its own, else its first controller's.
export function arrayModel(array) {
    return array.model ?? array.controllers?.[0]?.model ?? "";
}

// One ktoconfig operation of a view at a time: busy while it runs, its
// error kept for an ErrorAlert. work(promise, then) runs `then` with the
// result.
export function useOperation() {
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState(null);
    const work = (promise, then) => {
        setBusy(true);
        setError(null);
        return Promise.resolve(promise).then(then).catch(setError).finally(() => setBusy(false));
    };
    return { busy, error, work };
}
