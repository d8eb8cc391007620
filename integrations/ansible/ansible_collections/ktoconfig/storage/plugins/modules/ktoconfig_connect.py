#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The KTOConfig4 developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: ktoconfig_connect
short_description: Connect this host to a configured storage array over iSCSI
description:
  - Joins an initialised array to this host with C(ktoconfig connect); the
    iSCSI portals of the array's fault domains are added, their targets
    discovered and logged in to over every adapter that reaches them, and
    multipath configured when asked.
  - What exists already (a known portal, a session present) is left alone,
    so a second run reports no change.
  - In check mode the plan (C(ktoconfig connect --dry-run)) is returned, and
    shown as the diff with C(--diff); nothing is changed.
version_added: 4.0.0
author:
  - KTOConfig4 developers
extends_documentation_fragment:
  - ktoconfig.storage.ktoconfig
  - ktoconfig.storage.ktoconfig.discovery
options:
  array:
    description:
      - The service tag of the array; it must be initialised.
    type: str
    required: true
  user:
    description:
      - The CHAP user name for the logins.
      - Requires I(secret).
    type: str
  secret:
    description:
      - The CHAP secret. It is passed to ktoconfig on standard input, never
        as an argument.
      - Requires I(user).
    type: str
  multipath:
    description:
      - Configure multipath for the array's devices with this path
        selection policy (for example C(round-robin)).
      - Without it multipath is left as it is.
    type: str
requirements:
  - ktoconfig on the managed host, holding CAP_NET_RAW or run as root, and
    the host's iSCSI initiator
attributes:
  diff_mode:
    support: full
'''

EXAMPLES = r'''
- name: Show what connecting would do
  ktoconfig.storage.ktoconfig_connect:
    array: DEMO001
  check_mode: true
  diff: true

- name: Connect with CHAP and multipath
  ktoconfig.storage.ktoconfig_connect:
    array: DEMO001
    user: host1
    secret: "{{ vault_chap_secret }}"
    multipath: round-robin
'''

RETURN = r'''
plan:
  description:
    - What C(ktoconfig connect --json) printed (with C(--dry-run) in check
      mode); portals with their C(state) (C(add) or C(known)), targets with
      their C(logins) (C(login) or C(present)), the multipath section,
      unreachable portals and, after a real run, the C(steps) done.
  returned: always
  type: dict
  sample: {"array": "DEMO001", "dryRun": true, "changed": false,
           "portals": [{"address": "203.0.113.10", "port": 3260, "state": "add", "adapters": ["eth1"]}],
           "targets": [], "unreachable": [], "multipath": null, "steps": []}
steps:
  description: The actions done, each with its status and message.
  returned: unless in check mode
  type: list
  elements: dict
  sample: [{"step": "login", "target": "iqn.2002-03.test.array:demo001.a0", "adapter": "eth1",
            "status": 0, "hex": "0x00000000", "message": "", "changed": true}]
unreachable:
  description: The portals no adapter of this host reaches.
  returned: always
  type: list
  elements: dict
  sample: [{"address": "198.51.100.30", "port": 3260, "reason": "no adapter on its subnet"}]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ktoconfig.storage.plugins.module_utils.ktoconfig import (
    EXIT_FAILED, EXIT_OK, Ktoconfig, KtoconfigError, common_argument_spec, error_message)


def argument_spec():
    spec = common_argument_spec(discovery=True)
    spec.update(
        array=dict(type='str', required=True),
        user=dict(type='str'),
        secret=dict(type='str', no_log=True),
        multipath=dict(type='str'),
    )
    return spec


def portal_text(portal):
    return '%s:%s' % (portal.get('address'), portal.get('port', 3260))


def plan_state(plan, planned):
    """The host as the plan finds it (`planned` false), or as it leaves it."""
    portals = [portal_text(p) for p in plan.get('portals') or [] if planned or p.get('state') == 'known']
    logins = []
    for target in plan.get('targets') or []:
        for login in target.get('logins') or []:
            if planned or login.get('state') == 'present':
                logins.append('%s via %s' % (target.get('name'), login.get('adapter')))
    state = dict(portals=sorted(portals), logins=sorted(logins))
    multipath = plan.get('multipath')
    if planned and isinstance(multipath, dict) and multipath.get('write'):
        state['multipath'] = multipath.get('device', '')
    return state


def would_change(plan):
    return plan_state(plan, False) != plan_state(plan, True)


def failed_steps(plan):
    return [s for s in plan.get('steps') or [] if s.get('status') not in (0, None)]


def connect(module, cli):
    params = module.params
    args = ['connect', '--array', params['array']] + cli.discovery_args()
    if params['user']:
        args += ['--user', params['user']]
    if params['multipath']:
        args += ['--multipath', params['multipath']]
    if module.check_mode:
        args.append('--dry-run')
    summary = None
    try:
        rc, plan = cli.json(args, secret=params['secret'], accept=(EXIT_OK, EXIT_FAILED))
    except KtoconfigError as exc:
        # A run that failed still says what it planned and did.
        if exc.rc != EXIT_FAILED or not isinstance(exc.result, dict) or 'portals' not in exc.result:
            raise
        rc, plan, summary = exc.rc, exc.result, exc
    plan = plan or {}
    result = dict(plan=plan, unreachable=plan.get('unreachable') or [],
                  diff=dict(before=plan_state(plan, False), after=plan_state(plan, True)))
    for portal in result['unreachable']:
        module.warn('portal %s is not reached by any adapter: %s' % (portal_text(portal), portal.get('reason', '')))
    if not module.check_mode:
        result['steps'] = plan.get('steps') or []
        result['changed'] = bool(plan.get('changed'))
    failed = failed_steps(plan)
    if rc != EXIT_OK or failed:
        # A plan with nothing to connect to (no portal reachable) ends in
        # exit 1 too, its reason on standard error.
        messages = ['%s %s%s: %s' % (s.get('step'), s.get('target', ''),
                                     ' via %s' % s['adapter'] if s.get('adapter') else '',
                                     s.get('message') or s.get('hex')) for s in failed]
        message = summary.msg if summary else '; '.join(messages) or error_message(rc, None, cli.last_stderr)
        raise KtoconfigError(message, rc=rc, error=summary.error if summary else None, fields=result,
                             stderr=cli.last_stderr)
    if module.check_mode:
        result['changed'] = would_change(plan)
    return result


def main():
    module = AnsibleModule(argument_spec=argument_spec(), required_together=[('user', 'secret')],
                           supports_check_mode=True)
    try:
        result = connect(module, Ktoconfig(module))
    except KtoconfigError as exc:
        exc.fail(module)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
