#!/bin/bash
# tools/ktoconfig's folders form layers: no folder includes a header of a
# folder that (directly or through others) includes one of its own.
# Prints each cycle found; exit 1 when there is one.
set -euo pipefail
root=${1:?source folder}/tools/ktoconfig
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for dir in "$root"/*/; do
    from=$(basename "$dir")
    { grep -ho '#include "tools/ktoconfig/[a-z]*/' "$dir"* 2>/dev/null || true; } | sed 's|.*tools/ktoconfig/||; s|/$||' |
        sort -u | while read -r to; do if [ "$to" != "$from" ]; then echo "$from $to"; fi; done
done >"$edges"
# tsort names a cycle on stderr and fails.
if ! out=$(tsort "$edges" 2>&1 >/dev/null); then
    echo "include cycle between tools/ktoconfig's folders:" >&2
    echo "$out" >&2
    while read -r a b; do echo "  $a -> $b"; done <"$edges" >&2
    exit 1
fi
