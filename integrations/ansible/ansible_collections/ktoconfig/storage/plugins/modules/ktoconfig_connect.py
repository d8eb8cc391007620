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
  - KTOConfig4 developers (@ktoconfig4)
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
      - Requires I(secret) or I(secret_file).
    type: str
  secret:
    description:
      - The CHAP secret. It is passed to ktoconfig on standard input, never
        as an argument.
      - One line; a secret holding a line break (CR or LF) is refused
        before anything is sent.
      - Requires I(user).
    type: str
  secret_file:
    description:
      - A file on the managed host holding the CHAP secret as its one line,
        read by C(ktoconfig connect --secret-file). It must be the user's
        own (or root's) and private to it (mode 0600).
      - Mutually exclusive with I(secret); requires I(user).
    type: path
  target_user:
    description:
      - Mutual CHAP - the user name the target proves itself with in turn;
        a target that cannot prove it is refused.
      - Requires I(user) and I(target_secret_file).
    type: str
  target_secret_file:
    description:
      - A file on the managed host holding the target's CHAP secret as its
        one line (mode 0600), read by C(ktoconfig connect
        --target-secret-file).
      - Requires I(target_user).
    type: path
  multipath:
    description:
      - Configure multipath for the array's devices with this path
        grouping policy, as C(multipath.conf) names it.
      - C(failover) uses one path at a time, C(multibus) spreads the I/O
        over all paths, C(group_by_prio) groups the paths by their weight.
      - Without it multipath is left as it is.
    type: str
    choices: [failover, multibus, group_by_prio]
requirements:
  - ktoconfig on the managed host, holding CAP_NET_RAW or run as root, and
    the host's iSCSI initiator
attributes:
  diff_mode:
    support: full
    description: Shows the portals, logins (target, portal and adapter) and multipath section before and after.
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
    multipath: multibus

- name: Connect with the CHAP secret from a file on the host
  ktoconfig.storage.ktoconfig_connect:
    array: DEMO001
    user: host1
    secret_file: /etc/ktoconfig4/chap.secret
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
  sample: {"serviceTag": "DEMO001", "dryRun": true, "changed": false,
           "portals": [{"address": "203.0.113.10", "port": 3260, "state": "add", "adapters": ["eth1"]}],
           "targets": [], "unreachable": [], "multipath": null, "steps": []}
steps:
  description: The actions done, each with what it did (message) or, when it failed, why (error).
  returned: unless in check mode
  type: list
  elements: dict
  sample: [{"step": "login", "target": "iqn.2002-03.test.array:demo001.a0", "adapter": "eth1",
            "message": "", "changed": true}]
unreachable:
  description: The portals no adapter of this host reaches.
  returned: always
  type: list
  elements: dict
  sample: [{"address": "198.51.100.30", "port": 3260, "reason": "no adapter on its subnet"}]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ktoconfig.storage.plugins.module_utils.ktoconfig import (
    EXIT_FAILED, EXIT_OK, Ktoconfig, KtoconfigError, common_argument_spec, error_message, secret_source)

# As multipath.conf names the path grouping policies (ktoconfig connect --multipath).
MULTIPATH_POLICIES = ['failover', 'multibus', 'group_by_prio']


def argument_spec():
    spec = common_argument_spec(discovery=True)
    spec.update(
        array=dict(type='str', required=True),
        user=dict(type='str'),
        secret=dict(type='str', no_log=True),
        secret_file=dict(type='path', no_log=False),
        target_user=dict(type='str'),
        target_secret_file=dict(type='path', no_log=False),
        multipath=dict(type='str', choices=MULTIPATH_POLICIES),
    )
    return spec


def portal_text(portal):
    return '%s:%s' % (portal.get('address'), portal.get('port', 3260))


def plan_state(plan, planned, policy):
    """The host as the plan finds it (`planned` false), or as it leaves it."""
    portals = [portal_text(p) for p in plan.get('portals') or [] if planned or p.get('state') == 'known']
    logins = []
    for target in plan.get('targets') or []:
        for login in target.get('logins') or []:
            if planned or login.get('state') == 'present':
                logins.append('%s at %s via %s' % (target.get('name'), target.get('portal'), login.get('adapter')))
    state = dict(portals=sorted(portals), logins=sorted(set(logins)))
    multipath = plan.get('multipath')
    if isinstance(multipath, dict):
        section = dict(policy=multipath.get('policyName', policy), device=multipath.get('device', '').splitlines())
        if planned or not multipath.get('write', True):
            state['multipath'] = section
        else:
            state['multipath'] = None
    return state


def would_change(plan, policy):
    return plan_state(plan, False, policy) != plan_state(plan, True, policy)


def failed_steps(plan):
    return [s for s in plan.get('steps') or [] if s.get('error')]


def connect_args(module, cli):
    """The program's arguments and what goes to its standard input."""
    params = module.params
    secret_args, secret = secret_source(params, 'secret', 'secret_file', '--secret-file')
    args = ['connect', '--array', params['array']] + cli.discovery_args()
    if params['user']:
        args += ['--user', params['user']] + secret_args
    if params['target_user']:
        args += ['--target-user', params['target_user'], '--target-secret-file', params['target_secret_file']]
    if params['multipath']:
        args += ['--multipath', params['multipath']]
    if module.check_mode:
        # The plan needs no secret.
        return args + ['--dry-run'], None
    return args, secret


def connect(module, cli):
    params = module.params
    args, secret = connect_args(module, cli)
    summary = None
    try:
        rc, plan = cli.json(args, secret=secret, accept=(EXIT_OK, EXIT_FAILED))
    except KtoconfigError as exc:
        # A run that failed still says what it planned and did.
        if exc.rc != EXIT_FAILED or not isinstance(exc.result, dict) or 'portals' not in exc.result:
            raise
        rc, plan, summary = exc.rc, exc.result, exc
    plan = plan or {}
    policy = params['multipath']
    result = dict(plan=plan, unreachable=plan.get('unreachable') or [],
                  diff=dict(before=plan_state(plan, False, policy), after=plan_state(plan, True, policy)))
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
                                     s['error'].get('message') or s['error'].get('hex')) for s in failed]
        message = summary.msg if summary else '; '.join(messages) or error_message(rc, None, cli.last_stderr)
        raise KtoconfigError(message, rc=rc, error=summary.error if summary else None, fields=result,
                             stderr=cli.last_stderr)
    if module.check_mode:
        result['changed'] = would_change(plan, policy)
    return result


def main():
    module = AnsibleModule(argument_spec=argument_spec(),
                           mutually_exclusive=[('secret', 'secret_file')],
                           required_by=dict(secret=('user',), secret_file=('user',), target_user=('user',)),
                           required_together=[('target_user', 'target_secret_file')],
                           supports_check_mode=True)
    try:
        if module.params['user'] and not (module.params['secret'] or module.params['secret_file']):
            raise KtoconfigError('user requires secret or secret_file: a CHAP login needs its secret')
        result = connect(module, Ktoconfig(module))
    except KtoconfigError as exc:
        exc.fail(module)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
