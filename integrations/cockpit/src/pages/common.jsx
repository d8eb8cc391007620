// Pieces every page uses.
/* global cockpit */
import React, { createContext, useContext, useState } from "react";
import {
    Alert, Button, EmptyState, EmptyStateActions, EmptyStateBody, EmptyStateFooter, Flex, FlexItem, Form, FormGroup,
    FormSelect, FormSelectOption, Label, Modal, ModalBody, ModalFooter, ModalHeader, TextInput,
} from "@patternfly/react-core";
import { _, format } from "../i18n.js";
import { explain } from "../access.js";

// Whether the session has administrative access (null while unknown).
export const AdminContext = createContext(null);

// Asks the bridge for administrative access, as the shell's own switch does:
// the superuser bridge starts, and asks for a password if it needs one.
function SuperuserDialog({ onClose }) {
    const [prompt, setPrompt] = useState(null);
    const [value, setValue] = useState("");
    const [error, setError] = useState(null);
    const [busy, setBusy] = useState(false);
    const [proxy] = useState(() => cockpit.dbus(null, { bus: "internal" }).proxy("cockpit.Superuser", "/superuser"));
    const start = () => {
        setBusy(true);
        setError(null);
        const onPrompt = (_event, message, text, _default, echo) => {
            setBusy(false);
            setPrompt({ message, text, echo });
        };
        proxy.addEventListener("Prompt", onPrompt);
        proxy.wait()
                .then(() => proxy.Start((proxy.Bridges ?? [])[0] ?? "sudo"))
                .then(() => onClose(true))
                .catch(ex => { setBusy(false); setPrompt(null); setError(ex.message || String(ex)); })
                .finally(() => proxy.removeEventListener("Prompt", onPrompt));
    };
    const answer = () => {
        setBusy(true);
        const text = value;
        setValue("");
        proxy.Answer(text).catch(ex => setError(ex.message || String(ex)));
    };
    const cancel = () => {
        if (busy || prompt)
            proxy.Stop().catch(() => {});
        onClose(false);
    };
    return (
        <Modal id="kto-superuser-dialog" isOpen variant="small" onClose={cancel} aria-labelledby="kto-superuser-title">
            <ModalHeader title={_("Turn on administrative access")} labelId="kto-superuser-title" />
            <ModalBody>
                {error && <Alert variant="danger" isInline title={format(_("Administrative access could not be turned on: $0"), error)} />}
                {!prompt && !error && _("Configuring, blinking, connecting and the best practices run as the system administrator.")}
                {prompt &&
                    <Form onSubmit={e => { e.preventDefault(); answer(); }}>
                        {prompt.message && <p>{prompt.message}</p>}
                        <FormGroup label={prompt.text || _("Password")} fieldId="kto-superuser-answer">
                            <TextInput id="kto-superuser-answer" type={prompt.echo ? "text" : "password"} value={value}
                                       autoComplete="current-password" onChange={(_e, v) => setValue(v)} />
                        </FormGroup>
                    </Form>}
            </ModalBody>
            <ModalFooter>
                {prompt
                    ? <Button onClick={answer} isLoading={busy} isDisabled={busy}>{_("Authenticate")}</Button>
                    : <Button id="kto-superuser-start" onClick={start} isLoading={busy} isDisabled={busy}>{_("Turn on")}</Button>}
                <Button variant="link" onClick={cancel}>{_("Cancel")}</Button>
            </ModalFooter>
        </Modal>
    );
}

export function TurnOnAdmin() {
    const [open, setOpen] = useState(false);
    return (
        <>
            <Button variant="link" isInline className="kto-turn-on-admin" onClick={() => setOpen(true)}>{_("Turn on administrative access")}</Button>
            {open && <SuperuserDialog onClose={() => setOpen(false)} />}
        </>
    );
}

// Beside an action that needs administrative access, only while the
// session lacks it: why the action is disabled, and the way to turn it on.
export function AdminNeeded() {
    const admin = useContext(AdminContext);
    if (admin !== false)
        return null;
    return (
        <Flex className="kto-admin-needed" spaceItems={{ default: "spaceItemsSm" }} alignItems={{ default: "alignItemsCenter" }}>
            <FlexItem><Label color="orange" isCompact>{_("Needs administrative access")}</Label></FlexItem>
            <FlexItem><TurnOnAdmin /></FlexItem>
        </Flex>
    );
}

// Whether actions that run as root are to be offered disabled.
export function useNoAdmin() {
    return useContext(AdminContext) === false;
}

export function ErrorAlert({ error, title }) {
    const admin = useContext(AdminContext);
    if (!error)
        return null;
    const known = explain(error);
    if (known)
        return (
            <Alert variant="danger" isInline title={known.title} className="kto-error kto-problem">
                <p>{known.reason}</p>
                <p className="kto-remedy">{known.remedy}{known.admin && admin === false ? <> <TurnOnAdmin /></> : null}</p>
                {known.detail && <p className="kto-raw">{format(_("ktoconfig said: $0"), known.detail)}</p>}
            </Alert>
        );
    const detail = [error.hex && `${error.hex}`, error.exitStatus !== null && error.exitStatus !== undefined && format(_("exit $0"), error.exitStatus)]
            .filter(Boolean).join(", ");
    return (
        <Alert variant="danger" isInline title={title ?? _("ktoconfig failed")} className="kto-error">
            {error.message}{detail ? <span className="kto-raw">{` (${detail})`}</span> : ""}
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

// No arrays to choose from: say so, and offer the way to find them.
export function NoArrays({ onDiscover }) {
    return (
        <EmptyState className="kto-no-arrays" titleText={_("No arrays discovered yet")} headingLevel="h3">
            <EmptyStateBody>{_("Discover the arrays on this host's Ethernet segments first.")}</EmptyStateBody>
            <EmptyStateFooter>
                <EmptyStateActions><Button onClick={onDiscover}>{_("Discover")}</Button></EmptyStateActions>
            </EmptyStateFooter>
        </EmptyState>
    );
}

export function stateLabel(state, text) {
    const color = state === "initialized" ? "green" : state === "partly initialized" ? "orange" : state === "configuring" ? "purple" : state === "failed" ? "red" : "blue";
    const words = text ?? { initialized: _("initialized"), "partly initialized": _("partly initialized"), uninitialized: _("uninitialized") }[state] ?? state;
    return <Label color={color} isCompact className="kto-state">{words}</Label>;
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
    return { busy, error, work, setError };
}
