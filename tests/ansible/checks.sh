#!/usr/bin/env bash
# Offline checks of the Ansible collection, one per run:
#   checks.sh sanity|doc|yamllint|flake8|pylint|units SOURCE_DIR
# Exit 77 (skipped) when the tool a check needs is not installed.
#
# sanity runs the ansible-test sanity tests that need no virtual
# environment. Those that do (ansible-doc, import, pep8, pylint,
# validate-modules, yamllint, runtime-metadata, action-plugin-docs, and
# changelog once the collection has one) want
# their requirements from the Python package index, which these machines
# cannot reach; the checks below stand in for them (doc, flake8, pylint,
# yamllint, and units/test_documentation.py for validate-modules, the
# runtime metadata and the changelog).
set -euo pipefail
check=${1:?check}
src=$(cd "${2:?source dir}" && pwd)
here=$src/tests/ansible
collections=$src/integrations/ansible
collection=$collections/ansible_collections/ktoconfig/storage
python=/usr/bin/python3
modules=(ktoconfig_facts ktoconfig_array ktoconfig_connect ktoconfig_bestpractices)

need() {
  command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed ($2)"; exit 77; }
}

work=$(mktemp -d "${TMPDIR:-/tmp}/ktoansible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Whatever the tools keep (ansible-test's folder, ansible's temporary
# files) lands here, never in the machine's home.
export HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_COLLECTIONS_PATH=$collections
mkdir -p "$HOME"

sanity_tests=(compile empty-init future-import-boilerplate ignores line-endings metaclass-boilerplate
  no-assert no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues no-get-exception
  no-illegal-filenames no-main-display no-smart-quotes no-unicode-literals replace-urlopen shebang
  shellcheck symlinks use-argspec-type-path use-compat-six)

# ansible-test wants the collection at ansible_collections/NS/NAME outside
# any other git tree (it would list the files git knows instead).
sanity() { # FOLDER
  local args=() t
  for t in "${sanity_tests[@]}"; do args+=(--test "$t"); done
  (cd "$1" && ansible-test sanity --local --python 3.11 --python-interpreter "$python" --color no "${args[@]}")
}

case $check in
  sanity)
    need ansible-test "Debian's ansible-core"
    copy=$work/tree/ansible_collections/ktoconfig/storage
    mkdir -p "$(dirname "$copy")"
    cp -r "$collection" "$copy"
    sanity "$copy"
    # The same run must fail on a module that breaks what these tests check:
    # a syntax error, a missing boilerplate, a CRLF line end.
    bad=$copy/plugins/modules/ktoconfig_bad.py
    printf '#!/usr/bin/python\r\nimport os\r\ndef broken(:\r\n' >"$bad"
    if out=$(sanity "$copy" 2>&1); then
      echo "FAIL: ansible-test sanity passed a broken module"; exit 1
    fi
    for t in compile future-import-boilerplate metaclass-boilerplate line-endings; do
      grep -q "Found [0-9]* $t issue" <<<"$out" ||
        { echo "FAIL: sanity test $t did not report the broken module"; echo "$out"; exit 1; }
    done
    echo "sanity ran: ${sanity_tests[*]}"
    ;;
  doc)
    need ansible-doc "Debian's ansible-core"
    listed=$(ansible-doc --list ktoconfig.storage)
    for m in "${modules[@]}"; do
      grep -q "^ktoconfig.storage.$m " <<<"$listed" || { echo "FAIL: ansible-doc --list lacks $m"; exit 1; }
      out=$(ansible-doc "ktoconfig.storage.$m")
      # Every option of the argument_spec is shown.
      for option in $(PYTHONPATH=$collections $python -c "
import importlib, sys
print(' '.join(importlib.import_module('ansible_collections.ktoconfig.storage.plugins.modules.$m').argument_spec()))"); do
        grep -Eq "^[-=] $option\b" <<<"$out" || { echo "FAIL: ansible-doc $m does not show $option"; exit 1; }
      done
      grep -q '^EXAMPLES:' <<<"$out" && grep -q '^RETURN VALUES:' <<<"$out" ||
        { echo "FAIL: ansible-doc $m shows no EXAMPLES or RETURN VALUES"; exit 1; }
    done
    # The README's playbook parses and names only real modules.
    $python - "$collection/README.md" "$work/readme.yml" <<'PY'
import re, sys
blocks = re.findall(r'```yaml\n(.*?)```', open(sys.argv[1]).read(), re.S)
plays = [b for b in blocks if b.startswith('- name:')]
assert plays, 'the README has no playbook'
open(sys.argv[2], 'w').write(plays[0])
PY
    ansible-playbook --syntax-check -i localhost, "$work/readme.yml" >/dev/null
    ;;
  yamllint)
    need yamllint "Debian's yamllint"
    config="{extends: default, rules: {line-length: {max: 160}, document-start: disable, truthy: {allowed-values: ['true', 'false'], check-keys: false}}}"
    mapfile -t files < <(find "$collection" "$here" -name '*.yml' -o -name '*.yaml')
    yamllint -s -d "$config" "${files[@]}"
    # The modules' own YAML, as ansible-test's yamllint checks it.
    for m in "${modules[@]}"; do
      for part in DOCUMENTATION EXAMPLES RETURN; do
        PYTHONPATH=$collections $python -c "
import importlib
print(getattr(importlib.import_module('ansible_collections.ktoconfig.storage.plugins.modules.$m'), '$part').strip())" |
          sed '1{/^---$/d}' >"$work/$m.$part.yml"
        yamllint -s -d "$config" "$work/$m.$part.yml"
      done
    done
    ;;
  flake8)
    need flake8 "Debian's flake8"
    # Module files import after their DOCUMENTATION, as Ansible modules do.
    flake8 --max-line-length 120 --extend-ignore E402 "$collections" "$here"
    ;;
  pylint)
    need pylint "Debian's pylint"
    (cd "$collections" && PYTHONPATH=$collections $python -m pylint --rcfile "$here/pylintrc" --score n \
      ansible_collections/ktoconfig/storage/plugins)
    ;;
  units)
    $python -c 'import pytest' 2>/dev/null || { echo "SKIP: python3-pytest is not installed"; exit 77; }
    cd "$here/unit"
    $python -m pytest -q -p no:cacheprovider -W ignore::UserWarning .
    ;;
  *) echo "unknown check $check" >&2; exit 2 ;;
esac
