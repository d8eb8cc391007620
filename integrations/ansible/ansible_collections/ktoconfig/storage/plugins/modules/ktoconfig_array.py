#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The KTOConfig4 developers

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: ktoconfig_array
short_description: Bring a factory-fresh storage array into service, or blink it
description:
  - With I(state=configured), gives a factory-fresh array its settings and
    administrator password (C(ktoconfig configure)) and follows the
    configuration to its end.
  - An array that is initialised already with these settings (as discovery
    reports them back) is left alone and reported unchanged; one initialised
    with other settings fails, naming every setting that differs, because
    the setup protocol configures only factory-fresh arrays.
  - An array that is being configured is waited for (I(wait=true)) or
    reported as a failure.
  - With I(state=blinking), blinks the identification light of the array's
    controllers (C(ktoconfig blink)).
version_added: 4.0.0
author:
  - KTOConfig4 developers
extends_documentation_fragment:
  - ktoconfig.storage.ktoconfig
  - ktoconfig.storage.ktoconfig.discovery
options:
  array:
    description:
      - The service tag of the array. Letter case is ignored when only one
        array matches.
    type: str
    required: true
  state:
    description:
      - C(configured) brings the array into service with I(settings).
      - C(blinking) blinks its controllers' identification light.
    type: str
    choices: [configured, blinking]
    default: configured
  settings:
    description:
      - The settings, as the settings file of C(ktoconfig configure) holds
        them (C(managementIp), C(dns), C(controllers) with C(eth0) and
        C(faultDomains), ...).
      - Mutually exclusive with I(settings_file); one of the two is required
        with I(state=configured).
    type: dict
  settings_file:
    description:
      - A settings file on the managed host.
    type: path
  password:
    description:
      - The administrator password the array is given. It is passed to
        ktoconfig on standard input, never as an argument.
      - Required to configure; check mode checks it when given.
    type: str
  wait:
    description:
      - Follow the configuration until it is done or failed, and wait for
        an array another run is configuring.
      - With C(false) the module returns once the array accepted the
        settings, and fails on an array that is being configured.
    type: bool
    default: true
  wait_timeout:
    description:
      - The most seconds to follow a configuration, 1 to 86400.
    type: int
    default: 600
  controller:
    description:
      - With I(state=blinking), only this controller (serial number or MAC
        address).
    type: str
  code:
    description:
      - With I(state=blinking), the controller's blink request code.
    type: int
    choices: [0, 1, 2]
    default: 1
requirements:
  - ktoconfig on the managed host, holding CAP_NET_RAW or run as root
notes:
  - In check mode the settings are checked with C(ktoconfig configure
    --check), every rule configure would apply, and nothing is sent; the
    result's C(would_send) summarises what would be sent.
  - Settings the array does not report back in discovery cannot be
    compared; they are named in a warning.
attributes:
  diff_mode:
    support: full
'''

EXAMPLES = r'''
- name: Bring a factory-fresh array into service
  ktoconfig.storage.ktoconfig_array:
    array: DEMO001
    password: "{{ vault_array_password }}"
    settings:
      managementIp: 203.0.113.10
      dns: {primary: 203.0.113.53}
      controllers:
        - serial: SN-DEMO001-A
          eth0: {ip: 203.0.113.11, netmask: 255.255.255.0, gateway: 203.0.113.1}
          faultDomains:
            - id: 1
              ports:
                - {slot: 0, port: 0, ip: 198.51.100.21, netmask: 255.255.255.0}

- name: The same from a settings file on the host, without waiting
  ktoconfig.storage.ktoconfig_array:
    array: DEMO001
    settings_file: /etc/ktoconfig4/demo001.json
    password: "{{ vault_array_password }}"
    wait: false

- name: Show the person at the rack which controller is which
  ktoconfig.storage.ktoconfig_array:
    array: DEMO001
    state: blinking
    controller: SN-DEMO001-A
'''

RETURN = r'''
array:
  description: The array's service tag as discovery reports it.
  returned: always
  type: str
  sample: DEMO001
array_state:
  description: The array's state as discovery reported it before the module acted.
  returned: always
  type: str
  sample: uninitialized
configure:
  description: What C(ktoconfig configure --json) printed, with C(status) when it was followed.
  returned: when the array was configured
  type: dict
  sample: {"array": "DEMO001", "accepted": true, "resultCode": 0, "message": ""}
status:
  description: The configuration's last status (C(ktoconfig status --json)).
  returned: when a configuration was followed or found running
  type: dict
  sample: {"array": "DEMO001", "outcome": "done", "state": 2, "steps": [{"id": 1, "status": 2}]}
would_send:
  description: In check mode, the summary of the settings that would be sent (never the password).
  returned: in check mode, for an array that is not initialised
  type: dict
  sample: {"managementIp": "203.0.113.10"}
differences:
  description: The settings an initialised array reports otherwise, one text each.
  returned: when the array is initialised with other settings (the module fails)
  type: list
  elements: str
  sample: ["managementIp: wanted 203.0.113.10, the array has 203.0.113.99"]
