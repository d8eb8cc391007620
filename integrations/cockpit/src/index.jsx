// The page: discovered arrays and the chosen one are state of the page,
// shared by its tabs.
import "@patternfly/react-core/dist/styles/base.css";
import "./page.css";
import React, { useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { Alert, PageSection, Tab, TabTitleText, Tabs, Title } from "@patternfly/react-core";
import * as kto from "./ktoconfig.js";
import { _ } from "./i18n.js";
import { followShellStyle } from "./style.js";
import { formFromArray } from "./settings.js";
import { ArraysPage } from "./pages/Arrays.jsx";
import { ConfigurePage } from "./pages/ConfigureWizard.jsx";
import { BlinkPage } from "./pages/Blink.jsx";
import { DisksPage } from "./pages/Disks.jsx";
import { HostPage } from "./pages/Host.jsx";
import { BestPracticesPage } from "./pages/BestPractices.jsx";

function useDiscovery() {
    const [arrays, setArrays] = useState([]);
    const [discovery, setDiscovery] = useState({ running: false });
    const timer = useRef(null);
    const stopTimer = () => {
        clearInterval(timer.current);
        timer.current = null;
    };
    useEffect(() => stopTimer, []);
    const start = timeout => {
        const began = Date.now();
        setArrays([]);
        setDiscovery({ running: true, elapsed: 0, timeout });
        stopTimer();
        timer.current = setInterval(() => setDiscovery(d => ({ ...d, elapsed: (Date.now() - began) / 1000 })), 250);
        const run = kto.discover({ timeout }, event => {
            if (event.event === "waiting")
                setDiscovery(d => ({ ...d, timeout: event.timeout ?? d.timeout }));
            else if (event.event === "found" && event.array)
                setArrays(list => [...list.filter(a => a.serviceTag !== event.array.serviceTag), event.array]);
            else if (event.event === "done")
                setDiscovery(d => ({ ...d, summary: { arrays: event.arrays, controllers: event.controllers } }));
        });
        run.done
                .then(({ exitStatus }) => setDiscovery(d => ({
                    ...d, running: false, summary: d.summary ?? (exitStatus === kto.EXIT.FAILED ? { arrays: 0, controllers: 0 } : d.summary),
                })))
                .catch(error => setDiscovery(d => ({ ...d, running: false, error })))
                .finally(stopTimer);
    };
    return { arrays, discovery, start };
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

function App() {
    const admin = useAdmin();
    const [tab, setTab] = useState("arrays");
    const [timeout, setTimeoutValue] = useState(8);
    const { arrays, discovery, start } = useDiscovery();
    const [selected, setSelected] = useState("");
    const [blinking, setBlinking] = useState([]);
    const [configuring, setConfiguring] = useState(null);
    const chosen = arrays.find(a => a.serviceTag === selected);

    const configure = () => {
        setConfiguring({ form: formFromArray(chosen), discovered: chosen });
        setTab("configure");
    };
    const finishConfigure = () => {
        setConfiguring(null);
        setTab("arrays");
        start(timeout);
    };

    return (
        <div className="kto-page">
            <PageSection>
                <Title headingLevel="h1">{_("Storage arrays")}</Title>
                {admin === false &&
                    <Alert id="kto-limited" variant="warning" isInline
                           title={_("Limited access: configuring, blinking and the best practices need administrative access. Turn it on in the web console's top bar.")} />}
            </PageSection>
            <PageSection>
                <Tabs id="kto-tabs" activeKey={tab} onSelect={(_e, key) => setTab(key)} mountOnEnter>
                    <Tab eventKey="arrays" id="kto-tab-arrays" title={<TabTitleText>{_("Arrays")}</TabTitleText>}>
                        <ArraysPage arrays={arrays} discovery={discovery} timeout={timeout} onTimeout={setTimeoutValue}
                                    onDiscover={() => start(timeout)} selected={selected} onSelect={setSelected} blinking={blinking}
                                    onConfigure={configure} onBlink={() => setTab("blink")} onDisks={() => setTab("disks")} />
                    </Tab>
                    <Tab eventKey="configure" id="kto-tab-configure" title={<TabTitleText>{_("Configure")}</TabTitleText>}>
                        <ConfigurePage array={configuring} timeout={timeout} onFinish={finishConfigure} onCancel={() => { setConfiguring(null); setTab("arrays"); }} />
                    </Tab>
                    <Tab eventKey="blink" id="kto-tab-blink" title={<TabTitleText>{_("Blink")}</TabTitleText>}>
                        <BlinkPage timeout={timeout} arrays={arrays} selected={selected} onSelect={setSelected} blinking={blinking} onBlinking={setBlinking} />
                    </Tab>
                    <Tab eventKey="disks" id="kto-tab-disks" title={<TabTitleText>{_("Disks")}</TabTitleText>}>
                        <DisksPage timeout={timeout} arrays={arrays} selected={selected} onSelect={setSelected} />
                    </Tab>
                    <Tab eventKey="host" id="kto-tab-host" title={<TabTitleText>{_("Host")}</TabTitleText>}>
                        <HostPage timeout={timeout} arrays={arrays} selected={selected} onSelect={setSelected} />
                    </Tab>
                    <Tab eventKey="bp" id="kto-tab-bp" title={<TabTitleText>{_("Best practices")}</TabTitleText>}>
                        <BestPracticesPage />
                    </Tab>
                </Tabs>
            </PageSection>
        </div>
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
