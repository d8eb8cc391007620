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
  - With I(state=blinking), sets the identification light of the array's
    controllers (C(ktoconfig blink)) to I(light); a light already so is
    left alone.
version_added: 4.0.0
author:
  - KTOConfig4 developers (@ktoconfig4)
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
      - C(blinking) sets its controllers' identification light to I(light).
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
      - One line; a password holding a line break (CR or LF) is refused
        before anything is sent.
      - Required to configure, unless I(password_file) is given; check mode
        checks it when given.
      - An initialised array cannot tell its password, so it is not
        compared; the result's C(unverified) names it.
    type: str
  password_file:
    description:
      - A file on the managed host holding the administrator password as
        its one line, read by C(ktoconfig configure --password-file). It
        must be the user's own (or root's) and private to it (mode 0600).
      - Mutually exclusive with I(password).
    type: path
  key_fingerprint:
    description:
      - The primary controller's key fingerprint (C(SHA256:...)) as its
        console shows it. A controller this host meets for the first time
        must have it, or nothing is sent; the password is encrypted to
        that key only.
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
  light:
    description:
      - With I(state=blinking), the state the identification light is set
        to, as C(ktoconfig blink --code) names it.
      - C(blink) makes it flash, C(on) keeps it lit, C(off) turns it off.
      - The task changes something only on a controller whose light is in
        another state (as discovery reports it).
    type: str
    choices: [blink, 'on', 'off']
    default: blink
requirements:
  - ktoconfig on the managed host, holding CAP_NET_RAW or run as root
notes:
  - In check mode the settings are checked with C(ktoconfig configure
    --check), every rule configure would apply, and nothing is sent; the
    result's C(would_send) summarises what would be sent.
  - Settings the array does not report back in discovery (the password,
    and with some controllers the system name, domain name and DNS servers)
    cannot be compared; the result's C(unverified) names them.
  - Each controller of the settings is compared with the controller of the
    same serial number, on its own ports (those carrying its controller
    index); a configured pair reports both controllers' ports.
attributes:
  diff_mode:
    support: full
    description: Shows the array's state and the settings it would get.
'''

EXAMPLES = r'''
- name: Bring a factory-fresh array into service
  ktoconfig.storage.ktoconfig_array:
    array: DEMO001
    password: "{{ vault_array_password }}"
    settings:
      systemName: demo-array-1
      managementIp: 198.51.100.10
      dns: {primary: 198.51.100.53}
      controllers:
        - serial: SN-DEMO001-A
          eth0: {ip: 198.51.100.11, netmask: 255.255.255.0, gateway: 198.51.100.1}
          faultDomains:
            - id: 1
              ports:
                - {slot: 0, port: 0, ip: 203.0.113.11, netmask: 255.255.255.128}
                - {slot: 0, port: 1, ip: 203.0.113.12, netmask: 255.255.255.128}
        - serial: SN-DEMO001-B
          eth0: {ip: 198.51.100.12, netmask: 255.255.255.0, gateway: 198.51.100.1}
          faultDomains:
            - id: 1
              ports:
                - {slot: 0, port: 0, ip: 203.0.113.21, netmask: 255.255.255.128}
                - {slot: 0, port: 1, ip: 203.0.113.22, netmask: 255.255.255.128}

- name: The same from files on the host, without waiting
  ktoconfig.storage.ktoconfig_array:
    array: DEMO003
    settings_file: /etc/ktoconfig4/demo003.json
    password_file: /etc/ktoconfig4/demo003.password
    wait: false

- name: Show the person at the rack which controller is which
  ktoconfig.storage.ktoconfig_array:
    array: DEMO001
    state: blinking
    controller: SN-DEMO001-A
    light: blink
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
  sample: {"serviceTag": "DEMO001", "accepted": true, "keyFingerprint": "", "message": ""}
status:
  description: The configuration's last status (C(ktoconfig status --json)).
  returned: when a configuration was followed or found running
  type: dict
  sample: {"serviceTag": "DEMO001", "outcome": "done", "state": 2, "steps": [{"id": 1, "status": 2}]}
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
  description: The settings the array does not report back (and the password), so they could not be compared.
  returned: when the array is initialised already
  type: list
  elements: str
  sample: ["password", "dns.primary"]
