// Best practices: the check as a table with badges; the chosen entries are
// applied only after their dry run has been shown.
import React, { useState } from "react";
import { Alert, Button, Card, CardBody, CardTitle, Flex, FlexItem, Form, FormGroup, Label, TextInput } from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { applyEntries, checkEntries } from "../bestpractices.js";
import { AdminNeeded, ErrorAlert, useNoAdmin, useOperation } from "./common.jsx";

const BADGE = { compliant: "green", "needs change": "orange", "not measured": "grey" };

function Badge({ verdict }) {
    const text = { compliant: _("compliant"), "needs change": _("needs change"), "not measured": _("not measured") }[verdict];
    return <Label color={BADGE[verdict]} isCompact className="kto-bp-badge">{text}</Label>;
}

function ChangeTable({ id, entries, title }) {
    return (
        <Table id={id} aria-label={title} variant="compact">
            <Thead><Tr><Th modifier="wrap">{_("Number")}</Th><Th modifier="wrap">{_("Best practice")}</Th><Th modifier="wrap">{title}</Th></Tr></Thead>
            <Tbody>
                {entries.map(e => (
                    <Tr key={e.number}>
                        <Td dataLabel={_("Number")}>{e.number}</Td><Td dataLabel={_("Best practice")}>{e.caption}</Td><Td dataLabel={title}>{e.change}</Td>
                    </Tr>))}
            </Tbody>
        </Table>
    );
}

export function BestPracticesPage() {
    const noAdmin = useNoAdmin();
    const [document, setDocument] = useState("");
    const [entries, setEntries] = useState(null);
    const [chosen, setChosen] = useState([]);
    const [dryRun, setDryRun] = useState(null);
    const [applied, setApplied] = useState(null);
    const { busy, error, work } = useOperation();
    const doc = document.trim() || undefined;
    const check = () => work(kto.bpCheck({ document: doc }), r => { setEntries(checkEntries(r.document)); setChosen([]); setDryRun(null); setApplied(null); });
    const preview = () => work(kto.bpApply(chosen, { dryRun: true, document: doc }), r => setDryRun(applyEntries(r.document)));
    const apply = () => work(kto.bpApply(chosen, { dryRun: false, document: doc }), r => { setApplied(applyEntries(r.document)); setDryRun(null); });
    const toggle = n => { setChosen(chosen.includes(n) ? chosen.filter(x => x !== n) : [...chosen, n]); setDryRun(null); };
    return (
        <Card>
            <CardTitle><Flex><FlexItem>{_("Best practices of this host")}</FlexItem><FlexItem><AdminNeeded /></FlexItem></Flex></CardTitle>
            <CardBody>
                <Form isHorizontal>
                    <FormGroup label={_("Document")} fieldId="kto-bp-document">
                        <TextInput id="kto-bp-document" value={document} onChange={(_e, v) => setDocument(v)}
                                   placeholder={_("ktoconfig's default document")} />
                    </FormGroup>
                </Form>
                <Flex className="kto-actions">
                    <FlexItem><Button id="kto-bp-check" onClick={check} isDisabled={busy || noAdmin} isLoading={busy && !entries}>{_("Check")}</Button></FlexItem>
                    <FlexItem><Button id="kto-bp-preview" variant="secondary" onClick={preview} isDisabled={busy || noAdmin || !chosen.length}>{_("Show what would change")}</Button></FlexItem>
                    <FlexItem><Button id="kto-bp-apply" variant="warning" onClick={apply} isDisabled={busy || noAdmin || !dryRun}>{_("Apply the chosen")}</Button></FlexItem>
                </Flex>
                <ErrorAlert error={error} />
                {entries &&
                    <Table id="kto-bp-table" aria-label={_("Best practices")} variant="compact">
                        <Thead>
                            <Tr>
                                <Th screenReaderText={_("Choose")} /><Th modifier="wrap">{_("Number")}</Th><Th modifier="wrap">{_("Best practice")}</Th>
                                <Th modifier="wrap">{_("Current")}</Th><Th modifier="wrap">{_("Recommended")}</Th><Th modifier="wrap">{_("Severity")}</Th>
                                <Th modifier="wrap">{_("Verdict")}</Th>
                            </Tr>
                        </Thead>
                        <Tbody>
                            {entries.map((e, i) => (
                                <Tr key={e.number}>
                                    <Td select={{ rowIndex: i, onSelect: () => toggle(e.number), isSelected: chosen.includes(e.number), isDisabled: noAdmin || e.verdict !== "needs change" }} />
                                    <Td dataLabel={_("Number")}>{e.number}</Td>
                                    <Td dataLabel={_("Best practice")} className="kto-bp-caption">{e.caption}</Td>
                                    <Td dataLabel={_("Current")}>{e.verdict === "not measured" ? e.reason : e.current}</Td>
                                    <Td dataLabel={_("Recommended")}>
                                        {e.recommended}{e.acceptable && e.acceptable !== e.recommended ? <small>{" " + format(_("(acceptable: $0)"), e.acceptable)}</small> : null}
                                    </Td>
                                    <Td dataLabel={_("Severity")}>{e.severity}</Td>
                                    <Td dataLabel={_("Verdict")}><Badge verdict={e.verdict} /></Td>
                                </Tr>))}
                        </Tbody>
                    </Table>}
                {dryRun && <><Alert variant="info" isInline title={_("Dry run: nothing has changed yet. Apply the chosen to make these changes.")} /><ChangeTable id="kto-bp-dry-run" entries={dryRun} title={_("Would change")} /></>}
                {applied && <ChangeTable id="kto-bp-applied" entries={applied} title={_("Result")} />}
            </CardBody>
        </Card>
    );
}
