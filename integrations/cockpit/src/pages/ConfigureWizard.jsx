// The configure wizard: network, fault domains and ports, names and DNS,
// password, review (ktoconfig's own check, nothing sent), then the
// configuration's progress as ktoconfig reports it.
import React, { useEffect, useRef, useState } from "react";
import {
    Alert, Button, Card, CardBody, CardTitle, EmptyState, EmptyStateBody, FileUpload, Flex, FlexItem, Form, FormGroup,
    FormHelperText, Grid, GridItem, HelperText, HelperTextItem, List, ListItem, Spinner, TextInput, Title, Wizard, WizardFooter,
    WizardStep, useWizardContext,
} from "@patternfly/react-core";
import * as kto from "../ktoconfig.js";
import { _, format, ngettext } from "../i18n.js";
import {
    buildSettings, domainIds, faultsByField, fillForm, getField, passwordFaults, proposeFromSubnet, setField, stepOfField,
} from "../settings.js";
import { ArrayPicture, withFormAddresses } from "./ArrayPicture.jsx";
import { AdminNeeded, ErrorAlert, useNoAdmin } from "./common.jsx";
import { ProgressPanel } from "./Progress.jsx";
import { progressView } from "../progress.js";

const fieldId = path => "kto-field-" + path.replace(/[^A-Za-z0-9]+/g, "-");

// One input of the form; `name` is the settings field it holds, so
// ktoconfig's faults (and the tests) find it by that name.
function Field({ path, label, form, faults, onChange, type = "text", isRequired = false, placeholder, autoComplete }) {
    const messages = faults[path] ?? [];
    const value = type === "password" ? form : (getField(form, path) ?? "");
    return (
        <FormGroup label={label} fieldId={fieldId(path)} isRequired={isRequired}>
            <TextInput id={fieldId(path)} name={path} type={type} value={value} placeholder={placeholder}
                       autoComplete={autoComplete ?? "off"} validated={messages.length ? "error" : "default"}
                       onChange={(_e, v) => onChange(path, v)} />
            {messages.length > 0 &&
                <FormHelperText>
                    <HelperText>
                        {messages.map(m => <HelperTextItem key={m} variant="error" className="kto-field-fault">{m}</HelperTextItem>)}
                    </HelperText>
                </FormHelperText>}
        </FormGroup>
    );
}

function AddressFields({ prefix, form, faults, onChange, required }) {
    return (
        <Grid hasGutter md={4}>
            <GridItem><Field path={prefix + ".ip"} label={_("Address")} form={form} faults={faults} onChange={onChange} isRequired={required} /></GridItem>
            <GridItem><Field path={prefix + ".netmask"} label={_("Netmask")} form={form} faults={faults} onChange={onChange} isRequired={required} /></GridItem>
            <GridItem><Field path={prefix + ".gateway"} label={_("Gateway")} form={form} faults={faults} onChange={onChange} /></GridItem>
        </Grid>
    );
}

// The faults of one step that sit on no input of it (a whole controller,
// a port the array does not have).
function StepFaults({ step, faults, form }) {
    const loose = Object.entries(faults).filter(([field]) => {
        const value = getField(form, field);
        return stepOfField(field) === step && (value === undefined || typeof value === "object");
    });
    if (!loose.length)
        return null;
    return (
        <Alert variant="danger" isInline title={_("Fix these settings")}>
            {loose.map(([field, msgs]) => msgs.map(m => <div key={field + m}><code>{field}</code>: {m}</div>))}
        </Alert>
    );
}

// Fills the form from a settings file (one written for ktoconfig configure),
// read in the browser: the file never leaves it.
function LoadSettings({ form, onForm }) {
    const [error, setError] = useState(null);
    const [name, setName] = useState("");
    const load = (_event, file) => {
        if (!file)
            return;
        setName(file.name);
        file.text().then(text => {
            setError(null);
            onForm(fillForm(form, JSON.parse(text)));
        }).catch(ex => setError(format(_("$0 is no settings file: $1"), file.name, ex.message)));
    };
    return (
        <FormGroup label={_("Take the values from a settings file")} fieldId="kto-load-settings">
            <FileUpload id="kto-load-settings" type="text" value="" filename={name} hideDefaultPreview
                        filenamePlaceholder={_("Drag a settings file here or browse for it")} browseButtonText={_("Browse…")}
                        clearButtonText={_("Clear")} onFileInputChange={load} onClearClick={() => { setName(""); setError(null); }}
                        dropzoneProps={{ accept: { "application/json": [".json"] } }} validated={error ? "error" : "default"} />
            {error && <FormHelperText><HelperText><HelperTextItem variant="error">{error}</HelperTextItem></HelperText></FormHelperText>}
        </FormGroup>
    );
}

