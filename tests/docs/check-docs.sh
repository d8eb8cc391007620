#!/usr/bin/env bash
# The manual pages and the shell completion against the program itself:
#   check-docs.sh man KTOCONFIG SOURCE_DIR MAN_DIR
#   check-docs.sh completion KTOCONFIG SOURCE_DIR
# Every command of `ktoconfig --help` (nested ones too) must have its own
# section in the manual page and be offered by the completion, with every
# option it takes. Exit 77 (skipped) when a tool the check needs is missing.
set -uo pipefail
mode=$1 ktoconfig=$2 src=$3 mandir=${4:-}
fail=0
bad() { echo "FAIL: $*"; fail=1; }
skip() { echo "SKIPPED: $*"; exit 77; }

# "path<TAB>option" for every option of every command, and "path" alone for
# every command; the top level is the empty path.
walk() {
    local path=$1 help sub opt
    help=$("$ktoconfig" $path --help 2>&1) || { bad "ktoconfig $path --help failed"; return; }
    [[ -n $path ]] && printf '%s\n' "$path"
    while read -r opt; do
        [[ $opt == --help ]] || printf '%s|%s\n' "$path" "$opt"
    done < <(sed -n 's/^  \(-[a-zA-Z],\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' <<<"$help")
    while read -r sub; do
        walk "${path:+$path }$sub"
    done < <(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$help")
}
entries=$(walk "")
# Options every program answers but CLI11 does not list per command.
entries+=$'\n|--version'

case $mode in
man)
    command -v man >/dev/null && command -v lexgrog >/dev/null || skip "man-db (man, lexgrog) is not installed"
    [[ -d $mandir ]] || skip "manual pages not built (scdoc missing when configured)"
    for page in "$mandir"/ktoconfig.1 "$mandir"/ctrlsim.1; do
        [[ -s $page ]] || { bad "$page was not built"; continue; }
        warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        [[ -z $warnings ]] || bad "$(basename "$page"): groff warnings: $warnings"
        whatis=$(lexgrog "$page" 2>&1) || bad "lexgrog cannot read $(basename "$page"): $whatis"
        [[ $whatis == *"\"$(basename "$page" .1) - "* ]] || bad "$(basename "$page"): no NAME line: $whatis"
    done
    source_page=$src/tools/ktoconfig/ktoconfig.1.scd
    for heading in "EXIT STATUS" "SETTINGS FILE" "PASSWORD" "JSON OUTPUT" "ENVIRONMENT" "FILES"; do
        grep -qx "# $heading" "$source_page" || bad "ktoconfig(1) has no $heading section"
    done
    for var in KTO_REGISTRY_ROOT KTO_HOST_PROFILE KTTraceLog.log; do
        grep -q "$var" "$source_page" || bad "ktoconfig(1) does not mention $var"
    done
    while IFS='|' read -r path opt; do
        [[ -n $path || -n $opt ]] || continue
        if [[ -z $opt ]]; then
            grep -qx "## $path" "$source_page" || bad "ktoconfig(1) has no section '## $path'"
            if "$ktoconfig" $path --help 2>&1 | grep -q -- '--json'; then
                # The page as built: its JSON reference is rendered from the schemas.
                grep -qx "## $path --json" "$mandir/ktoconfig.1.scd" || bad "ktoconfig(1) shows no JSON shape for '$path'"
            fi
        else
            grep -q -- "\*$opt\*" "$source_page" || bad "ktoconfig(1) does not document ${path:-ktoconfig} $opt"
        fi
    done <<<"$entries"
    grep -q -- '\*--iface\*' "$src/tools/ctrlsim/ctrlsim.1.scd" || bad "ctrlsim(1) lacks --iface"
    ;;
completion)
    script=$src/tools/ktoconfig/ktoconfig.bash-completion
    bash -n "$script" || bad "completion script does not parse"
    # Complete as bash would: the words so far, the cursor on the last one.
    complete_words() {
        bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
                 COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; _ktoconfig; printf "%s\n" "${COMPREPLY[@]}"' \
            _ "$script" "$@"
    }
    [[ $(complete_words ktoconfig di | tr '\n' ' ') == 'discover disks ' ]] || bad "'ktoconfig di<TAB>' is not 'discover disks'"
    got=$(complete_words ktoconfig blink --con)
    [[ $got == --controller ]] || bad "'ktoconfig blink --con<TAB>' gave '$got'"
    tmp=$(mktemp -d) && touch "$tmp/array-one.json" && mkdir "$tmp/array-dir"
    got=$(cd "$tmp" && complete_words ktoconfig configure --settings arr | sort | tr '\n' ' ')
    rm -rf "$tmp"
    [[ $got == "array-dir array-one.json " ]] || bad "'--settings arr<TAB>' gave '$got', not the files"
    # Array tags and controller serial numbers come from the discovery cache.
    cache=$(mktemp -d) && mkdir "$cache/ktoconfig4"
    printf '%s\n' '{"version":1,"arrays":[{"serviceTag":"DEMO001","controllers":[{"mac":"02:4b:54:00:20:01","serial":"SN-DEMO001-A"}]},{"serviceTag":"DEMO002","controllers":[]}]}' >"$cache/ktoconfig4/arrays.json"
    got=$(XDG_CACHE_HOME=$cache complete_words ktoconfig status --array DEMO | tr '\n' ' ')
    [[ $got == "DEMO001 DEMO002 " ]] || bad "'status --array DEMO<TAB>' gave '$got', not the cached tags"
    got=$(XDG_CACHE_HOME=$cache complete_words ktoconfig blink --array DEMO001 --controller SN | tr '\n' ' ')
    [[ $got == "SN-DEMO001-A " ]] || bad "'blink --controller SN<TAB>' gave '$got', not the cached serial"
    rm -rf "$cache"
    while IFS='|' read -r path opt; do
        [[ -n $path || -n $opt ]] || continue
        if [[ -z $opt ]]; then
            parent=${path% *}; [[ $parent == "$path" ]] && parent=""
            child=${path##* }
            words=$(bash -c 'source "$1"; _ktoconfig_commands "$2"' _ "$script" "$parent")
            [[ " $words " == *" $child "* ]] || bad "completion does not offer command '$path'"
        else
            words=$(bash -c 'source "$1"; _ktoconfig_options "$2"' _ "$script" "$path")
            [[ " $words " == *" $opt "* ]] || bad "completion does not offer ${path:-ktoconfig} $opt"
        fi
    done <<<"$entries"
    ;;
*) echo "usage: $0 man|completion KTOCONFIG SOURCE_DIR [MAN_DIR]"; exit 2 ;;
esac
exit $fail
