// Discover and the table of arrays, with the chosen array's picture.
import React, { useState } from "react";
import {
    Button, Card, CardBody, CardTitle, EmptyState, EmptyStateBody, Flex, FlexItem, FormSelect, FormSelectOption,
    Progress, Content,
} from "@patternfly/react-core";
import { Table, Thead, Tbody, Tr, Th, Td } from "@patternfly/react-table";
import { _, format } from "../i18n.js";
import { ArrayPicture } from "./ArrayPicture.jsx";
import * as kto from "../ktoconfig.js";
import { AdminNote, ErrorAlert, arrayModel, stateLabel, useOperation } from "./common.jsx";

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
                    <Content component="p" id="kto-discover-summary">
                        {format(_("$0 arrays ($1 controllers)"), summary.arrays, summary.controllers)}
                    </Content>}
            </FlexItem>
        </Flex>
    );
}

// How far the array's configuration has come, as its primary controller says.
function ConfigurationStatus({ array, timeout }) {
    const [status, setStatus] = useState(null);
    const { busy, error, work } = useOperation();
    return (
        <>
            <Button id="kto-status" variant="secondary" isLoading={busy} isDisabled={busy}
                    onClick={() => work(kto.status(array, { timeout }), setStatus)}>
                {_("Configuration status")}
            </Button>
            <ErrorAlert error={error} title={_("The status could not be read")} />
            {status &&
                <Content component="p" id="kto-status-text">
                    {format(_("$0: state $1, status code $2, steps $3"), status.outcome, status.state, status.statusCode,
                            (status.steps ?? []).map(st => `${st.id}:${st.status}`).join(" ") || _("none"))}
                    {status.error ? ` — ${status.error}` : ""}
                </Content>}
        </>
    );
}

export function ArraysPage({ arrays, discovery, timeout, onTimeout, onDiscover, selected, onSelect, blinking, onConfigure, onBlink, onDisks }) {
    const chosen = arrays.find(a => a.serviceTag === selected);
    return (
        <>
            <Card>
                <CardTitle>{_("Arrays on this host's Ethernet segments")}</CardTitle>
                <CardBody>
                    <DiscoverBar discovery={discovery} timeout={timeout} onTimeout={onTimeout} onDiscover={onDiscover} />
                    <ErrorAlert error={discovery.error} title={_("Discovery failed")} />
                    {arrays.length === 0 && !discovery.running &&
                        <EmptyState titleText={discovery.summary ? _("No arrays found") : _("No discovery yet")} headingLevel="h3">
                            <EmptyStateBody>
                                {_("Discover finds factory-fresh and configured controllers on every Ethernet adapter. It needs raw frames: administrative access, or ktoconfig's CAP_NET_RAW capability.")}
                            </EmptyStateBody>
                        </EmptyState>}
                    {arrays.length > 0 &&
                        <Table id="kto-arrays" aria-label={_("Arrays")} variant="compact">
                            <Thead>
                                <Tr>
                                    <Th screenReaderText={_("Choose")} />
                                    <Th>{_("Service tag")}</Th>
                                    <Th>{_("Model")}</Th>
                                    <Th>{_("Controllers")}</Th>
                                    <Th>{_("State")}</Th>
                                    <Th>{_("Adapter")}</Th>
                                </Tr>
                            </Thead>
                            <Tbody>
                                {arrays.map((a, i) => (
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
                                        <Td dataLabel={_("State")}>{stateLabel(a.stateName ?? a.state)}</Td>
                                        <Td dataLabel={_("Adapter")}>{[...new Set(a.controllers.map(c => c.adapter))].join(", ")}</Td>
                                    </Tr>))}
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
                            <Button id="kto-configure-chosen" variant="secondary" onClick={onConfigure}
                                    isDisabled={(chosen.stateName ?? chosen.state) === "initialized"}>
                                {_("Configure…")}
                            </Button>
                            <Button id="kto-blink-chosen" variant="secondary" onClick={onBlink}>{_("Blink…")}</Button>
                            <Button id="kto-disks-chosen" variant="secondary" onClick={onDisks}>{_("Disks…")}</Button>
                            <AdminNote />
                        </Flex>
                        <ConfigurationStatus key={chosen.serviceTag} array={chosen.serviceTag} timeout={timeout} />
                    </CardBody>
                </Card>}
        </>
    );
}
