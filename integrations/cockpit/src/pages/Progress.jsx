// A configuration's progress as the controller reports it: one alert for
// how it ended, the steps in words with the controller's numbers beside,
// and the way to follow it again when contact was lost.
import React, { useEffect, useRef, useState } from "react";
import { Alert, AlertActionLink, Button, Card, CardBody, CardTitle, List, ListItem, Progress, ProgressMeasureLocation, ProgressVariant } from "@patternfly/react-core";
import * as kto from "../ktoconfig.js";
import { _, format } from "../i18n.js";
import { progressValue, progressView, stepLines } from "../progress.js";

const ALERT = { done: "success", failed: "danger", refused: "danger", error: "danger", lost: "warning", never: "info" };

export function ProgressPanel({ events, error, following, onFollow, onFinish }) {
    const view = progressView(events, error, { following });
    const ended = view.phase !== "running";
    const variant = view.phase === "done" ? ProgressVariant.success
        : (view.phase === "failed" || view.phase === "refused") ? ProgressVariant.danger
            : view.phase === "lost" ? ProgressVariant.warning : undefined;
    return (
        <div id="kto-progress-view" data-phase={view.phase}>
            <Progress id="kto-configure-progress" value={progressValue(view)} measureLocation={ProgressMeasureLocation.outside}
                      title={ended ? { done: _("Configured"), failed: _("Failed"), refused: _("Failed"), lost: _("Contact lost"), never: _("Nothing to follow"), error: _("Not followed") }[view.phase] : view.title}
                      variant={variant} />
            <List id="kto-steps" isPlain>
                {view.sent && <ListItem>{_("Settings sent to the primary controller.")}</ListItem>}
                {stepLines(view).map(line => <ListItem key={line.n} className={"kto-step kto-step-" + line.state}>{line.text}</ListItem>)}
            </List>
            {view.raw && <p className="kto-raw" id="kto-progress-raw">{format(_("The controller's last answer: $0"), view.raw)}</p>}
            {ended &&
                <Alert id={"kto-configure-" + view.phase} className="kto-configure-outcome" variant={ALERT[view.phase]} isInline title={view.title}
                       actionLinks={view.phase === "lost" && onFollow ? <AlertActionLink id="kto-follow-again" onClick={onFollow}>{_("Follow")}</AlertActionLink> : undefined}>
                    {view.message && <span className="kto-raw">{view.message}</span>}
                </Alert>}
            {ended && onFinish && <Button id="kto-configure-finish" variant="secondary" onClick={onFinish}>{_("Back to the arrays")}</Button>}
        </div>
    );
}

// Follows a configuration under way: begun before a reload, from the
// command line, or followed again after contact was lost.
export function FollowPage({ array, timeout, onFinish }) {
    const [run, setRun] = useState({ round: 0, events: [], error: null });
    const cancel = useRef(() => {});
    const start = () => setRun(r => ({ round: r.round + 1, events: [], error: null }));
    useEffect(() => {
        let live = true;
        const f = kto.follow(array, event => { if (live) setRun(r => ({ ...r, events: [...r.events, event] })); }, { timeout });
        cancel.current = f.cancel;
        f.done.catch(error => { if (live) setRun(r => ({ ...r, error })); });
        return () => { live = false; f.cancel(); };
    }, [array, run.round]);
    return (
        <Card id="kto-follow">
            <CardTitle>{format(_("Following the configuration of $0"), array)}</CardTitle>
            <CardBody>
                <ProgressPanel events={run.events} error={run.error} following onFollow={start} onFinish={onFinish} />
            </CardBody>
        </Card>
    );
}