function NetworkStep({ form, faults, onChange, onForm }) {
    return (
        <Form>
            <LoadSettings form={form} onForm={onForm} />
            <StepFaults step="network" faults={faults} form={form} />
            <Field path="managementIp" label={_("Management address")} form={form} faults={faults} onChange={onChange} isRequired />
            {form.controllers.map((c, i) => (
                <Card key={c.serial || i} isPlain>
                    <CardTitle>{format(_("Controller $0: Eth0"), c.serial || i + 1)}</CardTitle>
                    <CardBody><AddressFields prefix={`controllers[${i}].eth0`} form={form} faults={faults} onChange={onChange} required /></CardBody>
                </Card>))}
        </Form>
    );
}

function PortsStep({ form, faults, onChange, onForm }) {
    const [subnets, setSubnets] = useState({});
    const [errors, setErrors] = useState({});
    const ids = domainIds(form);
    if (!ids.length)
        return <EmptyState titleText={_("No fault domains")} headingLevel="h3"><EmptyStateBody>{_("The array reported no fault domains: there is nothing to set here.")}</EmptyStateBody></EmptyState>;
    const propose = id => {
        const r = proposeFromSubnet(form, id, subnets[id] ?? "");
        setErrors({ ...errors, [id]: r.error });
        if (r.form)
            onForm(r.form);
    };
    return (
        <Form>
            <StepFaults step="ports" faults={faults} form={form} />
            {ids.map(id => (
                <Card key={id} isPlain className="kto-domain-card" data-domain={id}>
                    <CardTitle>{format(_("Fault domain $0"), id)}</CardTitle>
                    <CardBody>
                        <FormGroup label={_("Propose the addresses from a subnet")} fieldId={`kto-subnet-${id}`}>
                            <Flex>
                                <FlexItem>
                                    <TextInput id={`kto-subnet-${id}`} value={subnets[id] ?? ""} placeholder="203.0.113.0/24"
                                               validated={errors[id] ? "error" : "default"}
                                               onChange={(_e, v) => setSubnets({ ...subnets, [id]: v })} />
                                </FlexItem>
                                <FlexItem><Button id={`kto-propose-${id}`} variant="secondary" onClick={() => propose(id)}>{_("Propose")}</Button></FlexItem>
                            </Flex>
                            {errors[id] && <FormHelperText><HelperText><HelperTextItem variant="error">{errors[id]}</HelperTextItem></HelperText></FormHelperText>}
                        </FormGroup>
                        {form.controllers.map((c, ci) => {
                            const fi = c.faultDomains.findIndex(fd => fd.id === id);
                            if (fi < 0)
                                return null;
                            const base = `controllers[${ci}].faultDomains[${fi}]`;
                            return (
                                <div key={ci} className="kto-domain-controller">
                                    <Title headingLevel="h4">{format(_("$0: the domain"), c.serial || ci + 1)}</Title>
                                    <AddressFields prefix={base} form={form} faults={faults} onChange={onChange} />
                                    {c.faultDomains[fi].ports.map((p, pi) => (
                                        <div key={pi} className="kto-port-fields">
                                            <Title headingLevel="h5">{format(_("Slot $0 port $1"), p.slot, p.port)}</Title>
                                            <AddressFields prefix={`${base}.ports[${pi}]`} form={form} faults={faults} onChange={onChange} />
                                        </div>))}
                                </div>
                            );
                        })}
                    </CardBody>
                </Card>))}
        </Form>
    );
}

function NamesStep({ form, faults, onChange }) {
    const field = (path, label, isRequired) => <Field path={path} label={label} form={form} faults={faults} onChange={onChange} isRequired={isRequired} />;
    return (
        <Form>
            {field("systemName", _("System name"))}
            {field("domainName", _("Domain name"))}
            {field("email", _("Administrator's e-mail"))}
            {field("locale", _("Locale"))}
            {field("dns.primary", _("Primary DNS server"), true)}
            {field("dns.secondary", _("Secondary DNS server"))}
        </Form>
    );
}

// Advances only when `canLeave` says so; `onNext` may do work first.
function StepFooter({ onNext, nextText, isNextDisabled, isBackHidden, isCancelHidden }) {
    const { activeStep, goToNextStep, goToPrevStep, close } = useWizardContext();
    return (
        <WizardFooter activeStep={activeStep} nextButtonText={nextText} isNextDisabled={isNextDisabled}
                      isBackHidden={isBackHidden} isCancelHidden={isCancelHidden}
                      onNext={() => (onNext ? onNext(goToNextStep) : goToNextStep())} onBack={goToPrevStep} onClose={close} />
    );
}

