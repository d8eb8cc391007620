// Controllers' identification lights as the page keeps them: serial
// number to the blink code last taken.
import { _ } from "./i18n.js";

// The controller's light as the blink codes name it.
export const LIGHT = { 0: () => _("off"), 1: () => _("on"), 2: () => _("blinking") };

// The lights after a blink answer: the controllers that took the code get
// it (0 is off), the others keep theirs.
export function lightsAfter(lights, document, code) {
    const next = { ...lights };
    for (const c of document.controllers ?? [])
        if (c.error === undefined)
            next[c.serialNumber] = code;
    return next;
}

// A controller's light: as the page last set it, else as discovery found it.
export function lightOf(lights, controller) {
    if (controller.serialNumber in lights)
        return lights[controller.serialNumber];
    return { on: 1, blink: 2 }[controller.light] ?? 0;
}

