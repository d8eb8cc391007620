// Blink: light a controller's identification indicator so the person at the
// rack can tell the controllers apart.
import React, { useState } from "react";
import { Button, Card, CardBody, CardTitle, Flex, FlexItem, Form, FormGroup, FormSelect, FormSelectOption } from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { ArrayPicture } from "./ArrayPicture.jsx";
import { AdminNote, ArraySelect, ErrorAlert, useOperation } from "./common.jsx";

// The controller's light as the blink codes name it.
const LIGHT = { 0: () => _("off"), 1: () => _("on"), 2: () => _("blinking") };

export function BlinkPage({ arrays, selected, onSelect, blinking, onBlinking, timeout }) {
    const array = arrays.find(a => a.serviceTag === selected);
    const [controller, setController] = useState("");
    const [result, setResult] = useState(null);
    const { busy, error, work } = useOperation();

    const send = code => work(kto.blink(array.serviceTag, { controller: controller || undefined, code, timeout }), ({ document }) => {
        setResult(document);
        const ok = (document.controllers ?? []).filter(c => c.error === undefined && c.resultCode === 0).map(c => c.serialNumber);
        const others = blinking.filter(s => !ok.includes(s));
        onBlinking(code === 0 ? others : [...others, ...ok]);
    });

    return (
        <Card>
            <CardTitle>{_("Blink a controller")}</CardTitle>
            <CardBody>
                <Form isHorizontal>
                    <FormGroup label={_("Array")} fieldId="kto-blink-array">
                        <ArraySelect id="kto-blink-array" arrays={arrays} value={selected} onChange={v => { onSelect(v); setController(""); setResult(null); }} />
                    </FormGroup>
                    {array &&
                        <FormGroup label={_("Controller")} fieldId="kto-blink-controller">
                            <FormSelect id="kto-blink-controller" value={controller} onChange={(_e, v) => setController(v)}>
                                <FormSelectOption value="" label={_("Every controller of the array")} />
                                {array.controllers.map(c => <FormSelectOption key={c.serialNumber} value={c.serialNumber} label={`${c.serialNumber} (${c.macAddress})`} />)}
                            </FormSelect>
                        </FormGroup>}
                </Form>
                {array &&
                    <>
                        <Flex className="kto-actions">
                            <FlexItem><Button id="kto-blink-start" onClick={() => send(1)} isDisabled={busy} isLoading={busy}>{_("Light on")}</Button></FlexItem>
                            <FlexItem><Button id="kto-blink-flash" variant="secondary" onClick={() => send(2)} isDisabled={busy}>{_("Blink")}</Button></FlexItem>
                            <FlexItem><Button id="kto-blink-stop" variant="secondary" onClick={() => send(0)} isDisabled={busy}>{_("Light off")}</Button></FlexItem>
                            <FlexItem><AdminNote /></FlexItem>
                        </Flex>
                        <ArrayPicture array={array} blinking={blinking} />
                    </>}
                <ErrorAlert error={error} title={_("Blink failed")} />
                {result &&
                    <Table id="kto-blink-result" aria-label={_("Blink result")} variant="compact">
                        <Thead><Tr><Th>{_("Controller")}</Th><Th>{_("MAC address")}</Th><Th>{_("Result")}</Th></Tr></Thead>
                        <Tbody>
                            {result.controllers.map(c => (
                                <Tr key={c.macAddress}>
                                    <Td>{c.serialNumber}</Td>
                                    <Td>{c.macAddress}</Td>
                                    <Td>{c.error !== undefined ? (c.error.message ?? String(c.error)) : format(_("blink status $0"), `${c.blinkStatus}${LIGHT[c.blinkStatus] ? ` (${LIGHT[c.blinkStatus]()})` : ""}`)}</Td>
                                </Tr>))}
                        </Tbody>
                    </Table>}
            </CardBody>
        </Card>
    );
}