// The key the password will be encrypted to, to compare with the one the
// primary controller's console shows before anything is sent.
function KeyOfPrimary({ discovered }) {
    const primary = (discovered?.controllers ?? []).find(c => c.primary) ?? discovered?.controllers?.[0];
    if (!primary)
        return null;
    return (
        <Alert id="kto-review-key" variant="info" isInline title={_("The password is encrypted to this key")}>
            <p>{format(_("$0 answered with the key $1."), primary.serialNumber, primary.keyFingerprint || _("(none)"))}</p>
            <p>{_("Compare it with the fingerprint the controller's console shows; a key this host knows otherwise is refused.")}</p>
        </Alert>
    );
}

function ReviewStep({ check, checking, error, password, discovered }) {
    const { goToStepById } = useWizardContext();
    if (checking)
        return <Flex><Spinner size="md" /><FlexItem>{_("Checking the settings with ktoconfig (nothing is sent)…")}</FlexItem></Flex>;
    if (error)
        return <ErrorAlert error={error} title={_("The settings could not be checked")} />;
    if (!check)
        return null;
    const passwordProblems = Object.entries(passwordFaults(password.value, password.confirm));
    return (
        <>
            {check.valid && passwordProblems.length === 0 &&
                <Alert id="kto-review-clean" variant="success" isInline title={_("The settings are clean")}>
                    {format(_("ktoconfig checked every rule for $0 and sent nothing. Configure sends them to the array."), check.serviceTag)}
                </Alert>}
            {(!check.valid || passwordProblems.length > 0) &&
                <Alert id="kto-review-faults" variant="danger" isInline title={format(ngettext("Fix this setting first", "Fix these $0 settings first", (check.faults ?? []).length + passwordProblems.length), (check.faults ?? []).length + passwordProblems.length)}>
                    <List>
                        {[...(check.faults ?? []).map(f => [f.field, f.message]), ...passwordProblems].map(([field, message]) => (
                            <ListItem key={field + message} className="kto-review-fault">
                                <Button variant="link" isInline onClick={() => goToStepById(stepOfField(field))}>{field || _("settings")}</Button>: {message}
                            </ListItem>))}
                    </List>
                </Alert>}
            <KeyOfPrimary discovered={discovered} />
            {check.wouldSend &&
                <Card isPlain>
                    <CardTitle>{_("What would be sent")}</CardTitle>
                    <CardBody><pre className="kto-would-send">{JSON.stringify(check.wouldSend, null, 2)}</pre></CardBody>
                </Card>}
        </>
    );
}