unverified:
  description: The settings the array does not report back, so they could not be compared.
  returned: when the array is initialised already
  type: list
  elements: str
  sample: ["dns.primary"]
blink:
  description: What C(ktoconfig blink --json) printed.
  returned: with I(state=blinking), unless in check mode
  type: dict
  sample: {"array": "DEMO001", "controllers": [{"serialNumber": "SN-DEMO001-A", "resultCode": 0, "blinkStatus": 1}]}
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ktoconfig.storage.plugins.module_utils.ktoconfig import (
    EXIT_FAILED, EXIT_OK, Ktoconfig, KtoconfigError, common_argument_spec, find_array, write_private_json)

# The controller's orchestrator states (status --json "state"): no setup yet.
STATE_IDLE = 0
UNSET_ADDRESSES = ('', '0.0.0.0', None)


def argument_spec():
    spec = common_argument_spec(discovery=True)
    spec.update(
        array=dict(type='str', required=True),
        state=dict(type='str', choices=['configured', 'blinking'], default='configured'),
        settings=dict(type='dict'),
        settings_file=dict(type='path'),
        password=dict(type='str', no_log=True),
        wait=dict(type='bool', default=True),
        wait_timeout=dict(type='int', default=600),
        controller=dict(type='str'),
        code=dict(type='int', choices=[0, 1, 2], default=1),
    )
    return spec


def address_of(reported):
    """An address the program reports either as text or as an object."""
    if isinstance(reported, dict):
        return reported.get('address', reported.get('ip'))
    return reported


class Comparison(object):
    """The wanted settings against what an initialised array reports."""

    def __init__(self):
        self.differences = []
        self.unverified = []

    def value(self, field, wanted, reported):
        if wanted is None:
            return
        if reported is None:
            self.unverified.append(field)
        elif str(wanted) != str(reported) and not (wanted in UNSET_ADDRESSES and reported in UNSET_ADDRESSES):
            self.differences.append('%s: wanted %s, the array has %s' % (field, wanted, reported or 'none'))

    def addressed(self, field, wanted, reported):
        """ip / netmask / gateway of an eth0, fault domain or port."""
        wanted = wanted or {}
        reported = reported if isinstance(reported, dict) else None
        for key, theirs in (('ip', 'address'), ('netmask', 'netmask'), ('gateway', 'gateway')):
            if key not in wanted:
                continue
            got = None if reported is None else reported.get(theirs, reported.get(key))
            self.value('%s.%s' % (field, key), wanted[key], got)


def controller_for(controllers, wanted, index):
    serial = wanted.get('serial')
    if serial:
        for controller in controllers:
            if controller.get('serialNumber') == serial:
                return controller
        return None
    return controllers[index] if index < len(controllers) else None


def compare(settings, array):
    """What differs between `settings` and the initialised `array`."""
    result = Comparison()
    controllers = array.get('controllers') or []
    reported_management = None
    for controller in controllers:
        reported_management = reported_management or address_of(controller.get('managementAddress'))
    result.value('managementIp', settings.get('managementIp'), reported_management)
    for key in ('systemName', 'domainName'):
        reported = array.get(key)
        for controller in controllers:
            reported = reported if reported is not None else controller.get(key)
        result.value(key, settings.get(key), reported)
    dns = settings.get('dns') or {}
    reported_dns = array.get('dns')
    for controller in controllers:
        reported_dns = reported_dns or controller.get('dns')
    for key in ('primary', 'secondary'):
        result.value('dns.' + key, dns.get(key), (reported_dns or {}).get(key))
    for index, wanted in enumerate(settings.get('controllers') or []):
        field = 'controllers[%d]' % index
        controller = controller_for(controllers, wanted, index)
        if controller is None:
            result.differences.append('%s: the array has no controller %s' % (field, wanted.get('serial', index)))
            continue
        result.addressed(field + '.eth0', wanted.get('eth0'), controller.get('eth0'))
        compare_fault_domains(result, field, wanted.get('faultDomains') or [], controller.get('faultDomains'))
    return result


def compare_fault_domains(result, field, wanted_domains, reported_domains):
    for d_index, domain in enumerate(wanted_domains):
        d_field = '%s.faultDomains[%d]' % (field, d_index)
        if reported_domains is None:
            result.unverified.append(d_field)
            continue
        reported = [d for d in reported_domains if d.get('id') == domain.get('id')]
        if not reported:
            result.differences.append('%s: the array has no fault domain %s' % (d_field, domain.get('id')))
            continue
        result.addressed(d_field, domain, reported[0])
        ports = reported[0].get('ports') or []
        for p_index, port in enumerate(domain.get('ports') or []):
            p_field = '%s.ports[%d]' % (d_field, p_index)
            match = [p for p in ports if p.get('slot') == port.get('slot') and p.get('port') == port.get('port')]
            if not match:
                result.differences.append('%s: the array has no port %s/%s'
                                          % (p_field, port.get('slot'), port.get('port')))
                continue
            result.addressed(p_field, port, match[0])
            if 'configured' in port:
                result.value(p_field + '.configured', port['configured'], match[0].get('configured'))


