// Discover and the table of arrays, with the chosen array's picture.
import React, { useState } from "react";
import {
    Button, Card, CardBody, CardTitle, EmptyState, EmptyStateActions, EmptyStateBody, EmptyStateFooter, Flex, FlexItem,
    FormSelect, FormSelectOption, Progress, Content,
} from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import { _, format } from "../i18n.js";
import { searchedText, summaryText } from "../texts.js";
import { ArrayPicture } from "./ArrayPicture.jsx";
import * as kto from "../ktoconfig.js";
import { statusSentence, tableState, underWay } from "../status.js";
import { AdminNeeded, ErrorAlert, arrayModel, stateLabel, useNoAdmin, useOperation } from "./common.jsx";

const TIMEOUTS = [3, 5, 8, 15, 30, 60];

function DiscoverBar({ discovery, timeout, onTimeout, onDiscover }) {
    const { running, elapsed = 0, summary } = discovery;
    const limit = discovery.timeout ?? timeout;
    return (
        <Flex alignItems={{ default: "alignItemsCenter" }}>
            <FlexItem>
                <Button id="kto-discover" variant="primary" onClick={onDiscover} isDisabled={running} isLoading={running}>
                    {running ? _("Discovering…") : _("Discover")}
                </Button>
            </FlexItem>
            <FlexItem>
                <FormSelect id="kto-discover-timeout" value={timeout} onChange={(_e, v) => onTimeout(Number(v))}
                            aria-label={_("Time to wait for answers")} isDisabled={running}>
                    {TIMEOUTS.map(t => <FormSelectOption key={t} value={t} label={format(_("wait $0 s"), t)} />)}
                </FormSelect>
            </FlexItem>
            <FlexItem grow={{ default: "grow" }}>
                {running &&
                    <Progress id="kto-discover-progress" value={Math.min(100, (100 * elapsed) / limit)}
                              title={format(_("Waiting up to $0 s for the controllers' answers"), limit)}
                              label={format(_("$0 s of $1 s"), Math.min(limit, Math.round(elapsed)), limit)}
                              aria-label={_("Discovery")} />}
                {!running && summary &&
                    <Content component="p" id="kto-discover-summary">{summaryText(summary.arrays, summary.controllers)}</Content>}
            </FlexItem>
        </Flex>
    );
}

// How far the array's configuration has come, as its primary controller says.
function ConfigurationStatus({ array, timeout, onStatus }) {
    const [status, setStatus] = useState(null);
    const { busy, error, work } = useOperation();
    return (
        <>
            <Button id="kto-status" variant="secondary" isLoading={busy} isDisabled={busy}
                    onClick={() => work(kto.status(array, { timeout }), s => { setStatus(s); onStatus?.(array, s); })}>
                {_("Configuration status")}
            </Button>
            <ErrorAlert error={error} title={_("The status could not be read")} />
            {status && <Content component="p" id="kto-status-text" data-state={status.stateName}>{statusSentence(status)}</Content>}
        </>
    );
}

function NoArraysFound({ discovery, onDiscover }) {
    const { summary, adapters, timeout } = discovery;
    return (
        <EmptyState id="kto-arrays-empty" titleText={summary ? _("No arrays found") : _("No discovery yet")} headingLevel="h3">
            <EmptyStateBody>
                {summary && <p id="kto-searched">{searchedText(adapters, timeout)}</p>}
                <p>{summary
                    ? _("Check that the controllers are powered on and cabled to the same Ethernet segment as this host, then discover again, waiting longer if they are still starting.")
                    : _("Discover finds factory-fresh and configured controllers on this host's Ethernet adapters.")}</p>
            </EmptyStateBody>
            <EmptyStateFooter>
                <EmptyStateActions><Button id="kto-discover-empty" onClick={onDiscover}>{summary ? _("Discover again") : _("Discover")}</Button></EmptyStateActions>
            </EmptyStateFooter>
        </EmptyState>
    );
}

