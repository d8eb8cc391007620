#!/usr/bin/env bash
# Every example line of the README's "Try it" and command sections, and of
# the manual page's EXAMPLES, typed in the lab (scripts/lab) as written:
#   check-examples.sh SOURCE_DIR
# The lines run in order, each in its own shell with nothing on stdin, in
# one lab per document; the first one that does not work as typed (exit
# status not 0; bp check's verdicts 1 and 3 count as working) fails the
# check with its output; a bp check that measures no entry at all fails it
# too. "sudo scripts/lab ARGS" lines start a lab of their own and leave at
# once. Exit 77 (skipped) without root.
set -uo pipefail
src=$1
skip() { echo "SKIPPED: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "the lab needs root (network namespaces)"
command -v ip >/dev/null || skip "no ip (iproute2) here"

# Documents are refused below /tmp (everyone may write it): the examples
# run in a folder of this account's that others cannot change.
work=$(mktemp -d "$("$src/tests/trusted-scratch" /tmp)/kto-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The example lines of the ```sh blocks under the given "## " headings
# (the heading's start is enough), or of every fenced block under "# EXAMPLES"
# of a manual page: continuation lines joined, comments after " #" dropped.
readme_lines() {
    awk -v wanted="$1" '
        /^## / { n = split(wanted, w, "|"); section = 0
                 for (i = 1; i <= n; i++) if (index($0, "## " w[i]) == 1) section = 1 }
        /^```/ { if (fence) { fence = 0 } else { fence = ($0 == "```sh") && section }; next }
        fence { print }' "$2"
}
man_lines() {
    awk '/^# / { section = ($0 == "# EXAMPLES") } /^```/ { fence = !fence && section; next } fence { print }' "$1" |
        sed 's/\\\\$/\\/'
}
joined() {
    local line whole=""
    while IFS= read -r line; do
        if [[ $line == *\\ ]]; then whole+="${line%\\} "; continue; fi
        whole+=$line
        whole=$(sed -E 's/[[:space:]]+#.*$//; s/[[:space:]]+/ /g; s/^ //; s/ $//' <<<"$whole")
        [[ -n $whole ]] && printf '%s\n' "$whole"
        whole=""
    done
}

# The script the lab runs: each line, its output kept, stopping at the first
# line that fails.
runner() {
    local origin=$1 list=$2
    cat <<'RUN'
set -u
n=0
while IFS= read -r line; do
    n=$((n + 1))
    bash -c "$line" </dev/null >"$KTO_EXAMPLE_LOG" 2>&1
    rc=$?
    ok=0
    [[ $rc == 0 ]] && ok=1
    [[ $line == "ktoconfig bp check"* && ($rc == 1 || $rc == 3) ]] && ok=1
    # bp check in the lab's trusted folder measures: at least one entry
    # with its current value, not a refusal of the whole document.
    if ((ok)) && [[ $line == "ktoconfig bp check"* ]]; then
        if [[ $line == *--json* ]]; then
            grep -q '"measured": true' "$KTO_EXAMPLE_LOG" || ok=0
        else
            summary=$(grep -E '^[0-9]+ best practices?:' "$KTO_EXAMPLE_LOG")
            unmeasured=$(sed -nE 's/.* ([0-9]+) not measured.*/\1/p' <<<"$summary")
            [[ -n $summary ]] && (( ${unmeasured:-0} < ${summary%% *} )) || ok=0
        fi
        ((ok)) || echo "measures nothing:" >>"$KTO_EXAMPLE_LOG"
    fi
    if ((!ok)); then
RUN
    printf '        echo "FAIL: %s example %s does not work as typed (exit $rc): $line"\n' "$origin" '$n'
    cat <<RUN
        sed 's/^/    /' "\$KTO_EXAMPLE_LOG"
        exit 1
    fi
    echo "ok: \$line"
done <"$list"
RUN
}

fail=0
check() {
    local origin=$1 lines=$2 lab=() inner="$work/$1.lines"
    : >"$inner"
    while IFS= read -r line; do
        if [[ $line == "sudo scripts/lab"* ]]; then
            read -r -a lab <<<"${line#sudo scripts/lab}"
            if ! out=$("$src/scripts/lab" "${lab[@]}" -- true 2>&1); then
                echo "FAIL: $origin example does not work as typed: $line"
                sed 's/^/    /' <<<"$out"
                fail=1
                return
            fi
            echo "ok: $line"
        else
            printf '%s\n' "$line" >>"$inner"
        fi
    done <<<"$lines"
    [[ -s $inner ]] || { echo "FAIL: $origin has no example lines"; fail=1; return; }
    runner "$origin" "$inner" >"$work/$origin.run"
    KTO_EXAMPLE_LOG=$work/$origin.log "$src/scripts/lab" -- bash "$work/$origin.run" || fail=1
}

check README "$(readme_lines 'Try it|Configuring an array|Preparing the host|Host best practices' "$src/README.md" | joined)"
check ktoconfig.1 "$(man_lines "$src/tools/ktoconfig/ktoconfig.1.scd" | joined)"
exit $fail
