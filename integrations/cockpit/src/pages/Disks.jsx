// Disks: each controller's disk slots as a grid, each with the disk's
// status code as the controller gives it, and the table beside it.
import React, { useEffect, useRef, useState } from "react";
import { Button, Card, CardBody, CardTitle, Flex, FlexItem, Form, FormGroup, Grid, GridItem, Title } from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { ArraySelect, ErrorAlert, NoArrays, useOperation } from "./common.jsx";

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

function DiskGrid({ disks }) {
    return (
        <div className="kto-disk-grid" role="img" aria-label={_("Disk slots")}>
            {slotRows(disks).map(row => (
                <div key={row.enclosure} className="kto-enclosure">
                    <span className="kto-enclosure-label">{format(_("Enclosure $0"), row.enclosure)}</span>
                    {row.slots.map((d, i) => (
                        <span key={i} className={"kto-disk-slot " + (d ? "kto-disk-present" : "kto-disk-empty")} data-status={d ? d.controllerStatus : undefined}
                              title={d ? format(_("position $0: status code $1"), i, d.controllerStatus) : format(_("position $0: no disk"), i)}>
                            <span className="kto-disk-position">{i}</span>
                            <span className="kto-disk-code">{d ? d.controllerStatus : "—"}</span>
                        </span>))}
                </div>))}
        </div>
    );
}

export function DisksPage({ arrays, selected, onSelect, timeout, onDiscover }) {
    const [result, setResult] = useState(null);
    const { busy, error, work, setError } = useOperation();
    const asked = useRef(null);
    const read = tag => {
        asked.current = tag;
        setResult(null);
        work(kto.disks(tag, { timeout }), r => { if (asked.current === tag) setResult(r.document); });
    };
    // The disks shown are always the chosen array's: another choice (here
    // or on the Arrays tab) clears them and reads that array's.
    useEffect(() => {
        setResult(null);
        setError(null);
        asked.current = null;
        if (selected && arrays.some(a => a.serviceTag === selected))
            read(selected);
    }, [selected, arrays.length]);
    if (arrays.length === 0)
        return <Card><CardTitle>{_("Disks")}</CardTitle><CardBody><NoArrays onDiscover={onDiscover} /></CardBody></Card>;
    return (
        <Card>
            <CardTitle>{_("Disks")}</CardTitle>
            <CardBody>
                <Form isHorizontal>
                    <FormGroup label={_("Array")} fieldId="kto-disks-array">
                        <Flex>
                            <FlexItem><ArraySelect id="kto-disks-array" arrays={arrays} value={selected} onChange={onSelect} /></FlexItem>
                            <FlexItem><Button id="kto-disks-read" onClick={() => read(selected)} isDisabled={!selected || busy} isLoading={busy}>{_("Read the disks again")}</Button></FlexItem>
                        </Flex>
                    </FormGroup>
                </Form>
                <ErrorAlert error={error} title={_("Reading the disks failed")} />
                {result &&
                    <p id="kto-disk-legend" className="kto-disk-legend">
                        {_("Each slot shows its position and the disk's status code. The codes are the controller's own: what they mean belongs to the controller, so the page does not judge them.")}
                    </p>}
                {result?.controllers?.map(c => (
                    <div key={c.macAddress} className="kto-disks-controller" data-serial={c.serialNumber}>
                        <Title headingLevel="h3">{c.serialNumber} <small>({c.macAddress})</small></Title>
                        {c.error !== undefined && <ErrorAlert error={{ message: c.error.message ?? String(c.error) }} title={_("This controller did not answer")} />}
                        <Grid hasGutter>
                            <GridItem md={6}><DiskGrid disks={c.disks ?? []} /></GridItem>
                            <GridItem md={6}>
                                <Table aria-label={_("Disks")} variant="compact" className="kto-disks-table">
                                    <Thead><Tr><Th modifier="wrap">{_("Enclosure")}</Th><Th modifier="wrap">{_("Position")}</Th><Th modifier="wrap">{_("Status code")}</Th></Tr></Thead>
                                    <Tbody>
                                        {(c.disks ?? []).map(d => (
                                            <Tr key={`${d.enclosureIndex}-${d.enclosurePosition}`}>
                                                <Td dataLabel={_("Enclosure")}>{d.enclosureIndex}</Td>
                                                <Td dataLabel={_("Position")}>{d.enclosurePosition}</Td>
                                                <Td dataLabel={_("Status code")}>{d.controllerStatus}</Td>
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
