#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The KTOConfig4 developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: ktoconfig_bestpractices
short_description: Check or apply a storage host's best practices
description:
  - With I(state=checked), measures every best practice of a best-practice
    document that is for this host (C(ktoconfig bp check)) and returns the
    analysis; with I(fail_on_drift=true) the task fails when one needs a
    change.
  - With I(state=applied), makes the change of every best practice that
    needs one, or of the I(only) numbered ones (C(ktoconfig bp apply)).
  - In check mode I(state=applied) runs C(ktoconfig bp apply --dry-run) and
    changes nothing; with C(--diff) each value's before and after is shown.
version_added: 4.0.0
author:
  - KTOConfig4 developers (@ktoconfig4)
extends_documentation_fragment:
  - ktoconfig.storage.ktoconfig
options:
  state:
    description:
      - C(checked) analyses and changes nothing.
      - C(applied) changes what needs a change.
    type: str
    choices: [checked, applied]
    default: checked
  document:
    description:
      - The best-practice document. Default is the one the host's
        ktoconfig settings name.
    type: path
  only:
    description:
      - With I(state=applied), only these best practices, by the numbers
        the analysis gives them.
    type: list
    elements: int
    default: []
  fail_on_drift:
    description:
      - With I(state=checked), fail when a best practice needs a change.
    type: bool
    default: false
requirements:
  - ktoconfig on the managed host, run as root (the analysis needs
    administrator rights)
notes:
  - A best practice that could not be measured is named in a warning.
  - The document is analysed as a private copy and left as it is, so a
    document the play distributes stays unchanged from run to run.
attributes:
  diff_mode:
    support: full
    description: With I(state=applied), each changed value before and after.
'''

EXAMPLES = r'''
- name: Fail when the host has drifted from its best practices
  ktoconfig.storage.ktoconfig_bestpractices:
    document: /etc/ktoconfig4/bestpractices.xml
    fail_on_drift: true

- name: Apply two of them (numbered as the analysis numbers them), showing each value's before and after
  ktoconfig.storage.ktoconfig_bestpractices:
    document: /etc/ktoconfig4/bestpractices.xml
    state: applied
    only: [4, 5]
  diff: true
'''

RETURN = r'''
entries:
  description:
    - One per best practice considered, each with its C(number), C(caption),
      C(current) value (with I(state=applied), as the run left it), the
      C(recommended) value a change sets, the C(acceptable) values, whether
      it is C(compliant) and C(measured), and with I(state=applied) its
      C(before), C(after) and C(changed).
  returned: always
  type: list
  elements: dict
  sample: [{"number": 1, "caption": "TCP keepalive time", "current": "7200", "recommended": "300",
            "acceptable": "60-600", "compliant": false, "measured": true}]
drift:
  description: The best practices that need a change, as C("number caption").
  returned: always
  type: list
  elements: str
  sample: ["1 TCP keepalive time"]
unmeasured:
  description: The best practices that could not be measured, as C("number caption reason").
  returned: always
  type: list
  elements: str
  sample: []
report:
  description: What ktoconfig printed, as it printed it.
  returned: always
  type: raw
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ktoconfig.storage.plugins.module_utils.ktoconfig import (
    EXIT_FAILED, EXIT_OK, EXIT_UNMEASURED, Ktoconfig, KtoconfigError, common_argument_spec)


def argument_spec():
    spec = common_argument_spec()
    spec.update(
        state=dict(type='str', choices=['checked', 'applied'], default='checked'),
        document=dict(type='path'),
        only=dict(type='list', elements='int', default=[]),
        fail_on_drift=dict(type='bool', default=False),
    )
    return spec


def first(raw, *keys):
    for key in keys:
        if key in raw:
            return raw[key]
    return None


def entry_of(raw):
    """One entry in one shape, from either form the program prints."""
    entry = dict(number=first(raw, 'index', 'number'), caption=raw.get('caption', ''),
                 current=first(raw, 'current', 'currentValue', 'before'),
                 recommended=first(raw, 'recommended', 'after'),
                 acceptable=raw.get('acceptableValue'),
                 measured=raw.get('measured', 'error' not in raw))
    if 'compliant' in raw:
        entry['compliant'] = raw['compliant']
    elif 'needsChange' in raw:
        entry['compliant'] = not raw['needsChange']
    elif 'change' in raw:
        entry['compliant'] = False
    reason = first(raw, 'reason', 'error')
    if reason:
        entry['reason'] = reason
    for key in ('before', 'after', 'changed', 'change', 'result', 'severity'):
        if key in raw:
            entry[key] = raw[key]
    if 'change' in raw and 'after' not in raw:
        entry['after'] = raw['change']
    return entry


def entries_of(report):
    raw = report.get('entries', []) if isinstance(report, dict) else report or []
    return [entry_of(r) for r in raw]


def label(entry):
    return '%s %s' % (entry['number'], entry['caption'])


def entry_changes(entry):
    if 'changed' in entry:
        return bool(entry['changed'])
    return 'change' in entry or str(entry.get('result', '')).startswith('applied')


def summary(report):
    entries = entries_of(report)
    return dict(report=report, entries=entries,
                drift=[label(e) for e in entries if e.get('compliant') is False and e['measured']],
                unmeasured=['%s: %s' % (label(e), e.get('reason', '')) for e in entries if not e['measured']])


def document_args(module):
    return ['--document', module.params['document']] if module.params['document'] else []


def check(module, cli):
    rc, report = cli.json(['bp', 'check'] + document_args(module), accept=(EXIT_OK, EXIT_FAILED, EXIT_UNMEASURED))
    result = summary(report)
    result['changed'] = False
    if module.params['fail_on_drift'] and (rc == EXIT_FAILED or result['drift']):
        raise KtoconfigError('best practices need a change: %s' % ', '.join(result['drift'] or ['see entries']),
                             rc=rc, fields=result)
    return result


def apply(module, cli):
    args = ['bp', 'apply'] + document_args(module)
    for number in module.params['only']:
        args += ['--only', str(number)]
    if module.check_mode:
        args.append('--dry-run')
    rc, report = cli.json(args, accept=(EXIT_OK, EXIT_FAILED))
    result = summary(report)
    changing = [e for e in result['entries'] if entry_changes(e)]
    result['changed'] = bool(report.get('changed')) if isinstance(report, dict) and 'changed' in report \
        else bool(changing)
    result['diff'] = dict(before=dict((label(e), e.get('before', e['current'])) for e in changing),
                          after=dict((label(e), e.get('after', e['recommended'])) for e in changing))
    if rc == EXIT_FAILED:
        failed = [e for e in result['entries'] if e.get('reason') or str(e.get('result', '')).startswith('failed')]
        reasons = '; '.join('%s: %s' % (label(e), e.get('reason') or e.get('result')) for e in failed)
        raise KtoconfigError('best practices not applied: %s' % (reasons or 'see entries'), rc=rc, fields=result)
    return result


def main():
    module = AnsibleModule(argument_spec=argument_spec(), supports_check_mode=True)
    cli = Ktoconfig(module)
    try:
        result = apply(module, cli) if module.params['state'] == 'applied' else check(module, cli)
    except KtoconfigError as exc:
        exc.fail(module)
    for text in result['unmeasured']:
        module.warn('best practice not measured: %s' % text)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
