// The page's place as its address holds it: /TAB with ?array=TAG (the
// chosen array) and ?follow=TAG (a configuration being followed). Unknown
// tabs fall back to the arrays.
export const TABS = ["arrays", "configure", "blink", "disks", "host", "bp"];

export function routeOf(location) {
    const tab = TABS.includes(location?.path?.[0]) ? location.path[0] : "arrays";
    const options = location?.options ?? {};
    const one = v => (Array.isArray(v) ? v[0] : v) || undefined;
    return { tab, array: one(options.array), follow: tab === "configure" ? one(options.follow) : undefined };
}

export function locationOf(route) {
    const options = {};
    if (route.array)
        options.array = route.array;
    if (route.follow && route.tab === "configure")
        options.follow = route.follow;
    return { path: [route.tab ?? "arrays"], options };
}
