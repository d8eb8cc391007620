// The chosen array drawn: its controllers side by side, each with its ports
// grouped into fault domains labelled with their addresses; a controller
// being blinked is highlighted.
import React from "react";
import { _, format } from "../i18n.js";
import { ownPorts, reported } from "../settings.js";

const PORT_W = 118, PORT_H = 40, GAP = 10, PAD = 14, HEAD = 52, DOMAIN_HEAD = 38;

function domainWidth(fd) {
    return Math.max(1, fd.ports?.length ?? 0) * (PORT_W + GAP) - GAP + 2 * PAD;
}

function addressText(x) {
    const address = reported(x?.address ?? x?.ip);
    if (!address)
        return _("no address yet");
    return reported(x.netmask) ? `${address} / ${x.netmask}` : address;
}

function Controller({ controller, x, width, height, blinking }) {
    const domains = controller.faultDomains ?? [];
    let dx = x + PAD;
    return (
        <g className={"kto-controller" + (blinking ? " kto-blinking" : "")} data-serial={controller.serialNumber}>
            <rect x={x} y={0} width={width} height={height} rx={8} className="kto-controller-box" />
            <text x={x + PAD} y={22} className="kto-controller-title">
                {controller.serialNumber}{controller.primary ? " · " + _("primary") : ""}
            </text>
            <text x={x + PAD} y={40} className="kto-controller-detail">
                {controller.macAddress}{blinking ? " · " + _("identification light on") : ""}
            </text>
            {blinking && <circle cx={x + width - 20} cy={20} r={8} className="kto-blink-light" />}
            {domains.length === 0 &&
                <text x={x + PAD} y={HEAD + 24} className="kto-controller-detail">{_("no fault domains reported")}</text>}
            {domains.map(fd => {
                const w = domainWidth(fd);
                const gx = dx;
                dx += w + GAP;
                return (
                    <g key={fd.id} className="kto-fault-domain" data-domain={fd.id}>
                        <rect x={gx} y={HEAD} width={w} height={DOMAIN_HEAD + PORT_H + PAD} rx={6} className="kto-domain-box" />
                        <text x={gx + 8} y={HEAD + 16} className="kto-domain-title">{format(_("Fault domain $0"), fd.id)}</text>
                        <text x={gx + 8} y={HEAD + 31} className="kto-domain-address">{addressText(fd)}</text>
                        {(fd.ports ?? []).map((p, i) => (
                            <g key={`${p.slot}-${p.port}`} className="kto-port">
                                <rect x={gx + PAD + i * (PORT_W + GAP)} y={HEAD + DOMAIN_HEAD} width={PORT_W} height={PORT_H} rx={4}
                                      className={"kto-port-box" + (p.configured ? " kto-port-configured" : "")} />
                                <text x={gx + PAD + i * (PORT_W + GAP) + 6} y={HEAD + DOMAIN_HEAD + 16} className="kto-port-title">
                                    {format(_("slot $0 port $1"), p.slot, p.port)}
                                </text>
                                <text x={gx + PAD + i * (PORT_W + GAP) + 6} y={HEAD + DOMAIN_HEAD + 32} className="kto-port-address">
                                    {reported(p.address ?? p.ip) || "—"}
                                </text>
                            </g>
                        ))}
                    </g>
                );
            })}
        </g>
    );
}

// The array as the wizard's form has it so far: the addresses typed in take
// the place of the reported ones.
export function withFormAddresses(array, form) {
    const typed = (entered, reported) => (entered ? { address: entered.ip, netmask: entered.netmask } : reported);
    return {
        ...array,
        controllers: (array.controllers ?? []).map((c, ci) => {
            const fc = form.controllers[ci];
            return {
                ...c,
                faultDomains: (c.faultDomains ?? []).map(fd => {
                    const ffd = fc?.faultDomains.find(x => x.id === fd.id);
                    return {
                        ...fd,
                        ...typed(ffd?.ip ? ffd : null, {}),
                        ports: (fd.ports ?? []).map(p => {
                            const fp = ffd?.ports.find(x => x.slot === p.slot && x.port === p.port);
                            return { ...p, ...typed(fp?.ip ? fp : null, {}) };
                        }),
                    };
                }),
            };
        }),
    };
}

export function ArrayPicture({ array, blinking = [] }) {
    if (!array)
        return null;
    const controllers = (array.controllers ?? []).map((c, ci) => ({
        ...c,
        faultDomains: (c.faultDomains ?? []).map(fd => ({ ...fd, ports: ownPorts(fd, ci) })),
    }));
    const widths = controllers.map(c => Math.max(260, (c.faultDomains ?? []).reduce((s, fd) => s + domainWidth(fd) + GAP, 0) - GAP + 2 * PAD));
    const height = HEAD + DOMAIN_HEAD + PORT_H + 2 * PAD + 6;
    const total = widths.reduce((s, w) => s + w + 24, 0) - 24;
    let x = 0;
    return (
        <svg className="kto-array-picture" viewBox={`-2 -2 ${total + 4} ${height + 4}`} width={total + 4} height={height + 4}
             role="img" aria-label={format(_("Array $0: $1 controllers"), array.serviceTag, controllers.length)}>
            <title>{format(_("Array $0"), array.serviceTag)}</title>
            {controllers.map((c, i) => {
                const cx = x;
                x += widths[i] + 24;
                return <Controller key={c.serialNumber || i} controller={c} x={cx} width={widths[i]} height={height}
                                   blinking={blinking.includes(c.serialNumber)} />;
            })}
        </svg>
    );
}
