// Disks: each controller's disk slots as a grid coloured by the disk's
// status (the controller's own number), with the table beside it.
import React, { useState } from "react";
import { Button, Card, CardBody, CardTitle, Flex, FlexItem, Form, FormGroup, Grid, GridItem, Title } from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { ArraySelect, ErrorAlert, useOperation } from "./common.jsx";

// Slots by enclosure: every position up to the highest one reported, so a
// gap shows as an empty slot.
export function slotRows(disks) {
    const byEnclosure = new Map();
    for (const d of disks) {
        if (!byEnclosure.has(d.enclosureIndex))
            byEnclosure.set(d.enclosureIndex, []);
        byEnclosure.get(d.enclosureIndex).push(d);
    }
    return [...byEnclosure.entries()].sort((a, b) => a[0] - b[0]).map(([enclosure, list]) => {
        const top = Math.max(...list.map(d => d.enclosurePosition));
        const slots = [...Array(top + 1).keys()].map(position => list.find(d => d.enclosurePosition === position) ?? null);
        return { enclosure, slots };
    });
}

function statusClass(status) {
    return status === 0 ? "kto-disk-ok" : "kto-disk-status-other";
}

function DiskGrid({ disks }) {
    return (
        <div className="kto-disk-grid" role="img" aria-label={_("Disk slots")}>
            {slotRows(disks).map(row => (
                <div key={row.enclosure} className="kto-enclosure">
                    <span className="kto-enclosure-label">{format(_("Enclosure $0"), row.enclosure)}</span>
                    {row.slots.map((d, i) => (
                        <span key={i} className={"kto-disk-slot " + (d ? statusClass(d.status) : "kto-disk-empty")}
                              title={d ? format(_("position $0: status $1"), i, d.status) : format(_("position $0: no disk"), i)}>
                            {i}
                        </span>))}
                </div>))}
        </div>
    );
}

export function DisksPage({ arrays, selected, onSelect, timeout }) {
    const [result, setResult] = useState(null);
    const { busy, error, work } = useOperation();
    const read = () => work(kto.disks(selected, { timeout }), r => setResult(r.document));
    return (
        <Card>
            <CardTitle>{_("Disks")}</CardTitle>
            <CardBody>
                <Form isHorizontal>
                    <FormGroup label={_("Array")} fieldId="kto-disks-array">
                        <Flex>
                            <FlexItem><ArraySelect id="kto-disks-array" arrays={arrays} value={selected} onChange={v => { onSelect(v); setResult(null); }} /></FlexItem>
                            <FlexItem><Button id="kto-disks-read" onClick={read} isDisabled={!selected || busy} isLoading={busy}>{_("Read the disks")}</Button></FlexItem>
                        </Flex>
                    </FormGroup>
                </Form>
                <ErrorAlert error={error} title={_("Reading the disks failed")} />
                {result?.controllers?.map(c => (
                    <div key={c.macAddress} className="kto-disks-controller" data-serial={c.serialNumber}>
                        <Title headingLevel="h3">{c.serialNumber} <small>({c.macAddress})</small></Title>
                        {c.error !== undefined && <ErrorAlert error={{ message: c.error.message ?? String(c.error) }} title={_("This controller did not answer")} />}
                        <Grid hasGutter>
                            <GridItem md={6}><DiskGrid disks={c.disks ?? []} /></GridItem>
                            <GridItem md={6}>
                                <Table aria-label={_("Disks")} variant="compact" className="kto-disks-table">
                                    <Thead><Tr><Th>{_("Enclosure")}</Th><Th>{_("Position")}</Th><Th>{_("Status")}</Th></Tr></Thead>
                                    <Tbody>
                                        {(c.disks ?? []).map(d => (
                                            <Tr key={`${d.enclosureIndex}-${d.enclosurePosition}`}>
                                                <Td>{d.enclosureIndex}</Td><Td>{d.enclosurePosition}</Td><Td>{d.status}</Td>
                                            </Tr>))}
                                    </Tbody>
                                </Table>
                            </GridItem>
                        </Grid>
                    </div>))}
            </CardBody>
        </Card>
    );
}
