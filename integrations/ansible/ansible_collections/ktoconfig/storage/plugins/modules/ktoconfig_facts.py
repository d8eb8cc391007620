#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The KTOConfig4 developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: ktoconfig_facts
short_description: Storage host facts and the arrays this host can reach
description:
  - Reads this host's storage facts with C(ktoconfig host), and when asked
    the storage arrays on its Ethernet segments with C(ktoconfig discover),
    into C(ansible_facts).
  - Changes nothing on the host or the arrays.
version_added: 4.0.0
author:
  - KTOConfig4 developers (@ktoconfig4)
extends_documentation_fragment:
  - ktoconfig.storage.ktoconfig
  - ktoconfig.storage.ktoconfig.discovery
options:
  discover:
    description:
      - Also discover the arrays on this host's Ethernet segments into
        C(ktoconfig_arrays).
    type: bool
    default: false
  adapters:
    description:
      - Discover only on these adapters (for example C(eth1)).
      - Without it every Ethernet adapter is searched.
    type: list
    elements: str
    default: []
  uninitialized:
    description:
      - Discover only arrays that are not initialised yet.
    type: bool
    default: false
  document:
    description:
      - A best-practice document whose entries, as its last analysis left
        them, are summarised in the host facts.
    type: path
requirements:
  - ktoconfig on the managed host (holding CAP_NET_RAW, or run as root, to discover)
notes:
  - Supports check mode; it reads only.
attributes:
  diff_mode:
    description: Changes nothing, so there is no difference to show.
    support: none
  facts:
    description: Returns C(ktoconfig_host) and C(ktoconfig_arrays) in C(ansible_facts), which update the host's facts.
    support: full
'''

EXAMPLES = r'''
- name: Read the host's storage facts
  ktoconfig.storage.ktoconfig_facts:

- name: Also find the arrays on the storage network
  ktoconfig.storage.ktoconfig_facts:
    discover: true
    adapters: [eth1]
    timeout: 5

- name: Show the arrays found
  ansible.builtin.debug:
    msg: "{{ ansible_facts.ktoconfig_arrays | map(attribute='serviceTag') | list }}"
'''

RETURN = r'''
ansible_facts:
  description: The facts.
  returned: always
  type: dict
  contains:
    ktoconfig_host:
      description:
        - The host as C(ktoconfig host --json) reports it, with its parts
          C(host), C(administrator), C(iscsiService), C(multipath),
          C(iscsiAdapters), C(hbas), C(sendTargetPortals), C(sessions) and
          C(bestPractices); a part that cannot be read has C(error).
      returned: always
      type: dict
      sample: {"host": {"hostName": "host1", "osName": "Debian GNU/Linux", "osVersion": "12"},
               "administrator": {"answer": true}}
    ktoconfig_arrays:
      description:
        - The arrays found, as C(ktoconfig discover --json) reports them;
          empty when none answered.
      returned: when I(discover=true)
      type: list
      elements: dict
      sample: [{"serviceTag": "DEMO001", "state": 0, "stateName": "uninitialized",
                "controllers": [{"serialNumber": "SN-DEMO001-A", "initialized": false}]}]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ktoconfig.storage.plugins.module_utils.ktoconfig import (
    EXIT_FAILED, EXIT_OK, Ktoconfig, KtoconfigError, common_argument_spec)


def argument_spec():
    spec = common_argument_spec(discovery=True)
    spec.update(
        discover=dict(type='bool', default=False),
        adapters=dict(type='list', elements='str', default=[]),
        uninitialized=dict(type='bool', default=False),
        document=dict(type='path'),
    )
    return spec


def gather(module, cli):
    params = module.params
    args = ['host']
    if params['document']:
        args += ['--document', params['document']]
    facts = dict(ktoconfig_host=cli.json(args)[1])
    if params['discover']:
        args = ['discover'] + cli.discovery_args()
        for adapter in params['adapters']:
            args += ['--adapter', adapter]
        if params['uninitialized']:
            args.append('--uninitialized')
        # Exit 1 with a list is "none found", not a failure.
        arrays = cli.json(args, accept=(EXIT_OK, EXIT_FAILED))[1]
        facts['ktoconfig_arrays'] = arrays if isinstance(arrays, list) else []
    return facts


def main():
    module = AnsibleModule(argument_spec=argument_spec(), supports_check_mode=True)
    cli = Ktoconfig(module)
    try:
        facts = gather(module, cli)
    except KtoconfigError as exc:
        exc.fail(module)
    module.exit_json(changed=False, ansible_facts=facts)


if __name__ == '__main__':
    main()
