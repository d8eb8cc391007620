// The page follows the web console's style: the shell keeps the choice
// ("light", "dark", or "auto" for the system's) in localStorage under
// "shell:style", which this frame shares, and a change reaches the frame as
// a storage event. Dark turns on PatternFly's dark theme class.
export const DARK_CLASS = "pf-v6-theme-dark";
const KEY = "shell:style";

function isDark(style, systemPrefersDark) {
    return style === "dark" || ((style || "auto") === "auto" && systemPrefersDark);
}

export function followShellStyle(win = window) {
    const media = win.matchMedia ? win.matchMedia("(prefers-color-scheme: dark)") : null;
    const apply = () => {
        let style = null;
        try {
            style = win.localStorage.getItem(KEY);
        } catch {
            // Storage refused (a locked-down browser): the system's style.
        }
        win.document.documentElement.classList.toggle(DARK_CLASS, isDark(style, Boolean(media && media.matches)));
    };
    win.addEventListener("storage", event => {
        if (event.key === KEY || event.key === null)
            apply();
    });
    if (media && media.addEventListener)
        media.addEventListener("change", apply);
    apply();
}