export function ConfigurePage({ array, onFinish, onCancel, onStarted, onFollow, timeout }) {
    const noAdmin = useNoAdmin();
    const card = useRef(null);
    const [form, setForm] = useState(null);
    const [password, setPassword] = useState({ value: "", confirm: "" });
    const [shownPasswordFaults, setShownPasswordFaults] = useState({});
    const [check, setCheck] = useState(null);
    const [checking, setChecking] = useState(false);
    const [checkError, setCheckError] = useState(null);
    const [progress, setProgress] = useState(null);
    // The settings the last check was asked about: a check that answers
    // after the form changed again is not taken.
    const asked = useRef(null);

    useEffect(() => {
        setForm(array ? array.form : null);
        setCheck(null);
        setProgress(null);
        setPassword({ value: "", confirm: "" });
    }, [array]);
    // Keyboard users land in the wizard's first field, not the page body.
    useEffect(() => {
        if (array && form)
            card.current?.querySelector("input[name]:not([readonly]):not([type=file])")?.focus();
    }, [array, !!form]);

    if (!array || !form)
        return <EmptyState titleText={_("Choose an array")} headingLevel="h3"><EmptyStateBody>{_("Choose an uninitialised array on the Arrays page and press Configure.")}</EmptyStateBody></EmptyState>;

    const faults = { ...faultsByField(check), ...shownPasswordFaults };
    const changeForm = next => {
        setForm(next);
        setCheck(null);
        asked.current = null;
        setChecking(false);
    };
    const onChange = (path, value) => changeForm(setField(form, path, value));
    const settings = buildSettings(form);
    const settingsText = JSON.stringify(settings);
    const runCheck = () => {
        const text = settingsText;
        asked.current = text;
        setChecking(true);
        setCheckError(null);
        kto.configureCheck(form.array, settings, { timeout })
                .then(doc => { if (asked.current === text) setCheck({ ...doc, settingsText: text }); })
                .catch(ex => { if (asked.current === text) setCheckError(ex); })
                .finally(() => { if (asked.current === text) setChecking(false); });
    };
    const passwordNext = next => {
        const found = passwordFaults(password.value, password.confirm);
        setShownPasswordFaults(Object.fromEntries(Object.entries(found).map(([field, message]) => [field, [message]])));
        if (Object.keys(found).length === 0)
            next();
    };
    const startConfigure = next => {
        const secret = password.value;
        // The page keeps no copy once ktoconfig has it.
        setPassword({ value: "", confirm: "" });
        setProgress({ events: [], result: null, error: null });
        next();
        onStarted?.(form.array);
        const run = kto.configure(form.array, settings, secret, event =>
            setProgress(p => p && ({ ...p, events: [...p.events, event], result: event.event === "done" ? "done" : event.event === "failed" ? "failed" : p.result })),
                                   { timeout });
        run.done.catch(ex => setProgress(p => p && { ...p, error: ex }));
    };
    const stepStatus = step => (Object.keys(faults).some(f => stepOfField(f) === step && faults[f].length) ? "error" : "default");
    // Only the settings the check found clean are sent.
    const canConfigure = !noAdmin && check?.valid === true && check.settingsText === settingsText && !checking &&
        Object.keys(passwordFaults(password.value, password.confirm)).length === 0;
    const started = progress !== null;
    // Once the settings are sent, the steps that made them are for reading.
    const done = children => <fieldset className="kto-step-fields" disabled={started}>{children}</fieldset>;

    return (
        <div ref={card}><Card id="kto-wizard-card">
            <CardTitle>
                <Flex>
                    <FlexItem>{format(_("Configure $0"), form.array)}</FlexItem>
                    <FlexItem><AdminNeeded /></FlexItem>
                </Flex>
            </CardTitle>
            <CardBody>
                <ArrayPicture array={withFormAddresses(array.discovered, form)} />
                <Wizard id="kto-wizard" height={640} onClose={onCancel} isVisitRequired
                        onStepChange={(_e, step) => { if (step.id === "review" && !check && !checking) runCheck(); }}>
                    <WizardStep name={_("Network")} id="network" status={stepStatus("network")} footer={started ? { isCancelHidden: true } : undefined}>
                        {done(<NetworkStep form={form} faults={faults} onChange={onChange} onForm={changeForm} />)}
                    </WizardStep>
                    <WizardStep name={_("Fault domains and ports")} id="ports" status={stepStatus("ports")}>
                        {done(<PortsStep form={form} faults={faults} onChange={onChange} onForm={changeForm} />)}
                    </WizardStep>
                    <WizardStep name={_("Names and DNS")} id="names" status={stepStatus("names")}>
                        {done(<NamesStep form={form} faults={faults} onChange={onChange} />)}
                    </WizardStep>
                    <WizardStep name={_("Password")} id="password" status={stepStatus("password")}
                                footer={<StepFooter onNext={passwordNext} />} isDisabled={started}>
                        <Form>
                            <Alert variant="info" isInline isPlain title={_("The password goes to ktoconfig's standard input only; the page keeps no copy after configuring and stores it nowhere.")} />
                            <Field path="password" label={_("Administrator password")} type="password" form={password.value} faults={faults}
                                   autoComplete="new-password" isRequired
                                   onChange={(_p, v) => { setPassword({ ...password, value: v }); setShownPasswordFaults({}); }} />
                            <Field path="passwordConfirm" label={_("Confirm the password")} type="password" form={password.confirm} faults={faults}
                                   autoComplete="new-password" isRequired
                                   onChange={(_p, v) => { setPassword({ ...password, confirm: v }); setShownPasswordFaults({}); }} />
                        </Form>
                    </WizardStep>
                    <WizardStep name={_("Review")} id="review" isDisabled={started}
                                footer={<StepFooter nextText={_("Configure")} isNextDisabled={!canConfigure} onNext={startConfigure} />}>
                        <ReviewStep check={check} checking={checking} error={checkError} password={password}
                                    discovered={array.discovered} />
                        {noAdmin && <Alert variant="warning" isInline id="kto-configure-needs-admin" title={_("Configuring needs administrative access")}><AdminNeeded /></Alert>}
                        {!checking && <Button id="kto-recheck" variant="link" onClick={runCheck}>{_("Check again")}</Button>}
                    </WizardStep>
                    <WizardStep name={_("Progress")} id="progress"
                                footer={<StepFooter nextText={_("Close")} isBackHidden isCancelHidden isNextDisabled={!progress || progressView(progress.events, progress.error).phase === "running"} onNext={onFinish} />}>
                        {progress && <ProgressPanel events={progress.events} error={progress.error} onFinish={onFinish}
                                                    onFollow={() => onFollow?.(form.array)} />}
                    </WizardStep>
                </Wizard>
            </CardBody>
        </Card></div>
    );
}
