// This host as ktoconfig reports it (it changes nothing), and connecting it
// to an array where this ktoconfig has the connect command.
import React, { useEffect, useState } from "react";
import {
    Button, Card, CardBody, CardTitle, DescriptionList, DescriptionListDescription, DescriptionListGroup, DescriptionListTerm,
    Content, Flex, FlexItem, Form, FormGroup, Label, List, ListItem, Spinner, TextInput, Title,
} from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { planSummary } from "../texts.js";
import { AdminNeeded, ArraySelect, ErrorAlert, useNoAdmin, useOperation } from "./common.jsx";

function Answer({ part }) {
    if (!part)
        return "—";
    if (part.error)
        return <span className="kto-part-error">{part.error.message}</span>;
    return (
        <>
            <Label color={part.answer ? "green" : "grey"} isCompact>{part.answer ? _("yes") : _("no")}</Label>
            {part.detail ? ` ${part.detail}` : ""}
        </>
    );
}

function PartTable({ title, part, rows, columns, id }) {
    const list = part?.[rows] ?? [];
    return (
        <Card isPlain id={id}>
            <CardTitle>{title}</CardTitle>
            <CardBody>
                {part?.error && <ErrorAlert error={part.error} title={_("Could not be read")} />}
                {!part?.error && list.length === 0 && _("None.")}
                {list.length > 0 &&
                    <Table aria-label={title} variant="compact">
                        <Thead><Tr>{columns.map(([label]) => <Th key={label} modifier="wrap">{label}</Th>)}</Tr></Thead>
                        <Tbody>
                            {list.map((row, i) => <Tr key={i}>{columns.map(([label, get]) => <Td key={label} dataLabel={label}>{get(row)}</Td>)}</Tr>)}
                        </Tbody>
                    </Table>}
            </CardBody>
        </Card>
    );
}

function Connect({ arrays, selected, onSelect, timeout }) {
    const noAdmin = useNoAdmin();
    const [plan, setPlan] = useState(null);
    const [steps, setSteps] = useState(null);
    const [user, setUser] = useState("");
    const [secret, setSecret] = useState("");
    const [targetUser, setTargetUser] = useState("");
    const [targetSecret, setTargetSecret] = useState("");
    const chap = { user: user.trim(), secret, targetUser: targetUser.trim(), targetSecret };
    const chapProblem = kto.connectChapProblem(chap);
    const { busy, error, work } = useOperation();
    const showPlan = () => {
        setSteps(null);
        work(kto.connectPlan(selected, { timeout, user: user.trim() }), setPlan);
    };
    const run = () => {
        setSteps([]);
        setSecret("");
        setTargetSecret("");
        work(kto.connectRun(selected, e => setSteps(s => [...s, e]), { timeout, ...chap }).done);
    };
    return (
        <Card id="kto-connect">
            <CardTitle>{_("Connect to this array")}</CardTitle>
            <CardBody>
                <Form isHorizontal>
                    <FormGroup label={_("Array")} fieldId="kto-connect-array">
                        <ArraySelect id="kto-connect-array" arrays={arrays} value={selected} onChange={v => { onSelect(v); setPlan(null); }} />
                    </FormGroup>
                    <FormGroup label={_("CHAP user (optional)")} fieldId="kto-connect-user">
                        <TextInput id="kto-connect-user" value={user} onChange={(_e, v) => { setUser(v); setPlan(null); }} autoComplete="off" />
                    </FormGroup>
                    {user.trim() &&
                        <FormGroup label={_("CHAP secret")} fieldId="kto-connect-secret">
                            <TextInput id="kto-connect-secret" type="password" value={secret} onChange={(_e, v) => setSecret(v)} autoComplete="new-password" />
                        </FormGroup>}
                    {(user.trim() || targetUser) &&
                        <FormGroup label={_("Target's CHAP user (mutual CHAP, optional)")} fieldId="kto-connect-target-user">
                            <TextInput id="kto-connect-target-user" value={targetUser} onChange={(_e, v) => setTargetUser(v)} autoComplete="off" />
                        </FormGroup>}
                    {user.trim() && targetUser.trim() &&
                        <FormGroup label={_("Target's CHAP secret")} fieldId="kto-connect-target-secret">
                            <TextInput id="kto-connect-target-secret" type="password" value={targetSecret} onChange={(_e, v) => setTargetSecret(v)} autoComplete="new-password" />
                        </FormGroup>}
                    {chapProblem && (secret || targetSecret || targetUser.trim()) &&
                        <Content component="p" id="kto-connect-chap-problem" className="kto-part-error">{chapProblem}</Content>}
                </Form>
                <Flex className="kto-actions">
                    <FlexItem><Button id="kto-connect-plan" variant="secondary" onClick={showPlan} isDisabled={!selected || busy || noAdmin} isLoading={busy && !steps}>{_("Show the plan")}</Button></FlexItem>
                    <FlexItem><Button id="kto-connect-run" onClick={run} isDisabled={noAdmin || !plan || busy || chapProblem !== null}>{_("Connect")}</Button></FlexItem>
                    <FlexItem><AdminNeeded /></FlexItem>
                </Flex>
                <ErrorAlert error={error} />
                {busy && !plan && !steps && <Flex id="kto-connect-plan-wait"><Spinner size="md" /><FlexItem>{_("Working out the plan (nothing is changed)…")}</FlexItem></Flex>}
                {plan && <Title headingLevel="h4" id="kto-connect-plan-title">{format(_("What connecting to $0 would do"), selected)}</Title>}
                {plan && <Content component="p" id="kto-connect-plan-summary">{planSummary(plan)}</Content>}
                {plan &&
                    <List id="kto-connect-plan-list">
                        {(plan.portals ?? []).map(p => <ListItem key={p.address}>{`${p.address}:${p.port} — ${p.state} (${(p.adapters ?? []).join(", ")})`}</ListItem>)}
                        {(plan.targets ?? []).map(t => (
                            <ListItem key={t.name}>{`${t.name} @ ${t.portal}: ${(t.logins ?? []).map(l => `${l.adapter} ${l.state}`).join(", ")}`}</ListItem>))}
                        {(plan.unreachable ?? []).map(u => <ListItem key={u.address}>{`${u.address}:${u.port} — ${u.reason}`}</ListItem>)}
                        {plan.multipath && <ListItem>{_("multipath: the device section is written")}</ListItem>}
                    </List>}
                {steps &&
                    <List isPlain>
                        {steps.filter(e => e.event === "step").map((e, i) => (
                            <ListItem key={i}>{`${e.step} ${e.target ?? ""} ${e.adapter ?? ""}: ${e.message || e.hex}`}</ListItem>))}
                        {steps.filter(e => e.event === "done").map((e, i) => <ListItem key={"d" + i}>{e.ok ? _("Connected.") : _("Some steps failed.")}</ListItem>)}
                    </List>}
            </CardBody>
        </Card>
    );
}