blink:
  description: What C(ktoconfig blink --json) printed.
  returned: with I(state=blinking), when a light was set
  type: dict
  sample: {"serviceTag": "DEMO001",
           "controllers": [{"serialNumber": "SN-DEMO001-A", "blinkStatus": 2, "blinkStatusName": "blink"}]}
lights:
  description: The light of each controller concerned, by serial number, before the task.
  returned: with I(state=blinking)
  type: dict
  sample: {"SN-DEMO001-A": "off"}
'''

import json
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ktoconfig.storage.plugins.module_utils.ktoconfig import (
    EXIT_FAILED, EXIT_OK, Ktoconfig, KtoconfigError, common_argument_spec, error_of, find_array, secret_source,
    write_private_json)

# The controller's orchestrator states (status --json "state"): no setup yet.
STATE_IDLE = 0
UNSET_ADDRESSES = ('', '0.0.0.0', None)
LIGHTS = ['blink', 'on', 'off']
# A configuration another run finished may take a moment to show in discovery.
REDISCOVERIES = 3


def argument_spec():
    spec = common_argument_spec(discovery=True)
    spec.update(
        array=dict(type='str', required=True),
        state=dict(type='str', choices=['configured', 'blinking'], default='configured'),
        settings=dict(type='dict'),
        settings_file=dict(type='path'),
        password=dict(type='str', no_log=True),
        password_file=dict(type='path', no_log=False),
        key_fingerprint=dict(type='str', no_log=False),
        wait=dict(type='bool', default=True),
        wait_timeout=dict(type='int', default=600),
        controller=dict(type='str'),
        light=dict(type='str', choices=LIGHTS, default='blink'),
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


def serial_of(controller):
    return controller.get('serialNumber', controller.get('serial'))


def controller_for(controllers, wanted, index):
    serial = wanted.get('serial')
    if serial:
        for controller in controllers:
            if serial_of(controller) == serial:
                return controller
        return None
    return controllers[index] if index < len(controllers) else None


def own_index(controller, controllers):
    """The controller index its own ports carry. A fresh controller lists
    only its own ports; a configured pair lists both controllers' ports
    under each, and the canisters tell which index is whose (the lower
    canister has index 0). None when nothing tells."""
    indexes = set(p.get('controllerIndex') for d in controller.get('faultDomains') or []
                  for p in d.get('ports') or [] if p.get('controllerIndex') is not None)
    if len(indexes) == 1:
        return indexes.pop()
    canisters = sorted(c.get('canisterId') for c in controllers if c.get('canisterId') is not None)
    if controller.get('canisterId') in canisters and len(set(canisters)) == len(canisters):
        return canisters.index(controller.get('canisterId'))
    return None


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
        compare_fault_domains(result, field, wanted.get('faultDomains') or [], controller.get('faultDomains'),
                              own_index(controller, controllers))
    return result


def port_matches(reported, wanted, index):
    return (reported.get('slot') == wanted.get('slot') and reported.get('port') == wanted.get('port')
            and (index is None or reported.get('controllerIndex', index) == index))


def compare_fault_domains(result, field, wanted_domains, reported_domains, index):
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
            match = [p for p in ports if port_matches(p, port, index)]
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


def already_initialized(exc):
    return 'already initialized' in (exc.msg or '') or 'already initialised' in (exc.msg or '')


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
        array = self.discover()
        wanted = params['controller']
        controllers = [c for c in array.get('controllers') or []
                       if not wanted or wanted == serial_of(c) or wanted.lower() == str(c.get('macAddress')).lower()]
        if not controllers:
            raise KtoconfigError('array %s has no controller %s' % (self.tag, wanted))
        lights = dict((serial_of(c), c.get('light')) for c in controllers)
        self.result['lights'] = lights
        self.result['changed'] = any(light != params['light'] for light in lights.values())
        self.result['diff'] = dict(before=dict(lights=lights),
                                   after=dict(lights=dict((serial, params['light']) for serial in lights)))
        if self.module.check_mode or not self.result['changed']:
            return self.result
        args = ['blink', '--array', self.tag, '--code', params['light']] + self.cli.discovery_args()
        if wanted:
            args += ['--controller', wanted]
        document = self.cli.json(args)[1]
        self.result['blink'] = document
        failed = [c for c in (document or {}).get('controllers', []) if c.get('error')]
        if failed:
            raise KtoconfigError('; '.join('%s: %s' % (serial_of(c), (error_of(c) or {}).get('message', ''))
                                           for c in failed),
                                 result=document)
        return self.result

    def configured(self):
        settings = load_settings(self.module)
        array = self.discover()
        state = array.get('stateName', '')
        self.result['array_state'] = state
        if state == 'initialized':
            return self.compare(settings, array)
        if state != 'uninitialized':
            raise KtoconfigError('%s is %s: some of its controllers are initialised, so it cannot be '
                                 'configured as a whole' % (self.tag, state or 'in an unknown state'))
        status = self.status()
        rule = status.get('rule', {})
        if status.get('outcome') == 'done' or status.get('state') == rule.get('doneState', 2):
            # Configured by an earlier run (wait: false) that discovery has
            # not caught up with yet.
            self.result['status'] = status
            return self.configured_before(settings)
        if status.get('state') not in (STATE_IDLE, rule.get('failedState', 3)):
            return self.being_configured(settings, status)
        return self.configure(settings)

    def configured_before(self, settings):
        for attempt in range(REDISCOVERIES):
            array = self.discover()
            if array.get('stateName') == 'initialized':
                return self.compare(settings, array)
            if attempt + 1 < REDISCOVERIES:
                time.sleep(1)
        raise KtoconfigError('%s finished its configuration, but discovery still reports it %s; run again in a '
                             'moment' % (self.tag, array.get('stateName')))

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
        params = self.module.params
        unverified = comparison.unverified
        if params['password'] is not None or params['password_file']:
            unverified = ['password'] + unverified
        self.result['unverified'] = unverified
        if comparison.differences:
            self.result['differences'] = comparison.differences
            raise KtoconfigError('%s is initialised with other settings (%s); the setup protocol configures '
                                 'only factory-fresh arrays' % (self.tag, '; '.join(comparison.differences)))
        what = '%s is initialised with these settings' % self.tag
        if unverified:
            what += '; not reported back, so not compared: %s' % ', '.join(unverified)
        self.result['msg'] = what
        return self.result

    def settings_path(self, settings):
        """The settings file ktoconfig reads, and the name to give it in
        messages: the user's own file, or a private copy of `settings`."""
        if self.module.params['settings_file']:
            return self.module.params['settings_file'], None
        return write_private_json(self.module, settings, 'settings.json'), 'settings'

    def configure(self, settings):
        params = self.module.params
        secret_args, secret = secret_source(params, 'password', 'password_file', '--password-file')
        path, name = self.settings_path(settings)
        args = ['configure', '--array', self.tag, '--settings', path] + secret_args + self.cli.discovery_args()
        if params['key_fingerprint']:
            args += ['--key-fingerprint', params['key_fingerprint']]
        self.result['changed'] = True
        self.result['diff'] = dict(before=dict(array=self.tag, state='uninitialized'),
                                   after=dict(array=self.tag, state='initialized', settings=settings))
        try:
            if self.module.check_mode:
                checked = self.cli.json(args + ['--check'], secret=secret)[1] or {}
                self.result['would_send'] = checked.get('wouldSend', {})
                return self.result
            if secret is None and not secret_args:
                raise KtoconfigError('a password (password or password_file) is required to configure %s' % self.tag)
            if params['wait']:
                args += ['--watch', '--wait', str(params['wait_timeout'])]
            document = self.cli.json(args, secret=secret)[1] or {}
        except KtoconfigError as exc:
            if name:
                exc.msg = exc.msg.replace(path, name)
            if already_initialized(exc) and not self.module.check_mode:
                # Another run finished it between our discovery and now.
                self.result['changed'] = False
                self.result.pop('diff')
                return self.configured_before(settings)
            raise
        self.result['configure'] = document
        if 'status' in document:
            self.result['status'] = document['status']
        return self.result


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(),
        mutually_exclusive=[('settings', 'settings_file'), ('password', 'password_file')],
        required_if=[('state', 'configured', ('settings', 'settings_file'), True)],
        supports_check_mode=True,
    )
    task = ArrayTask(module)
    try:
        if module.params['state'] == 'configured':
            # A password cut at a line break must not reach the array, not even in part.
            secret_source(module.params, 'password', 'password_file', '--password-file')
        result = task.blink() if module.params['state'] == 'blinking' else task.configured()
    except KtoconfigError as exc:
        exc.fail(module, **dict((k, v) for k, v in task.result.items() if k not in ('changed', 'diff', 'msg')))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
