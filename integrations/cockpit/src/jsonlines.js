// Splits ktoconfig's --json-lines output (one JSON object a line, each with
// an "event") into objects. Output arrives in pieces of any size, so a line
// may be split anywhere, even inside a multi-byte character's escape.

// A line longer than this is no event of ours: drop it rather than let a
// runaway producer fill the page's memory.
export const MAX_LINE = 1024 * 1024;

function parseLine(text) {
    const line = text.trim();
    if (line === "")
        return null;
    let value;
    try {
        value = JSON.parse(line);
    } catch (ex) {
        return { event: "unreadable", line: line.slice(0, 200), message: ex.message };
    }
    if (value === null || typeof value !== "object" || Array.isArray(value) || typeof value.event !== "string")
        return { event: "unreadable", line: line.slice(0, 200), message: "no \"event\" in the line" };
    return value;
}

export class JsonLines {
    constructor() {
        this.rest = "";
        this.overlong = false;
    }

    // Takes the next piece of output, returns the events it completed.
    push(chunk) {
        const events = [];
        let text = this.rest + chunk;
        let end;
        while ((end = text.indexOf("\n")) >= 0) {
            const line = text.slice(0, end);
            text = text.slice(end + 1);
            if (this.overlong) {
                this.overlong = false;
                continue;
            }
            const event = parseLine(line);
            if (event)
                events.push(event);
        }
        if (text.length > MAX_LINE) {
            if (!this.overlong)
                events.push({ event: "unreadable", line: text.slice(0, 200), message: "line longer than " + MAX_LINE + " characters" });
            this.overlong = true;
            text = "";
        }
        this.rest = text;
        return events;
    }

    // The output has ended: a last line without its line end still counts.
    end() {
        const text = this.rest;
        this.rest = "";
        if (this.overlong) {
            this.overlong = false;
            return [];
        }
        const event = parseLine(text);
        return event ? [event] : [];
    }
}
