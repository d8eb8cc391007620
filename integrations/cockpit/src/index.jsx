// The page: discovered arrays and the chosen one are state of the page,
// shared by its tabs. The tab, the chosen array and a configuration being
// followed live in the page's address (cockpit.location), so Back, a
// reload and a link all land where they were.
/* global cockpit */
import "@patternfly/react-core/dist/styles/base.css";
import "./page.css";
import React, { useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { Alert, Flex, FlexItem, PageSection, Tab, TabTitleText, Tabs, Title } from "@patternfly/react-core";
import * as kto from "./ktoconfig.js";
import { _ } from "./i18n.js";
import { followShellStyle } from "./style.js";
import { formFromArray } from "./settings.js";
import { locationOf, routeOf } from "./route.js";
import { AdminContext, TurnOnAdmin } from "./pages/common.jsx";
import { ArraysPage } from "./pages/Arrays.jsx";
import { ConfigurePage } from "./pages/ConfigureWizard.jsx";
import { FollowPage } from "./pages/Progress.jsx";
import { BlinkPage } from "./pages/Blink.jsx";
import { DisksPage } from "./pages/Disks.jsx";
import { HostPage } from "./pages/Host.jsx";
import { BestPracticesPage } from "./pages/BestPractices.jsx";

// Discovery, then the status of every array not yet initialized, so a
// configuration under way shows in the table.
function useDiscovery() {
    const [arrays, setArrays] = useState([]);
    const [statuses, setStatuses] = useState({});
    const [discovery, setDiscovery] = useState({ running: false });
    const timer = useRef(null);
    const stopTimer = () => {
        clearInterval(timer.current);
        timer.current = null;
    };
    useEffect(() => stopTimer, []);
    // All at once: a controller that does not answer holds up no other.
    const readStatuses = (found, timeout) => Promise.all(found.filter(x => x.stateName !== "initialized").map(a =>
        kto.status(a.serviceTag, { timeout })
                .then(status => setStatuses(s => ({ ...s, [a.serviceTag]: status })))
                .catch(ex => console.info(`status of ${a.serviceTag} not read: ${ex.message}`))));
    const start = timeout => {
        const began = Date.now();
        const found = [];
        setArrays([]);
        setStatuses({});
        setDiscovery({ running: true, elapsed: 0, timeout });
        stopTimer();
        timer.current = setInterval(() => setDiscovery(d => ({ ...d, elapsed: (Date.now() - began) / 1000 })), 250);
        const run = kto.discover({ timeout }, event => {
            if (event.event === "waiting")
                setDiscovery(d => ({ ...d, timeout: event.timeout ?? d.timeout, adapters: event.adapters ?? d.adapters }));
            else if (event.event === "found" && event.array) {
                found.push(event.array);
                setArrays(list => [...list.filter(a => a.serviceTag !== event.array.serviceTag), event.array]);
            } else if (event.event === "done")
                setDiscovery(d => ({ ...d, summary: { arrays: event.arrays, controllers: event.controllers } }));
        });
        run.done
                .then(({ exitStatus }) => {
                    setDiscovery(d => ({
                        ...d, running: false, summary: d.summary ?? (exitStatus === kto.EXIT.FAILED ? { arrays: 0, controllers: 0 } : d.summary),
                    }));
                    return readStatuses(found, timeout);
                })
                .catch(error => setDiscovery(d => ({ ...d, running: false, error })))
                .finally(stopTimer);
    };
    const noteStatus = (tag, status) => setStatuses(s => ({ ...s, [tag]: status }));
    return { arrays, statuses, discovery, start, noteStatus };
}

// Whether this session may run root operations now (Cockpit's
// "Administrative access"); null while unknown.
function useAdmin() {
    const [allowed, setAllowed] = useState(null);
    useEffect(() => {
        const permission = cockpit.permission({ admin: true });
        const update = () => setAllowed(permission.allowed);
        permission.addEventListener("changed", update);
        update();
        return () => {
            permission.removeEventListener("changed", update);
            permission.close();
        };
    }, []);
    return allowed;
}

function useRoute() {
    const [route, setRoute] = useState(() => routeOf(cockpit.location));
    useEffect(() => {
        const changed = () => setRoute(routeOf(cockpit.location));
        cockpit.addEventListener("locationchanged", changed);
        return () => cockpit.removeEventListener("locationchanged", changed);
    }, []);
    const go = (next, { replace = false } = {}) => {
        const { path, options } = locationOf({ ...route, ...next });
        if (replace)
            cockpit.location.replace(path, options);
        else
            cockpit.location.go(path, options);
        setRoute(routeOf({ path, options }));
    };
    return [route, go];
}

function App() {
    const admin = useAdmin();
    const [route, go] = useRoute();
    const [timeout, setTimeoutValue] = useState(8);
    const { arrays, statuses, discovery, start, noteStatus } = useDiscovery();
    const [blinking, setBlinking] = useState({});
    const [configuring, setConfiguring] = useState(null);
    const selected = route.array ?? "";
    const chosen = arrays.find(a => a.serviceTag === selected);
    const setSelected = tag => go({ array: tag || undefined }, { replace: true });

    const configure = () => {
        setConfiguring({ form: formFromArray(chosen), discovered: chosen });
        go({ tab: "configure", follow: undefined });
    };
    const follow = tag => {
        setConfiguring(null);
        go({ tab: "configure", follow: tag, array: tag });
    };
    const finishConfigure = () => {
        setConfiguring(null);
        go({ tab: "arrays", follow: undefined });
        start(timeout);
    };
    const discoverFromTab = () => {
        go({ tab: "arrays" });
        start(timeout);
    };

    let configureView;
    if (route.follow && !configuring)
        configureView = <FollowPage key={route.follow} array={route.follow} timeout={timeout} onFinish={finishConfigure} />;
    else
        configureView = (
            <ConfigurePage array={configuring} timeout={timeout} onFinish={finishConfigure}
                           onStarted={tag => go({ follow: tag }, { replace: true })} onFollow={follow}
                           onCancel={() => { setConfiguring(null); go({ tab: "arrays", follow: undefined }); }} />);
    const title = key => <TabTitleText>{{ arrays: _("Arrays"), configure: _("Configure"), blink: _("Blink"), disks: _("Disks"), host: _("Host"), bp: _("Best practices") }[key]}</TabTitleText>;

    return (
        <AdminContext.Provider value={admin}>
            <div className="kto-page">
                <PageSection>
                    <Title headingLevel="h1">{_("Storage arrays")}</Title>
                    {admin === false &&
                        <Alert id="kto-limited" variant="warning" isInline
                               title={_("Limited access: configuring, blinking, connecting and the best practices need administrative access.")}>
                            <Flex><FlexItem><TurnOnAdmin /></FlexItem></Flex>
                        </Alert>}
                </PageSection>
                <PageSection>
                    <Tabs id="kto-tabs" activeKey={route.tab} onSelect={(_e, key) => go({ tab: key })} mountOnEnter>
                        <Tab eventKey="arrays" id="kto-tab-arrays" title={title("arrays")}>
                            <ArraysPage arrays={arrays} statuses={statuses} discovery={discovery} timeout={timeout} onTimeout={setTimeoutValue}
                                        onDiscover={() => start(timeout)} selected={selected} onSelect={setSelected} blinking={blinking}
                                        onConfigure={configure} onFollow={follow} onStatus={noteStatus}
                                        onBlink={() => go({ tab: "blink" })} onDisks={() => go({ tab: "disks" })} />
                        </Tab>
                        <Tab eventKey="configure" id="kto-tab-configure" title={title("configure")}>{configureView}</Tab>
                        <Tab eventKey="blink" id="kto-tab-blink" title={title("blink")}>
                            <BlinkPage timeout={timeout} arrays={arrays} selected={selected} onSelect={setSelected} blinking={blinking}
                                       onBlinking={setBlinking} onDiscover={discoverFromTab} />
                        </Tab>
                        <Tab eventKey="disks" id="kto-tab-disks" title={title("disks")}>
                            <DisksPage timeout={timeout} arrays={arrays} selected={selected} onSelect={setSelected} onDiscover={discoverFromTab} />
                        </Tab>
                        <Tab eventKey="host" id="kto-tab-host" title={title("host")}>
                            <HostPage timeout={timeout} arrays={arrays} selected={selected} onSelect={setSelected} />
                        </Tab>
                        <Tab eventKey="bp" id="kto-tab-bp" title={title("bp")}>
                            <BestPracticesPage />
                        </Tab>
                    </Tabs>
                </PageSection>
            </div>
        </AdminContext.Provider>
    );
}

// A fault of the page itself is shown, never a blank page (and it is on the
// browser's console for whoever looks).
class Boundary extends React.Component {
    constructor(props) {
        super(props);
        this.state = { error: null };
    }

    static getDerivedStateFromError(error) {
        return { error };
    }

    render() {
        if (this.state.error)
            return <Alert className="kto-error" variant="danger" isInline title={_("The page failed")}>{String(this.state.error)}</Alert>;
        return this.props.children;
    }
}

document.addEventListener("DOMContentLoaded", () => {
    cockpit.translate();
    followShellStyle();
    createRoot(document.getElementById("app")).render(<Boundary><App /></Boundary>);
});
