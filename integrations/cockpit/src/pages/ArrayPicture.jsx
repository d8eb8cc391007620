// The chosen array drawn: its controllers side by side, each with its ports
// grouped into fault domains labelled with their addresses; a controller
// whose light is on or blinking is highlighted and says which. Where the
// page is too narrow to read that, the controllers stack, each with its
// fault domains one under another.
import React, { useEffect, useRef, useState } from "react";
import { _, format } from "../i18n.js";
import { ownPorts, reported } from "../settings.js";
import { lightOf } from "../lights.js";

const PORT_W = 118, PORT_H = 40, GAP = 10, PAD = 14, HEAD = 52, DOMAIN_HEAD = 38;
const DOMAIN_H = DOMAIN_HEAD + PORT_H + PAD;
// Below this many screen pixels per drawn one the texts are too small to read.
const READABLE = 0.75;

function domainWidth(fd) {
    return Math.max(1, fd.ports?.length ?? 0) * (PORT_W + GAP) - GAP + 2 * PAD;
}

function addressText(x) {
    const address = reported(x?.address ?? x?.ip);
    if (!address)
        return _("no address yet");
    return reported(x.netmask) ? `${address} / ${x.netmask}` : address;
}

const LIGHT_WORDS = { 1: () => _("identification light on"), 2: () => _("identification light blinking") };

function Controller({ controller, x, width, height, light, stacked }) {
    const domains = controller.faultDomains ?? [];
    const blinking = !!light;
    let dx = x + PAD;
    let dy = HEAD;
    return (
        <g className={"kto-controller" + (blinking ? " kto-blinking" : "")} data-serial={controller.serialNumber}>
            <rect x={x} y={0} width={width} height={height} rx={8} className="kto-controller-box" />
            <text x={x + PAD} y={22} className="kto-controller-title">
                {controller.serialNumber}{controller.primary ? " · " + _("primary") : ""}
            </text>
            <text x={x + PAD} y={40} className="kto-controller-detail">
                {controller.macAddress}{blinking ? " · " + (LIGHT_WORDS[light]?.() ?? _("identification light on")) : ""}
            </text>
            {blinking && <circle cx={x + width - 20} cy={20} r={8} className="kto-blink-light" />}
            {domains.length === 0 &&
                <text x={x + PAD} y={HEAD + 24} className="kto-controller-detail">{_("no fault domains reported")}</text>}
            {domains.map(fd => {
                const w = domainWidth(fd);
                const gx = dx;
                const top = dy;
                if (stacked)
                    dy += DOMAIN_H + GAP;
                else
                    dx += w + GAP;
                return (
                    <g key={fd.id} className="kto-fault-domain" data-domain={fd.id} transform={`translate(0 ${top - HEAD})`}>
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

// The width the picture has on the page, as it changes.
function useWidth() {
    const ref = useRef(null);
    const [width, setWidth] = useState(null);
    useEffect(() => {
        if (!ref.current || typeof ResizeObserver === "undefined")
            return undefined;
        const observer = new ResizeObserver(entries => setWidth(entries[0].contentRect.width));
        observer.observe(ref.current);
        return () => observer.disconnect();
    }, []);
    return [ref, width];
}

export function ArrayPicture({ array, blinking = {} }) {
    const [ref, available] = useWidth();
    if (!array)
        return null;
    const controllers = (array.controllers ?? []).map((c, ci) => ({
        ...c,
        faultDomains: (c.faultDomains ?? []).map(fd => ({ ...fd, ports: ownPorts(fd, ci) })),
    }));
    const sideBySide = c => Math.max(260, (c.faultDomains ?? []).reduce((s, fd) => s + domainWidth(fd) + GAP, 0) - GAP + 2 * PAD);
    const widths = controllers.map(sideBySide);
    const height = HEAD + DOMAIN_H + PAD + 6;
    const total = widths.reduce((s, w) => s + w + 24, 0) - 24;
    const light = c => lightOf(blinking, c);
    const label = format(_("Array $0: $1 controllers"), array.serviceTag, controllers.length);
    if (available !== null && available < READABLE * (total + 4)) {
        // Stacked: one drawing per controller, its domains in a column.
        return (
            <div ref={ref} className="kto-picture-stacked" role="img" aria-label={label}>
                {controllers.map((c, i) => {
                    const domains = c.faultDomains ?? [];
                    const w = Math.max(260, ...domains.map(domainWidth)) + 2 * PAD;
                    const h = HEAD + Math.max(1, domains.length) * (DOMAIN_H + GAP) + PAD;
                    return (
                        <svg key={c.serialNumber || i} className="kto-array-picture" viewBox={`-2 -2 ${w + 4} ${h + 4}`} width={w + 4} height={h + 4}>
                            <Controller controller={c} x={0} width={w} height={h} light={light(c)} stacked />
                        </svg>
                    );
                })}
            </div>
        );
    }
    let x = 0;
    return (
        <div ref={ref}>
            <svg className="kto-array-picture" viewBox={`-2 -2 ${total + 4} ${height + 4}`} width={total + 4} height={height + 4}
                 role="img" aria-label={label}>
                <title>{format(_("Array $0"), array.serviceTag)}</title>
                {controllers.map((c, i) => {
                    const cx = x;
                    x += widths[i] + 24;
                    return <Controller key={c.serialNumber || i} controller={c} x={cx} width={widths[i]} height={height} light={light(c)} />;
                })}
            </svg>
        </div>
    );
}