def load_settings(module):
    if module.params['settings'] is not None:
        return module.params['settings']
    path = module.params['settings_file']
    try:
        with open(path) as handle:
            return json.load(handle)
    except (IOError, OSError, ValueError) as exc:
        raise KtoconfigError('cannot read the settings file %s: %s' % (path, exc))


class ArrayTask(object):
    def __init__(self, module):
        self.module = module
        self.cli = Ktoconfig(module)
        self.tag = module.params['array']
        self.result = dict(changed=False, array=self.tag)

    def discover(self):
        arrays = self.cli.json(['discover'] + self.cli.discovery_args(), accept=(EXIT_OK, EXIT_FAILED))[1]
        array = find_array(arrays if isinstance(arrays, list) else [], self.tag)
        if array is None:
            found = ', '.join(sorted(str(a.get('serviceTag')) for a in arrays or [])) or 'none'
            raise KtoconfigError('array %s was not found (arrays found: %s)' % (self.tag, found))
        self.tag = self.result['array'] = array.get('serviceTag', self.tag)
        return array

    def status(self, watch=False):
        args = ['status', '--array', self.tag] + self.cli.discovery_args()
        if watch:
            args += ['--watch', '--wait', str(self.module.params['wait_timeout'])]
        return self.cli.json(args)[1]

    def blink(self):
        params = self.module.params
        self.discover()
        self.result['changed'] = True
        if self.module.check_mode:
            return self.result
        args = ['blink', '--array', self.tag, '--code', str(params['code'])] + self.cli.discovery_args()
        if params['controller']:
            args += ['--controller', params['controller']]
        document = self.cli.json(args)[1]
        self.result['blink'] = document
        failed = [c for c in (document or {}).get('controllers', []) if c.get('error')]
        if failed:
            raise KtoconfigError('; '.join('%s: %s' % (c.get('serialNumber'), c.get('error')) for c in failed),
                                 result=document)
        return self.result

    def configured(self):
        settings = load_settings(self.module)
        array = self.discover()
        state = array.get('state', '')
        self.result['array_state'] = state
        if state == 'initialized':
            return self.compare(settings, array)
        if state != 'uninitialized':
            raise KtoconfigError('%s is %s: some of its controllers are initialised, so it cannot be '
                                 'configured as a whole' % (self.tag, state or 'in an unknown state'))
        status = self.status()
        running = status.get('state') not in (STATE_IDLE, status.get('rule', {}).get('doneState', 2),
                                              status.get('rule', {}).get('failedState', 3))
        if running:
            return self.being_configured(settings, status)
        return self.configure(settings)

    def being_configured(self, settings, status):
        self.result['status'] = status
        steps = status.get('steps') or []
        done = len([s for s in steps if s.get('status') == 2])
        what = '%s is being configured (state %s, %d of %d steps done)' % (
            self.tag, status.get('state'), done, len(steps))
        if self.module.check_mode:
            self.result['msg'] = what + '; nothing would be sent'
            return self.result
        if not self.module.params['wait']:
            raise KtoconfigError(what + '; run again with wait: true to wait for it', result=status)
        self.result['status'] = self.status(watch=True)
        return self.compare(settings, self.discover())

    def compare(self, settings, array):
        comparison = compare(settings, array)
        self.result['unverified'] = comparison.unverified
        if comparison.differences:
            self.result['differences'] = comparison.differences
            raise KtoconfigError('%s is initialised with other settings (%s); the setup protocol configures '
                                 'only factory-fresh arrays' % (self.tag, '; '.join(comparison.differences)))
        if comparison.unverified:
            self.module.warn('%s is initialised; discovery does not report %s, so these were not compared'
                             % (self.tag, ', '.join(comparison.unverified)))
        return self.result

    def configure(self, settings):
        params = self.module.params
        path = write_private_json(self.module, settings, 'settings.json')
        args = ['configure', '--array', self.tag, '--settings', path] + self.cli.discovery_args()
        self.result['changed'] = True
        self.result['diff'] = dict(before=dict(array=self.tag, state='uninitialized'),
                                   after=dict(array=self.tag, state='initialized', settings=settings))
        if self.module.check_mode:
            checked = self.cli.json(args + ['--check'], secret=params['password'])[1] or {}
            self.result['would_send'] = checked.get('wouldSend', {})
            return self.result
        if params['password'] is None:
            raise KtoconfigError('a password is required to configure %s' % self.tag)
        if params['wait']:
            args += ['--watch', '--wait', str(params['wait_timeout'])]
        document = self.cli.json(args, secret=params['password'])[1] or {}
        self.result['configure'] = document
        if 'status' in document:
            self.result['status'] = document['status']
        return self.result


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(),
        mutually_exclusive=[('settings', 'settings_file')],
        required_if=[('state', 'configured', ('settings', 'settings_file'), True)],
        supports_check_mode=True,
    )
    task = ArrayTask(module)
    try:
        result = task.blink() if module.params['state'] == 'blinking' else task.configured()
    except KtoconfigError as exc:
        exc.fail(module, **dict((k, v) for k, v in task.result.items() if k not in ('changed', 'diff', 'msg')))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
