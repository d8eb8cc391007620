#!/usr/bin/env bash
# Builds both Debian packages (ktoconfig4 and ktoconfig4-cockpit) from this
# build tree, installs them on this machine with apt-get, runs the installed
# programs as an unprivileged user (discovery against the installed ctrlsim
# in network namespaces as a member of group ktoconfig, and the refusal to a
# non-member), opens the installed page in cockpit-ws, purges
# both, and checks the machine is as before: no file, package or library of
# them left. It changes the machine while it runs, so it runs only where CI
# says so (CI set) and as root; exit 77 (skipped) elsewhere.
#   check-package.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2
skip() { echo "SKIPPED: $*"; exit 77; }
[[ -n ${CI:-} ]] || skip "installs a package on this machine: runs in CI only (CI=true)"
[[ $(id -u) -eq 0 ]] || skip "needs root to install a package"
for tool in apt-get dpkg dpkg-deb cpack setpriv getcap; do
    command -v "$tool" >/dev/null || skip "no $tool here"
done

# A run killed before its clean-up left its marker: remove what it installed.
marker=/var/tmp/ktoconfig4-package-test.pid
if [[ -e $marker ]] && ! kill -0 "$(cat "$marker")" 2>/dev/null; then
    echo "removing the package a killed run left installed"
    # One at a time: apt-get refuses the whole list for a package it never knew.
    for p in ktoconfig4-cockpit ktoconfig4; do apt-get purge -y -qq "$p" >/dev/null 2>&1 || true; done
    rm -f "$marker"
fi
if dpkg-query -W -f='${Status}' ktoconfig4 2>/dev/null | grep -q installed; then
    skip "ktoconfig4 is installed on this machine already; not touching it"
fi

work=$(mktemp -d /tmp/ktopkg.XXXXXX)
chmod 755 "$work"
installed=0
fail=0
bad() { echo "FAIL: $*"; fail=1; }
cleanup() {
    if ((installed)); then
        apt-get purge -y -qq -o DPkg::Lock::Timeout=120 "${purge[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail=1; }
    fi
    rm -f "$marker"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The package, built apart from the tree's own package folder.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/ktoconfig4_*.deb 2>/dev/null | head -1)
[[ -f $deb ]] || { echo "FAIL: cpack made no package"; cat "$work/cpack.log"; exit 1; }
# The web console page's package: both are built, or the test fails.
missing=$(sed -n 's/^KTO_COCKPIT_PAGE_MISSING:INTERNAL=//p' "$build/CMakeCache.txt")
grep -q '^KTO_COCKPIT_PAGE_MISSING:INTERNAL=' "$build/CMakeCache.txt" || missing="no page in this build tree"
[[ -z $missing ]] || { echo "FAIL: the web console page is not built: $missing"; exit 1; }
cockpit_deb=$("$src/packaging/cockpit-package" "$build" "$work/out") || { echo "FAIL: no ktoconfig4-cockpit package"; exit 1; }
debs=("$deb" "$cockpit_deb") purge=(ktoconfig4-cockpit ktoconfig4)
dpkg-deb -c "$cockpit_deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/cockpit-files"
[[ $(dpkg-deb -f "$cockpit_deb" Depends) == "cockpit-bridge, ktoconfig4 (= $(dpkg-deb -f "$deb" Version))" ]] ||
    bad "ktoconfig4-cockpit Depends: $(dpkg-deb -f "$cockpit_deb" Depends)"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)
for f in /usr/bin/ktoconfig /usr/libexec/ktoconfig4/ktoconfig /usr/libexec/ktoconfig4/npf.sys /usr/bin/ctrlsim \
         "/usr/lib/$arch/libKTOConfig4.so.4" "/usr/lib/$arch/npf.sys" /usr/share/man/man1/ktoconfig.1.gz \
         /usr/share/man/man1/ctrlsim.1.gz /usr/share/bash-completion/completions/ktoconfig \
         /usr/share/doc/ktoconfig4/copyright /usr/share/ktoconfig4/profiles/demo.json \
         /usr/share/ktoconfig4/examples/demo-array.json /etc/ktoconfig4/bestpractices.xml \
         /usr/share/ktoconfig4/schemas/common.schema.json /usr/share/ktoconfig4/schemas/error.schema.json; do
    grep -qx -- "$f" "$work/files" || bad "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libpcap0.8 libssl3 libstdc++6; do [[ $depends == *"$d"* ]] || bad "Depends lacks $d: $depends"; done

