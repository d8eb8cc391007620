// Best practices: the check as a table with badges; the chosen entries are
// applied only after their dry run has been shown.
import React, { useState } from "react";
import { Alert, Button, Card, CardBody, CardTitle, Flex, FlexItem, Form, FormGroup, Label, TextInput } from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { applyEntries, checkEntries } from "../bestpractices.js";
import { AdminNote, ErrorAlert, useOperation } from "./common.jsx";

const BADGE = { compliant: "green", "needs change": "orange", "not measured": "grey" };

function Badge({ verdict }) {
    const text = { compliant: _("compliant"), "needs change": _("needs change"), "not measured": _("not measured") }[verdict];
    return <Label color={BADGE[verdict]} isCompact className="kto-bp-badge">{text}</Label>;
}

function ChangeTable({ id, entries, title }) {
    return (
        <Table id={id} aria-label={title} variant="compact">
            <Thead><Tr><Th>{_("Number")}</Th><Th>{_("Best practice")}</Th><Th>{title}</Th></Tr></Thead>
            <Tbody>{entries.map(e => <Tr key={e.number}><Td>{e.number}</Td><Td>{e.caption}</Td><Td>{e.change}</Td></Tr>)}</Tbody>
        </Table>
    );
}

export function BestPracticesPage() {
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
            <CardTitle><Flex><FlexItem>{_("Best practices of this host")}</FlexItem><FlexItem><AdminNote /></FlexItem></Flex></CardTitle>
            <CardBody>
                <Form isHorizontal>
                    <FormGroup label={_("Document")} fieldId="kto-bp-document">
                        <TextInput id="kto-bp-document" value={document} onChange={(_e, v) => setDocument(v)}
                                   placeholder={_("ktoconfig's default document")} />
                    </FormGroup>
                </Form>
                <Flex className="kto-actions">
                    <FlexItem><Button id="kto-bp-check" onClick={check} isDisabled={busy} isLoading={busy && !entries}>{_("Check")}</Button></FlexItem>
                    <FlexItem><Button id="kto-bp-preview" variant="secondary" onClick={preview} isDisabled={busy || !chosen.length}>{_("Show what would change")}</Button></FlexItem>
                    <FlexItem><Button id="kto-bp-apply" variant="warning" onClick={apply} isDisabled={busy || !dryRun}>{_("Apply the chosen")}</Button></FlexItem>
                </Flex>
                <ErrorAlert error={error} />
                {entries &&
                    <Table id="kto-bp-table" aria-label={_("Best practices")} variant="compact">
                        <Thead><Tr><Th screenReaderText={_("Choose")} /><Th>{_("Number")}</Th><Th>{_("Best practice")}</Th><Th>{_("Current")}</Th><Th>{_("Recommended")}</Th><Th>{_("Severity")}</Th><Th>{_("Verdict")}</Th></Tr></Thead>
                        <Tbody>
                            {entries.map((e, i) => (
                                <Tr key={e.number}>
                                    <Td select={{ rowIndex: i, onSelect: () => toggle(e.number), isSelected: chosen.includes(e.number), isDisabled: e.verdict !== "needs change" }} />
                                    <Td>{e.number}</Td><Td>{e.caption}</Td><Td>{e.verdict === "not measured" ? e.reason : e.current}</Td>
                                    <Td>{e.recommended}{e.acceptable && e.acceptable !== e.recommended ? <small>{" " + format(_("(acceptable: $0)"), e.acceptable)}</small> : null}</Td><Td>{e.severity}</Td><Td><Badge verdict={e.verdict} /></Td>
                                </Tr>))}
                        </Tbody>
                    </Table>}
                {dryRun && <><Alert variant="info" isInline title={_("Dry run: nothing has changed yet. Apply the chosen to make these changes.")} /><ChangeTable id="kto-bp-dry-run" entries={dryRun} title={_("Would change")} /></>}
                {applied && <ChangeTable id="kto-bp-applied" entries={applied} title={_("Result")} />}
            </CardBody>
        </Card>
    );
}