export function ArraysPage({ arrays, statuses, discovery, timeout, onTimeout, onDiscover, selected, onSelect, blinking, onConfigure, onFollow, onBlink, onDisks, onStatus }) {
    const noAdmin = useNoAdmin();
    const chosen = arrays.find(a => a.serviceTag === selected);
    const chosenStatus = chosen && statuses[chosen.serviceTag];
    return (
        <>
            <Card>
                <CardTitle>{_("Arrays on this host's Ethernet segments")}</CardTitle>
                <CardBody>
                    <DiscoverBar discovery={discovery} timeout={timeout} onTimeout={onTimeout} onDiscover={onDiscover} />
                    <ErrorAlert error={discovery.error} title={_("Discovery failed")} />
                    {arrays.length === 0 && !discovery.running && !discovery.error && <NoArraysFound discovery={discovery} onDiscover={onDiscover} />}
                    {arrays.length > 0 &&
                        <Table id="kto-arrays" aria-label={_("Arrays")} variant="compact">
                            <Thead>
                                <Tr>
                                    <Th screenReaderText={_("Choose")} />
                                    <Th modifier="wrap">{_("Service tag")}</Th>
                                    <Th modifier="wrap">{_("Model")}</Th>
                                    <Th modifier="wrap">{_("Controllers")}</Th>
                                    <Th modifier="wrap">{_("State")}</Th>
                                    <Th modifier="wrap">{_("Adapter")}</Th>
                                </Tr>
                            </Thead>
                            <Tbody>
                                {arrays.map((a, i) => {
                                    const state = tableState(a, statuses[a.serviceTag]);
                                    return (
                                        <Tr key={a.serviceTag} data-array={a.serviceTag} isRowSelected={a.serviceTag === selected}
                                            isSelectable onRowClick={() => onSelect(a.serviceTag)}>
                                            <Td select={{ rowIndex: i, onSelect: () => onSelect(a.serviceTag), isSelected: a.serviceTag === selected, variant: "radio" }} />
                                            <Td dataLabel={_("Service tag")} className="kto-service-tag">{a.serviceTag}</Td>
                                            <Td dataLabel={_("Model")}>{arrayModel(a)}</Td>
                                            <Td dataLabel={_("Controllers")}>
                                                {a.controllers.map(c => (
                                                    <div key={c.macAddress}>
                                                        {c.serialNumber} <small>({c.macAddress}{c.primary ? ", " + _("primary") : ""})</small>
                                                    </div>))}
                                            </Td>
                                            <Td dataLabel={_("State")}>{stateLabel(state.key, state.text)}</Td>
                                            <Td dataLabel={_("Adapter")}>{[...new Set(a.controllers.map(c => c.adapter))].join(", ")}</Td>
                                        </Tr>
                                    );
                                })}
                            </Tbody>
                        </Table>}
                </CardBody>
            </Card>
            {chosen &&
                <Card id="kto-chosen">
                    <CardTitle>{format(_("Array $0"), chosen.serviceTag)}</CardTitle>
                    <CardBody>
                        <ArrayPicture array={chosen} blinking={blinking} />
                        <Flex className="kto-actions">
                            {underWay(chosenStatus)
                                ? <Button id="kto-follow-chosen" variant="primary" onClick={() => onFollow(chosen.serviceTag)}>{_("Follow")}</Button>
                                : <Button id="kto-configure-chosen" variant="secondary" onClick={onConfigure}
                                          isDisabled={noAdmin || chosen.stateName === "initialized"}>
                                    {_("Configure…")}
                                </Button>}
                            <Button id="kto-blink-chosen" variant="secondary" onClick={onBlink} isDisabled={noAdmin}>{_("Blink…")}</Button>
                            <AdminNeeded />
                            <Button id="kto-disks-chosen" variant="secondary" onClick={onDisks}>{_("Disks…")}</Button>
                        </Flex>
                        <ConfigurationStatus key={chosen.serviceTag} array={chosen.serviceTag} timeout={timeout} onStatus={onStatus} />
                    </CardBody>
                </Card>}
        </>
    );
}