# Without setcap the post-install step says so and still succeeds.
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/ktoconfig4/bestpractices.xml "$work/control/conffiles" 2>/dev/null ||
    bad "the default best-practice document is no conffile"
mkdir "$work/nosetcap"
for t in sh echo; do ln -s "$(command -v $t)" "$work/nosetcap/$t"; done
out=$(PATH=$work/nosetcap "$work/control/postinst" configure 2>&1) || bad "postinst fails without setcap: $out"
[[ $out == *"setcap is not installed"* ]] || bad "postinst says nothing when setcap is missing: $out"

dpkg-query -W -f='${Package}\n' | sort >"$work/before"
group_before=$(getent group ktoconfig)
echo $$ >"$marker"
installed=1
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=120 "${debs[@]}" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log"
    echo "FAIL: apt-get install failed"
    exit 1
fi
readelf -d "/usr/lib/$arch/libKTOConfig4.so.4" | grep -q 'SONAME.*\[libKTOConfig4.so.4\]' || bad "no SONAME libKTOConfig4.so.4"
getcap /usr/libexec/ktoconfig4/ktoconfig | grep -q 'cap_net_raw[=+]ep' || bad "ktoconfig has no cap_net_raw+ep"
man -w ktoconfig >/dev/null 2>&1 || bad "man ktoconfig finds no page"
[[ -f /usr/share/cockpit/ktoconfig4/index.js && -f /usr/share/cockpit/ktoconfig4/manifest.json ]] ||
    bad "ktoconfig4-cockpit installed no page in /usr/share/cockpit/ktoconfig4"
cockpit-bridge --packages 2>/dev/null | grep -q '^ktoconfig4 ' || bad "cockpit-bridge does not list the ktoconfig4 page"
# The installed page as the web console serves it: cockpit-ws with a local
# session, the machine's own package folders.
ws=/usr/lib/cockpit/cockpit-ws
[[ -x $ws ]] || ws=/usr/libexec/cockpit-ws
if [[ -x $ws ]]; then
    mkdir -p -m 0700 "$work/ws-home" "$work/ws-runtime"
    opened=$(HOME=$work/ws-home XDG_RUNTIME_DIR=$work/ws-runtime python3 - "$ws" <<'PY' 2>&1
import json, socket, subprocess, sys, time, urllib.request
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
ws = subprocess.Popen([sys.argv[1], "--local-session=cockpit-bridge", "--no-tls", "--address", "127.0.0.1",
                       "--port", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                      start_new_session=True)
base = f"http://127.0.0.1:{port}/cockpit/@localhost/ktoconfig4/"
try:
    for _ in range(150):
        try:
            manifest = json.load(urllib.request.urlopen(base + "manifest.json", timeout=10))
            break
        except OSError:
            time.sleep(0.1)
    else:
        sys.exit("cockpit-ws served no ktoconfig4/manifest.json")
    page = urllib.request.urlopen(base + "index.html", timeout=10).read().decode()
    script = urllib.request.urlopen(base + "index.js", timeout=10).read()
    label = manifest["tools"]["index"]["label"]
    if "index.js" not in page or len(script) < 1000:
        sys.exit(f"the served page is not the built one: {page[:200]!r}")
    print(label)
finally:
    ws.terminate()
    ws.wait(10)
PY
    ) || bad "the installed page does not open in cockpit-ws: $opened"
    [[ $opened == "Storage arrays" ]] || bad "the installed page's navigation entry reads: $opened"
else
    bad "no cockpit-ws to open the installed page with (apt-get install cockpit-ws)"
fi

# An unprivileged user with a home of its own.
home=$work/home
mkdir -p "$home" && chown 65534:65534 "$home"
as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all env -i PATH=/usr/bin:/bin HOME="$home")
version=$(cd "$home" && "${as_user[@]}" ktoconfig --version 2>&1) || bad "ktoconfig --version failed: $version"
[[ $(head -1 <<<"$version") == "ktoconfig $(dpkg-deb -f "$deb" Version)"* ]] || bad "--version says: $version"
[[ $version == *"libpcap version"* && $version == *OpenSSL* ]] || bad "--version lacks the libraries: $version"
mkdir -p "$work/keys"
# Array commands: a member of group ktoconfig discovers; anyone else is
# refused, capability or not.
gid=$(getent group ktoconfig | cut -d: -f3)
[[ -n $gid ]] || bad "the package made no group ktoconfig"
as_member=(setpriv --reuid=65534 --regid=65534 --groups="${gid:-0}" --inh-caps=-all env -i PATH=/usr/bin:/bin HOME="$home")
lab() {
    KTO_CTRLSIM=/usr/bin/ctrlsim KTO_CTRLSIM_KEY_DIR=$work/keys \
        "$src/scripts/netns" run --profile /usr/share/ktoconfig4/profiles/demo.json -- "$@"
}
found=$(lab "${as_member[@]}" ktoconfig discover --timeout 3 --json 2>"$work/discover.err")
arrays=$(grep -c '"serviceTag"' <<<"$found")
[[ $arrays == 3 ]] || bad "installed ktoconfig discover found '${arrays:-nothing}': $found $(cat "$work/discover.err")"
refused=$(lab "${as_user[@]}" ktoconfig discover --timeout 3 --json 2>&1); rc=$?
[[ $rc == 1 && $refused == *"array commands need root or membership of group ktoconfig"* && $refused != *serviceTag* ]] ||
    bad "a non-member discovered: exit $rc: $refused"

