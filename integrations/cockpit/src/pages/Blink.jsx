// Blink: light a controller's identification indicator so the person at the
// rack can tell the controllers apart.
import React, { useEffect, useState } from "react";
import { Button, Card, CardBody, CardTitle, Flex, FlexItem, Form, FormGroup, FormSelect, FormSelectOption } from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { LIGHT, lightsAfter } from "../lights.js";
import { ArrayPicture } from "./ArrayPicture.jsx";
import { AdminNeeded, ArraySelect, ErrorAlert, NoArrays, useNoAdmin, useOperation } from "./common.jsx";

export function BlinkPage({ arrays, selected, onSelect, blinking, onBlinking, timeout, onDiscover }) {
    const noAdmin = useNoAdmin();
    const array = arrays.find(a => a.serviceTag === selected);
    const [controller, setController] = useState("");
    const [result, setResult] = useState(null);
    const { busy, error, work, setError } = useOperation();
    // A result and a controller belong to the array they were for.
    useEffect(() => {
        setController("");
        setResult(null);
        setError(null);
    }, [selected]);

    const send = code => work(kto.blink(array.serviceTag, { controller: controller || undefined, code, timeout }), ({ document }) => {
        setResult(document);
        onBlinking(lightsAfter(blinking, document, code));
    });

    if (arrays.length === 0)
        return <Card><CardTitle>{_("Blink a controller")}</CardTitle><CardBody><NoArrays onDiscover={onDiscover} /></CardBody></Card>;
    return (
        <Card>
            <CardTitle>{_("Blink a controller")}</CardTitle>
            <CardBody>
                <Form isHorizontal>
                    <FormGroup label={_("Array")} fieldId="kto-blink-array">
                        <ArraySelect id="kto-blink-array" arrays={arrays} value={selected} onChange={onSelect} />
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
                            <FlexItem><Button id="kto-blink-start" onClick={() => send(1)} isDisabled={busy || noAdmin} isLoading={busy}>{_("Light on")}</Button></FlexItem>
                            <FlexItem><Button id="kto-blink-flash" variant="secondary" onClick={() => send(2)} isDisabled={busy || noAdmin}>{_("Blink")}</Button></FlexItem>
                            <FlexItem><Button id="kto-blink-stop" variant="secondary" onClick={() => send(0)} isDisabled={busy || noAdmin}>{_("Light off")}</Button></FlexItem>
                            <FlexItem><AdminNeeded /></FlexItem>
                        </Flex>
                        <ArrayPicture array={array} blinking={blinking} />
                    </>}
                <ErrorAlert error={error} title={_("Blink failed")} />
                {result &&
                    <Table id="kto-blink-result" aria-label={_("Blink result")} variant="compact">
                        <Thead><Tr><Th modifier="wrap">{_("Controller")}</Th><Th modifier="wrap">{_("MAC address")}</Th><Th modifier="wrap">{_("Light")}</Th></Tr></Thead>
                        <Tbody>
                            {result.controllers.map(c => (
                                <Tr key={c.macAddress}>
                                    <Td dataLabel={_("Controller")}>{c.serialNumber}</Td>
                                    <Td dataLabel={_("MAC address")}>{c.macAddress}</Td>
                                    <Td dataLabel={_("Light")}>
                                        {c.error !== undefined ? (c.error.message ?? String(c.error))
                                            : <>{LIGHT[c.blinkStatus]?.() ?? _("unknown")} <span className="kto-raw">{format(_("(blink status $0)"), c.blinkStatus)}</span></>}
                                    </Td>
                                </Tr>))}
                        </Tbody>
                    </Table>}
            </CardBody>
        </Card>
    );
}
