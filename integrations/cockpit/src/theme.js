// The page follows the web console's style: light, dark, or the browser's
// own choice ("auto"), as the shell keeps it in its "shell:style" entry and
// tells its pages with a "cockpit-style" event. PatternFly's dark tokens
// apply under the pf-v6-theme-dark class on the root element.
export const DARK_CLASS = "pf-v6-theme-dark";

export function isDark(style, systemDark) {
    return style === "dark" || ((style ?? "auto") === "auto" && systemDark);
}

export function followShellStyle(win = window) {
    const query = win.matchMedia?.("(prefers-color-scheme: dark)");
    const apply = style => {
        const chosen = style || win.localStorage.getItem("shell:style") || "auto";
        win.document.documentElement.classList.toggle(DARK_CLASS, isDark(chosen, !!query?.matches));
    };
    win.addEventListener("storage", event => { if (event.key === "shell:style") apply(); });
    win.addEventListener("cockpit-style", event => apply(event.detail?.style));
    query?.addEventListener?.("change", () => apply());
    apply();
}