# bp check works on the installed default document, leaves it as it is, and
# says it needs root to anyone else.
sum=$(sha256sum /etc/ktoconfig4/bestpractices.xml)
report=$(cd "$home" && KTO_REGISTRY_ROOT=$work/registry ktoconfig bp check --json 2>"$work/bp.err"); rc=$?
[[ $rc == 0 || $rc == 1 || $rc == 3 ]] || bad "bp check on the default document: exit $rc $(cat "$work/bp.err")"
[[ $report == *'"document": "/etc/ktoconfig4/bestpractices.xml"'* ]] || bad "bp check used another document: $report"
[[ $(sha256sum /etc/ktoconfig4/bestpractices.xml) == "$sum" ]] || bad "bp check changed the default document"
denied=$(cd "$home" && "${as_user[@]}" ktoconfig bp check 2>&1); rc=$?
[[ $rc == 1 && $denied == *"bp check needs root"* ]] || bad "bp check as a user: exit $rc: $denied"

# Removed: nothing of it stays.
apt-get purge -y -qq -o DPkg::Lock::Timeout=120 "${purge[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; bad "apt-get purge failed"; }
installed=0
rm -f "$marker"
dpkg-query -W -f='${Package}\n' | sort >"$work/after"
diff -u "$work/before" "$work/after" || bad "the package list changed"
while read -r f; do
    [[ -d $f && ! -L $f ]] && continue
    [[ -e $f || -L $f ]] && bad "left behind: $f"
done < <(cat "$work/files" "$work/cockpit-files" 2>/dev/null)
for d in /usr/libexec/ktoconfig4 /usr/share/ktoconfig4 /usr/share/doc/ktoconfig4 /usr/share/cockpit/ktoconfig4 /etc/ktoconfig4; do
    [[ -e $d ]] && bad "left behind: $d"
done
ldconfig -p | grep -q libKTOConfig4 && bad "the loader cache still has libKTOConfig4"
[[ -z $group_before ]] && getent group ktoconfig >/dev/null && bad "left behind: group ktoconfig"
((fail)) || echo "package installs, runs for an unprivileged user and goes away whole"
exit $fail