export function HostPage({ arrays, selected, onSelect, timeout }) {
    const [report, setReport] = useState(null);
    const [error, setError] = useState(null);
    const [hasConnect, setHasConnect] = useState(false);
    const load = () => {
        setError(null);
        kto.host().then(setReport).catch(setError);
    };
    useEffect(() => {
        load();
        kto.hasCommand("connect").then(setHasConnect);
    }, []);
    if (error)
        return <ErrorAlert error={error} title={_("The host could not be read")} />;
    if (!report)
        return <Spinner size="lg" aria-label={_("Reading the host")} />;
    const h = report.host ?? {};
    const facts = [
        [_("Host name"), h.hostName], [_("Domain"), h.domain], [_("System"), `${h.osName ?? ""} ${h.osVersion ?? ""}`],
        [_("Kernel"), h.kernel], [_("Architecture"), h.architecture], [_("IPv4 addresses"), (h.ipv4Addresses ?? []).join(", ")],
        [_("Initiator name"), h.initiatorName],
    ];
    return (
        <>
            <Card id="kto-host-facts">
                <CardTitle>
                    <Flex><FlexItem>{_("This host")}</FlexItem><FlexItem><Button variant="link" isInline onClick={load}>{_("Read again")}</Button></FlexItem></Flex>
                </CardTitle>
                <CardBody>
                    {h.error && <ErrorAlert error={{ message: h.error }} />}
                    <DescriptionList isHorizontal isCompact>
                        {facts.map(([term, value]) => (
                            <DescriptionListGroup key={term}>
                                <DescriptionListTerm>{term}</DescriptionListTerm>
                                <DescriptionListDescription>{value || "—"}</DescriptionListDescription>
                            </DescriptionListGroup>))}
                        {[[_("Administrator"), report.administrator], [_("iSCSI service running"), report.iscsiService],
                            [_("Multipath installed"), report.multipath], [_("Set-up supported"), report.setupSupported]].map(([term, part]) => (
                            <DescriptionListGroup key={term}>
                                <DescriptionListTerm>{term}</DescriptionListTerm>
                                <DescriptionListDescription><Answer part={part} /></DescriptionListDescription>
                            </DescriptionListGroup>))}
                    </DescriptionList>
                </CardBody>
            </Card>
            <PartTable id="kto-host-adapters" title={_("Adapters carrying iSCSI")} part={report.iscsiAdapters} rows="adapters"
                       columns={[[_("Address"), r => r.address], [_("Family"), r => r.family], [_("Initiator port"), r => r.initiatorPort ?? _("any")], [_("Description"), r => r.description]]} />
            <PartTable id="kto-host-sessions" title={_("iSCSI sessions")} part={report.sessions} rows="sessions"
                       columns={[[_("Target"), r => r.target], [_("Connections"), r => (r.connections ?? []).map(c => `${c.initiatorAddress} → ${c.targetAddress}:${c.targetPort}`).join(", ")]]} />
            <PartTable id="kto-host-portals" title={_("Send-targets portals")} part={report.sendTargetPortals} rows="portals"
                       columns={[[_("Address"), r => r.address], [_("Port"), r => r.port], [_("Name"), r => r.symbolicName]]} />
            <PartTable id="kto-host-hbas" title={_("Host bus adapters")} part={report.hbas} rows="hbas"
                       columns={[[_("Type"), r => r.type], [_("Name"), r => r.name], [_("Description"), r => r.description]]} />
            {hasConnect && <Connect arrays={arrays} selected={selected} onSelect={onSelect} timeout={timeout} />}
        </>
    );
}
