"""The modules' argument handling and results, with ktoconfig faked at
run_command (conftest.FakeCli)."""

import json
import os
import re
import stat

import pytest

from ansible_collections.ktoconfig.storage.plugins.module_utils import ktoconfig as kto

PASSWORD = 'Adm1n-Passw0rd'
SECRET = 'chap-secret-123'

SETTINGS = {
    'managementIp': '203.0.113.10',
    'dns': {'primary': '203.0.113.53'},
    'controllers': [{
        'serial': 'SN-A',
        'eth0': {'ip': '203.0.113.11', 'netmask': '255.255.255.0', 'gateway': '203.0.113.1'},
        'faultDomains': [{'id': 1, 'ports': [{'slot': 0, 'port': 0, 'ip': '198.51.100.21',
                                              'netmask': '255.255.255.0'}]}],
    }],
}


def reported_controller(eth0_ip='203.0.113.11', port_ip='198.51.100.21', initialized=True):
    return {'serialNumber': 'SN-A', 'initialized': initialized, 'primary': True,
            'managementAddress': '203.0.113.10', 'dns': {'primary': '203.0.113.53'},
            'eth0': {'address': eth0_ip, 'netmask': '255.255.255.0', 'gateway': '203.0.113.1'},
            'faultDomains': [{'id': 1, 'address': '198.51.100.0', 'netmask': '255.255.255.0',
                              'ports': [{'slot': 0, 'port': 0, 'address': port_ip,
                                         'netmask': '255.255.255.0'}]}]}


# discover's array states: the controller's number and its word.
ARRAY_STATES = {'uninitialized': 1, 'partly initialized': 2, 'initialized': 3}


def array(state='uninitialized', controller=None, tag='DEMO001'):
    return [{'serviceTag': 'OTHER9', 'state': 1, 'stateName': 'uninitialized', 'controllers': []},
            {'serviceTag': tag, 'state': ARRAY_STATES[state], 'stateName': state,
             'controllers': [controller or {'serialNumber': 'SN-A', 'initialized': False}]}]


def ok(document):
    return (0, document, '')


IDLE = ok({'serviceTag': 'DEMO001', 'outcome': 'state 0', 'state': 0, 'rule': {'doneState': 2, 'failedState': 3},
           'steps': []})
RUNNING = ok({'serviceTag': 'DEMO001', 'outcome': 'state 1', 'state': 1, 'rule': {'doneState': 2, 'failedState': 3},
              'steps': [{'id': 1, 'status': 2}, {'id': 2, 'status': 1}]})
DONE = ok({'serviceTag': 'DEMO001', 'outcome': 'done', 'state': 2, 'steps': [{'id': 1, 'status': 2}]})


def no_secret_in_argv(fake, *secrets):
    for call in fake.calls:
        for secret in secrets:
            assert not any(secret in arg for arg in call['args']), call['args']


# ---- the one door ----------------------------------------------------------

@pytest.mark.parametrize('rc, document, stderr, message', [
    (1, {'error': {'code': 1010, 'hex': '0x000003F2', 'message': 'Invalid IP address'}}, 'noise', 'Invalid IP address'),
    (2, None, 'waiting 8 s\nktoconfig: error: the password is longer than 239 bytes\n',
     'the password is longer than 239 bytes'),
    (1, None, 'something broke\n', 'something broke'),
    (2, None, '--json requires --version\nRun with --help for more information.\n', '--json requires --version'),
    (2, None, '', 'ktoconfig exited with 2 (bad usage or unreadable input)'),
    (130, None, '', 'ktoconfig exited with 130 (interrupted)'),
])
def test_error_message_is_the_programs_own(rc, document, stderr, message):
    assert kto.error_message(rc, document, stderr) == message


@pytest.mark.parametrize('out', ['{"serviceTag": ', 'not json at all'])
def test_output_that_is_not_json_is_an_error(out):
    with pytest.raises(kto.KtoconfigError, match='not JSON'):
        kto.parse_document(out)
    with pytest.raises(kto.KtoconfigError, match='not JSON'):
        kto.parse_events(out)


def test_output_after_the_document_is_shown_where_it_starts():
    with pytest.raises(kto.KtoconfigError) as failure:
        kto.parse_document('{"serviceTag": "A", "pad": "%s"}\nLogging in to [iface: default]\n' % ('x' * 300))
    assert 'not JSON' in failure.value.msg and 'Logging in to [iface: default]' in failure.value.msg


@pytest.mark.parametrize('out, expected', [
    ('{"a": 1}\n{"error": {"code": 1, "hex": "0x00000001", "message": "m"}}\n',
     {'a': 1, 'error': {'code': 1, 'hex': '0x00000001', 'message': 'm'}}),
    ('{"error": {"code": 2, "hex": "0x00000002", "message": "m"}}', {'error': {'code': 2, 'hex': '0x00000002',
                                                                               'message': 'm'}}),
    ('[1]\n[2]\n', 'where one was due'),
])
def test_a_document_then_an_error_document(out, expected):
    if isinstance(expected, str):
        with pytest.raises(kto.KtoconfigError, match=expected):
            kto.parse_document(out)
    else:
        assert kto.parse_document(out) == expected


def test_events_parse_line_by_line():
    events = kto.parse_events('{"event":"sent","serviceTag":"A"}\n\n{"event":"done","serviceTag":"A","state":2}\n')
    assert [e['event'] for e in events] == ['sent', 'done']
    with pytest.raises(kto.KtoconfigError, match='no event'):
        kto.parse_events('{"serviceTag":"A"}\n')


class Door:
    """Just what Ktoconfig needs of a module."""

    def __init__(self, rc, out, err=''):
        self.params = {'executable': '/opt/kto/ktoconfig', 'timeout': 3}
        self.answer = (rc, out, err)
        self.calls = []

    def run_command(self, cmd, data=None, check_rc=False):
        self.calls.append((cmd, data, check_rc))
        return self.answer


@pytest.mark.parametrize('rc, out, accept, message', [
    (0, '{"serviceTag": "A"}', (0,), None),
    (1, '[]', (0, 1), None),
    (1, '{"serviceTag": "A"}', (0,), 'ktoconfig exited with 1 (the operation failed)'),
    (0, '{"error": {"code": 5, "hex": "0x00000005", "message": "refused"}}', (0, 1), 'refused'),
])
def test_json_runs(rc, out, accept, message):
    door = Door(rc, out)
    cli = kto.Ktoconfig(door)
    if message is None:
        assert cli.json(['discover'], secret=SECRET, accept=accept) == (rc, json.loads(out))
    else:
        with pytest.raises(kto.KtoconfigError) as failure:
            cli.json(['discover'], secret=SECRET, accept=accept)
        assert failure.value.msg == message and failure.value.rc == rc
    assert door.calls == [(['/opt/kto/ktoconfig', 'discover', '--json'], SECRET, False)]


@pytest.mark.parametrize('rc, out, message', [
    (0, '{"event":"sent","serviceTag":"A"}\n{"event":"done","serviceTag":"A","state":2}\n', None),
    (1, '{"event":"sent","serviceTag":"A"}\n{"event":"failed","serviceTag":"A","step":3,"message":"step 3 failed"}\n',
     'step 3 failed'),
    (1, '{"event":"failed","error":{"code":1,"hex":"0x00000001","message":"no answer"}}\n', 'no answer'),
    (2, '', 'ktoconfig exited with 2 (bad usage or unreadable input)'),
])
def test_json_lines_runs(rc, out, message):
    cli = kto.Ktoconfig(Door(rc, out))
    if message is None:
        assert [e['event'] for e in cli.json_lines(['configure'])[1]] == ['sent', 'done']
    else:
        with pytest.raises(kto.KtoconfigError, match=re.escape(message)):
            cli.json_lines(['configure'])


def test_find_array_matches_case_only_when_unique():
    arrays = [{'serviceTag': 'demo001'}, {'serviceTag': 'DEMO001'}, {'serviceTag': 'abc'}]
    assert kto.find_array(arrays, 'DEMO001') is arrays[1]
    assert kto.find_array(arrays, 'ABC') is arrays[2]
    assert kto.find_array(arrays, 'Demo001') is None


# ---- ktoconfig_facts ---------------------------------------------------------

HOST = {'host': {'hostName': 'h1'}, 'administrator': {'answer': True}}


@pytest.mark.parametrize('args, discover_answer, expected_args, arrays', [
    ({}, None, None, None),
    ({'discover': True, 'adapters': ['eth1', 'eth2'], 'timeout': 3, 'uninitialized': True},
     ok(array()), ['discover', '--timeout', '3', '--adapter', 'eth1', '--adapter', 'eth2', '--uninitialized',
                   '--json'], 2),
    ({'discover': True}, (1, [], ''), ['discover', '--timeout', '8', '--json'], 0),
])
def test_facts(run_module, args, discover_answer, expected_args, arrays):
    answers = {'host': [ok(HOST)]}
    if discover_answer:
        answers['discover'] = [discover_answer]
    result, fake = run_module('ktoconfig_facts', args, answers)
    assert not result['failed'] and not result['changed']
    assert result['ansible_facts']['ktoconfig_host'] == HOST
    if expected_args is None:
        assert fake.commands() == [['host', '--json']]
        assert 'ktoconfig_arrays' not in result['ansible_facts']
    else:
        assert fake.commands()[1] == expected_args
        assert len(result['ansible_facts']['ktoconfig_arrays']) == arrays


def test_facts_fail_with_the_hosts_reason(run_module):
    failure = (1, {'host': {'error': 'x'}}, 'ktoconfig: error: cannot read /etc/os-release')
    result, _ = run_module('ktoconfig_facts', {}, {'host': [failure]})
    assert result['failed'] and result['rc'] == 1
    assert result['msg'] == 'cannot read /etc/os-release'


# ---- ktoconfig_array ---------------------------------------------------------

def configure_args(result, fake):
    call = fake.command('configure')
    args = call['args']
    settings_path = args[args.index('--settings') + 1]
    return call, args, settings_path


def test_configure_a_fresh_array(run_module, tmp_path):
    result, fake = run_module('ktoconfig_array', {'array': 'demo001', 'settings': SETTINGS, 'password': PASSWORD,
                                                  'timeout': 3},
                              {'discover': [ok(array())], 'status': [IDLE],
                               'configure': [ok({'serviceTag': 'DEMO001', 'accepted': True, 'status': DONE[1]})]})
    assert not result['failed'] and result['changed']
    assert result['array'] == 'DEMO001' and result['status']['outcome'] == 'done'
    call, args, path = configure_args(result, fake)
    assert args[1:] == ['configure', '--array', 'DEMO001', '--settings', path, '--timeout', '3', '--watch',
                        '--wait', '600', '--json']
    assert call['data'] == PASSWORD
    assert os.path.dirname(path) == str(tmp_path)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    with open(path) as handle:
        assert json.load(handle) == SETTINGS
    no_secret_in_argv(fake, PASSWORD)
    assert all(c['data'] is None for c in fake.calls if c['args'][1] != 'configure')


def test_check_mode_checks_and_sends_nothing(run_module):
    would = {'managementIp': '203.0.113.10'}
    result, fake = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS, 'password': PASSWORD},
                              {'discover': [ok(array())], 'status': [IDLE],
                               'configure': [ok({'serviceTag': 'DEMO001', 'valid': True, 'faults': [],
                                                 'wouldSend': would})]},
                              check_mode=True, diff=True)
    assert result['changed'] and result['would_send'] == would
    _, args, _ = configure_args(result, fake)
    assert '--check' in args and '--watch' not in args
    assert result['diff']['before']['state'] == 'uninitialized'
    assert result['diff']['after']['settings'] == SETTINGS


def test_check_mode_reports_the_faults_found(run_module):
    fault = {'error': {'code': 1005, 'hex': '0x000003ED',
                       'message': 'controllers[0].eth0.gateway: 203.0.113.1 is not in the subnet'}}
    result, _ = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS},
                           {'discover': [ok(array())], 'status': [IDLE], 'configure': [(1, fault, '')]},
                           check_mode=True)
    assert result['failed'] and result['rc'] == 1
    assert result['msg'] == 'controllers[0].eth0.gateway: 203.0.113.1 is not in the subnet'
    assert result['error']['hex'] == '0x000003ED'


@pytest.mark.parametrize('controller, failed, message, unverified', [
    (reported_controller(), False, None, []),
    (reported_controller(eth0_ip='203.0.113.99'), True,
     'controllers[0].eth0.ip: wanted 203.0.113.11, the array has 203.0.113.99', None),
    (reported_controller(port_ip='198.51.100.99'), True,
     'controllers[0].faultDomains[0].ports[0].ip: wanted 198.51.100.21, the array has 198.51.100.99', None),
    ({'serialNumber': 'SN-B', 'initialized': True}, True, 'controllers[0]: the array has no controller SN-A', None),
    ({'serialNumber': 'SN-A', 'initialized': True}, False, None,
     ['managementIp', 'dns.primary', 'controllers[0].eth0.ip', 'controllers[0].eth0.netmask',
      'controllers[0].eth0.gateway', 'controllers[0].faultDomains[0]']),
])
def test_an_initialised_array_is_compared_not_configured(run_module, controller, failed, message, unverified):
    result, fake = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS, 'password': PASSWORD},
                              {'discover': [ok(array('initialized', controller))]})
    assert fake.commands() == [['discover', '--timeout', '8', '--json']]
    assert result['failed'] is failed and not result['changed']
    if failed:
        assert message in result['msg'] and 'factory-fresh' in result['msg']
        assert message in result['differences']
    else:
        # The password no array tells, and what discovery does not report,
        # are named in the result, not warned about on every run.
        assert result['unverified'] == ['password'] + unverified
        assert 'not compared: password' in result['msg'] and result['warnings'] == []


def test_settings_file_is_read_on_the_host(run_module, tmp_path):
    path = tmp_path / 'array.json'
    path.write_text(json.dumps(SETTINGS))
    result, _ = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings_file': str(path)},
                           {'discover': [ok(array('initialized', reported_controller()))]})
    assert not result['failed'] and not result['changed']
    result, _ = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings_file': str(tmp_path / 'none')}, {})
    assert result['failed'] and 'cannot read the settings file' in result['msg']


@pytest.mark.parametrize('args, answers, message', [
    ({'settings': SETTINGS, 'settings_file': '/x'}, {}, 'mutually exclusive'),
    ({}, {}, 'settings, settings_file'),
    ({'settings': SETTINGS}, {'discover': [ok(array())], 'status': [IDLE]}, 'is required to configure DEMO001'),
    ({'settings': SETTINGS, 'password': PASSWORD, 'password_file': '/x'}, {}, 'mutually exclusive'),
    ({'settings': SETTINGS, 'password': PASSWORD}, {'discover': [(1, [], '')]},
     'array DEMO001 was not found (arrays found: none)'),
    ({'settings': SETTINGS, 'password': PASSWORD, 'array': 'NOPE'}, {'discover': [ok(array())]},
     'array NOPE was not found (arrays found: DEMO001, OTHER9)'),
    ({'settings': SETTINGS, 'password': PASSWORD}, {'discover': [ok(array('partly initialized'))]},
     'DEMO001 is partly initialized'),
    ({'settings': SETTINGS, 'password': PASSWORD, 'wait': False}, {'discover': [ok(array())], 'status': [RUNNING]},
     'DEMO001 is being configured (state 1, 1 of 2 steps done)'),
    ({'settings': SETTINGS, 'password': 'x' * 240},
     {'discover': [ok(array())], 'status': [IDLE],
      'configure': [(2, None, 'ktoconfig: error: the password is longer than 239 bytes\n')]},
     'the password is longer than 239 bytes'),
])
def test_array_refusals(run_module, args, answers, message):
    result, fake = run_module('ktoconfig_array', dict({'array': 'DEMO001'}, **args), answers)
    assert result['failed'] and not result['changed']
    assert message in result['msg']
    assert not any(c['args'][1] == 'configure' and '--check' not in c['args'] and c['data'] is None
                   for c in fake.calls)


def test_an_array_being_configured_is_waited_for(run_module):
    result, fake = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS, 'password': PASSWORD,
                                                  'wait_timeout': 30},
                              {'discover': [ok(array()), ok(array('initialized', reported_controller()))],
                               'status': [RUNNING, DONE]})
    assert not result['failed'] and not result['changed']
    assert fake.commands()[2] == ['status', '--array', 'DEMO001', '--timeout', '8', '--watch', '--wait', '30',
                                  '--json']
    assert result['status']['outcome'] == 'done'


PAIR = [{'serialNumber': 'SN-A', 'macAddress': '02:4B:54:00:20:01', 'light': 'off'},
        {'serialNumber': 'SN-B', 'macAddress': '02:4B:54:00:20:02', 'light': 'blink'}]


@pytest.mark.parametrize('args, expected, check_mode, changed', [
    ({}, ['blink', '--array', 'DEMO001', '--code', 'blink', '--timeout', '8', '--json'], False, True),
    ({'light': 'off'}, ['blink', '--array', 'DEMO001', '--code', 'off', '--timeout', '8', '--json'], False, True),
    ({'controller': 'SN-B'}, None, False, False),
    ({'controller': '02:4b:54:00:20:01', 'light': 'off'}, None, False, False),
    ({'controller': 'SN-A', 'light': 'on'},
     ['blink', '--array', 'DEMO001', '--code', 'on', '--timeout', '8', '--controller', 'SN-A', '--json'], False, True),
    ({}, None, True, True),
])
def test_blink_changes_only_a_light_in_another_state(run_module, args, expected, check_mode, changed):
    blinked = {'serviceTag': 'DEMO001', 'controllers': [{'serialNumber': 'SN-A', 'blinkStatus': 2}]}
    result, fake = run_module('ktoconfig_array', dict({'array': 'DEMO001', 'state': 'blinking'}, **args),
                              {'discover': [ok([{'serviceTag': 'DEMO001', 'controllers': PAIR}])],
                               'blink': [ok(blinked)]}, check_mode=check_mode)
    assert result['changed'] is changed and not result['failed']
    if expected:
        assert fake.commands()[-1] == expected
    else:
        assert [c[0] for c in fake.commands()] == ['discover']


def test_blink_names_a_controller_the_array_lacks(run_module):
    result, _ = run_module('ktoconfig_array', {'array': 'DEMO001', 'state': 'blinking', 'controller': 'SN-Z'},
                           {'discover': [ok([{'serviceTag': 'DEMO001', 'controllers': PAIR}])]})
    assert result['failed'] and result['msg'] == 'array DEMO001 has no controller SN-Z'


def test_blink_fails_naming_the_controller(run_module):
    failure = {'code': 5, 'hex': '0x00000005', 'message': 'no answer'}
    blinked = {'serviceTag': 'DEMO001', 'controllers': [{'serialNumber': 'SN-A', 'error': failure}]}
    result, _ = run_module('ktoconfig_array', {'array': 'DEMO001', 'state': 'blinking'},
                           {'discover': [ok([{'serviceTag': 'DEMO001', 'controllers': PAIR}])],
                            'blink': [ok(blinked)]})
    assert result['failed'] and result['msg'] == 'SN-A: no answer'


# A configured pair: each controller lists both controllers' ports, told
# apart by their controller index (canister 1 has index 0).
PAIR_SETTINGS = {'array': 'DEMO001', 'controllers': [
    {'serial': 'SN-A', 'eth0': {'ip': '203.0.113.11'},
     'faultDomains': [{'id': 1, 'ports': [{'slot': 0, 'port': 0, 'ip': '198.51.100.21'}]}]},
    {'serial': 'SN-B', 'eth0': {'ip': '203.0.113.12'},
     'faultDomains': [{'id': 1, 'ports': [{'slot': 0, 'port': 0, 'ip': '198.51.100.31'}]}]}]}


def configured_pair(b_port='198.51.100.31', a_canister=1, b_canister=2):
    ports = [{'slot': 0, 'port': 0, 'controllerIndex': 0, 'address': '198.51.100.21'},
             {'slot': 0, 'port': 0, 'controllerIndex': 1, 'address': b_port}]
    domains = [{'id': 1, 'ports': ports}]
    return [{'serviceTag': 'DEMO001', 'state': 3, 'stateName': 'initialized', 'controllers': [
        {'serialNumber': 'SN-A', 'canisterId': a_canister, 'eth0': {'address': '203.0.113.11'},
         'faultDomains': domains},
        {'serialNumber': 'SN-B', 'canisterId': b_canister, 'eth0': {'address': '203.0.113.12'},
         'faultDomains': domains}]}]


@pytest.mark.parametrize('reported, message', [
    (configured_pair(), None),
    (configured_pair(b_port='198.51.100.99'),
     'controllers[1].faultDomains[0].ports[0].ip: wanted 198.51.100.31, the array has 198.51.100.99'),
    # The canisters, not the order of discovery, tell whose ports are whose.
    (configured_pair(a_canister=2, b_canister=1),
     'controllers[0].faultDomains[0].ports[0].ip: wanted 198.51.100.21, the array has 198.51.100.31'),
])
def test_a_configured_pair_is_compared_controller_by_controller(run_module, reported, message):
    result, _ = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': PAIR_SETTINGS},
                           {'discover': [ok(reported)]})
    assert result['failed'] is bool(message) and not result['changed']
    if message:
        assert message in result['differences']
    else:
        assert result['unverified'] == []


@pytest.mark.parametrize('module, args, option', [
    ('ktoconfig_array', {'settings': SETTINGS, 'password': 'Line1-Passw0rd\nLine2'}, 'password'),
    ('ktoconfig_array', {'settings': SETTINGS, 'password': 'Passw0rd\r'}, 'password'),
    ('ktoconfig_connect', {'user': 'host1', 'secret': 'chap-secret\nmore'}, 'secret'),
    ('ktoconfig_connect', {'user': 'host1', 'secret': 'chap\rsecret-123'}, 'secret'),
])
@pytest.mark.parametrize('check_mode', [False, True])
def test_a_secret_with_a_line_break_is_refused_before_anything_is_sent(run_module, module, args, option, check_mode):
    result, fake = run_module(module, dict({'array': 'DEMO001'}, **args), {}, check_mode=check_mode)
    assert result['failed'] and not result['changed'] and not fake.calls
    assert result['msg'] == '%s holds a line break (CR or LF): it is one line, and nothing was sent' % option
    assert 'Line2' not in json.dumps(result) and 'more' not in result['msg']


def test_secret_files_are_read_by_the_program_on_the_host(run_module):
    _, fake = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS,
                                             'password_file': '/root/array.pw', 'wait': False},
                         {'discover': [ok(array())], 'status': [IDLE], 'configure': [ok({'accepted': True})]})
    call = fake.command('configure')
    assert call['args'][6:8] == ['--password-file', '/root/array.pw'] and call['data'] is None
    _, fake = run_module('ktoconfig_connect', {'array': 'DEMO001', 'user': 'host1', 'secret_file': '/root/chap'},
                         {'connect': [ok(plan())]})
    call = fake.command('connect')
    assert call['args'][1:] == ['connect', '--array', 'DEMO001', '--timeout', '8', '--user', 'host1',
                                '--secret-file', '/root/chap', '--json']
    assert call['data'] is None
    # Mutual CHAP: the target's account from its own file; a pinned key.
    _, fake = run_module('ktoconfig_connect', {'array': 'DEMO001', 'user': 'host1', 'secret_file': '/root/chap',
                                               'target_user': 'tgt1', 'target_secret_file': '/root/tgt'},
                         {'connect': [ok(plan())]})
    call = fake.command('connect')
    at = call['args'].index('--target-user')
    assert call['args'][at:at + 4] == ['--target-user', 'tgt1', '--target-secret-file', '/root/tgt']
    key = 'SHA256:' + 'A' * 43
    _, fake = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS, 'key_fingerprint': key,
                                             'password_file': '/root/array.pw', 'wait': False},
                         {'discover': [ok(array())], 'status': [IDLE], 'configure': [ok({'accepted': True})]})
    call = fake.command('configure')
    assert call['args'][call['args'].index('--key-fingerprint') + 1] == key


@pytest.mark.parametrize('answers', [
    # The run with wait: false left it configuring; it is done now, and
    # discovery catches up.
    {'discover': [ok(array()), ok(array('initialized', reported_controller()))], 'status': [DONE]},
    # Done between this run's discovery and its configure.
    {'discover': [ok(array()), ok(array('initialized', reported_controller()))], 'status': [IDLE],
     'configure': [(1, {'error': {'code': 1, 'message': 'array DEMO001 is already initialized'}}, '')]},
])
def test_an_array_an_earlier_run_configured_is_compared(run_module, answers):
    result, fake = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS, 'password': PASSWORD},
                              answers)
    assert not result['failed'] and not result['changed'], result.get('msg')
    assert [c[0] for c in fake.commands()][-1] == 'discover'


def test_a_refused_settings_option_is_named_not_its_copy(run_module):
    # The first run tells where the module keeps its copy.
    result, fake = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS, 'password': PASSWORD},
                              {'discover': [ok(array())], 'status': [IDLE], 'configure': [(0, {}, '')]})
    path = configure_args(result, fake)[2]
    fault = {'error': {'code': 1005, 'message': path + ': controllers[0].eth0.gateway: not an address'}}
    result, _ = run_module('ktoconfig_array', {'array': 'DEMO001', 'settings': SETTINGS, 'password': PASSWORD},
                           {'discover': [ok(array())], 'status': [IDLE], 'configure': [(1, fault, '')]})
    assert result['failed'] and result['msg'] == 'settings: controllers[0].eth0.gateway: not an address'


# ---- ktoconfig_connect -------------------------------------------------------

def plan(portal_state='add', login_state='login', changed=False, steps=(), multipath=None):
    return {'serviceTag': 'DEMO001', 'dryRun': not steps, 'changed': changed,
            'portals': [{'address': '198.51.100.20', 'port': 3260, 'state': portal_state, 'adapters': ['eth1']}],
            'unreachable': [],
            'targets': [{'name': 'iqn.t:a0', 'portal': '198.51.100.20:3260',
                         'logins': [{'adapter': 'eth1', 'state': login_state}]}],
            'multipath': multipath, 'steps': list(steps)}


@pytest.mark.parametrize('document, changed', [
    (plan(), True),
    (plan('known', 'login'), True),
    (plan('known', 'present'), False),
    (plan('known', 'present', multipath={'write': True, 'policyName': 'multibus', 'device': 'device {\n}'}), True),
    (plan('known', 'present', multipath={'write': False, 'policyName': 'multibus', 'device': 'device {\n}'}), False),
])
def test_connect_check_mode_is_the_plan(run_module, document, changed):
    args = {'array': 'DEMO001', 'multipath': 'multibus'} if document['multipath'] else {'array': 'DEMO001'}
    result, fake = run_module('ktoconfig_connect', args, {'connect': [ok(document)]}, check_mode=True, diff=True)
    assert not result['failed'] and result['changed'] is changed
    expected = ['connect', '--array', 'DEMO001', '--timeout', '8'] + (
        ['--multipath', 'multibus'] if document['multipath'] else []) + ['--dry-run', '--json']
    assert fake.commands() == [expected]
    after = result['diff']['after']
    assert after['portals'] == ['198.51.100.20:3260']
    assert after['logins'] == ['iqn.t:a0 at 198.51.100.20:3260 via eth1']
    if document['multipath']:
        assert after['multipath'] == {'policy': 'multibus', 'device': ['device {', '}']}
    assert (result['diff']['before'] == after) is not changed


def test_connect_for_real_with_chap(run_module):
    step = {'step': 'login', 'target': 'iqn.t:a0', 'adapter': 'eth1', 'message': '', 'changed': True}
    result, fake = run_module('ktoconfig_connect', {'array': 'DEMO001', 'user': 'host1', 'secret': SECRET,
                                                    'multipath': 'multibus'},
                              {'connect': [ok(plan(changed=True, steps=[step]))]})
    assert not result['failed'] and result['changed'] and result['steps'] == [step]
    call = fake.command('connect')
    assert call['args'][1:] == ['connect', '--array', 'DEMO001', '--timeout', '8', '--user', 'host1',
                                '--multipath', 'multibus', '--json']
    assert call['data'] == SECRET
    no_secret_in_argv(fake, SECRET)


def test_connect_names_each_failed_login(run_module):
    failure = {'code': -268500929, 'hex': '0xEFFF003F', 'message': 'The iSCSI kernel transport is not available'}
    steps = [{'step': 'add-portal', 'target': '198.51.100.20:3260', 'message': '', 'changed': True},
             {'step': 'login', 'target': 'iqn.t:a0', 'adapter': 'eth1', 'error': failure, 'changed': False},
             {'step': 'login', 'target': 'iqn.t:a1', 'adapter': 'eth2', 'error': dict(failure, message=''),
              'changed': False}]
    result, _ = run_module('ktoconfig_connect', {'array': 'DEMO001'},
                           {'connect': [(1, plan(changed=True, steps=steps), '')]})
    assert result['failed'] and result['changed'] and result['rc'] == 1
    assert result['msg'] == ('login iqn.t:a0 via eth1: The iSCSI kernel transport is not available; '
                             'login iqn.t:a1 via eth2: 0xEFFF003F')


@pytest.mark.parametrize('check_mode', [True, False])
def test_connect_fails_when_nothing_is_reachable(run_module, check_mode):
    document = dict(plan(), portals=[], targets=[],
                    unreachable=[{'address': '198.51.100.30', 'port': 3260, 'reason': 'no adapter on its subnet'}])
    stderr = 'ktoconfig: error: no fault-domain portal of array DEMO001 is reachable from this host\n'
    result, _ = run_module('ktoconfig_connect', {'array': 'DEMO001'}, {'connect': [(1, document, stderr)]},
                           check_mode=check_mode)
    assert result['failed'] and not result['changed'] and result['rc'] == 1
    assert result['msg'] == 'no fault-domain portal of array DEMO001 is reachable from this host'
    assert result['unreachable'] == document['unreachable']
    assert 'not reached by any adapter' in result['warnings'][0]


def test_connect_failure_keeps_the_programs_summary_and_the_plan(run_module):
    steps = [{'step': 'login', 'target': 'iqn.t:a0', 'adapter': 'eth1', 'status': -2147023834,
              'hex': '0x80070426', 'message': 'no iSCSI kernel transport', 'changed': True}]
    out = json.dumps(plan(changed=True, steps=steps)) + '\n' + json.dumps(
        {'error': {'code': 1, 'hex': '0x00000001', 'message': '1 steps: login failed: no iSCSI kernel transport'}})
    result, _ = run_module('ktoconfig_connect', {'array': 'DEMO001'}, {'connect': [(1, out, '')]})
    assert result['failed'] and result['changed'] and result['rc'] == 1
    assert result['msg'] == '1 steps: login failed: no iSCSI kernel transport'
    assert result['steps'] == steps


@pytest.mark.parametrize('args, message', [
    ({'user': 'host1'}, 'user requires secret or secret_file'),
    ({'secret': SECRET}, 'missing parameter(s) required by \'secret\': user'),
    ({'user': 'host1', 'secret': SECRET, 'secret_file': '/x'}, 'mutually exclusive'),
    ({'multipath': 'round-robin'}, 'value of multipath must be one of: failover, multibus, group_by_prio'),
    ({'user': 'host1', 'secret_file': '/x', 'target_user': 'tgt1'}, 'target_user, target_secret_file'),
    ({'target_user': 'tgt1', 'target_secret_file': '/y'}, 'required by \'target_user\': user'),
])
def test_connect_refusals(run_module, args, message):
    result, fake = run_module('ktoconfig_connect', dict({'array': 'DEMO001'}, **args), {})
    assert result['failed'] and message in result['msg'] and not fake.calls


# ---- ktoconfig_bestpractices --------------------------------------------------

NEW_CHECK = {'document': '/etc/bp.xml', 'summary': {}, 'entries': [
    {'index': 1, 'caption': 'Keepalive', 'compliant': False, 'measured': True, 'current': '7200',
     'recommended': '60-600'},
    {'index': 2, 'caption': 'Timeout', 'compliant': True, 'measured': True, 'current': '5', 'recommended': '5'},
    {'index': 3, 'caption': 'Queue', 'compliant': False, 'measured': False, 'reason': 'no such file'}]}
OLD_CHECK = [
    {'number': 1, 'caption': 'Keepalive', 'currentValue': '7200', 'acceptableValue': '60-600', 'needsChange': True},
    {'number': 2, 'caption': 'Timeout', 'currentValue': '5', 'acceptableValue': '5', 'needsChange': False},
    {'number': 3, 'caption': 'Queue', 'acceptableValue': '32', 'error': 'no such file'}]


@pytest.mark.parametrize('report', [NEW_CHECK, OLD_CHECK])
@pytest.mark.parametrize('fail_on_drift', [False, True])
def test_bestpractices_checked(run_module, report, fail_on_drift):
    result, fake = run_module('ktoconfig_bestpractices', {'document': '/etc/bp.xml', 'fail_on_drift': fail_on_drift},
                              {'bp check': [(1, report, '')]})
    assert fake.commands() == [['bp', 'check', '--document', '/etc/bp.xml', '--json']]
    assert result['failed'] is fail_on_drift and not result['changed']
    assert result['drift'] == ['1 Keepalive']
    assert result['unmeasured'] == ['3 Queue: no such file']
    if fail_on_drift:
        assert result['msg'] == 'best practices need a change: 1 Keepalive'
    else:
        assert result['warnings'] == ['best practice not measured: 3 Queue: no such file']


def test_bestpractices_unmeasured_only_is_not_drift(run_module):
    report = {'entries': [NEW_CHECK['entries'][1], NEW_CHECK['entries'][2]]}
    result, _ = run_module('ktoconfig_bestpractices', {'fail_on_drift': True}, {'bp check': [(3, report, '')]})
    assert not result['failed'] and result['drift'] == [] and result['warnings']


@pytest.mark.parametrize('check_mode, report, changed, before, after', [
    (True, [{'number': 1, 'caption': 'Keepalive', 'currentValue': '7200',
             'change': '/usr/sbin/sysctl -w net.ipv4.tcp_keepalive_time=300'}], True,
     {'1 Keepalive': '7200'}, {'1 Keepalive': '/usr/sbin/sysctl -w net.ipv4.tcp_keepalive_time=300'}),
    (True, {'changed': True, 'entries': [
        {'index': 1, 'caption': 'Keepalive', 'before': '7200', 'after': '300', 'changed': True},
        {'index': 3, 'caption': 'Queue', 'before': '32', 'after': '32', 'changed': False}]}, True,
     {'1 Keepalive': '7200'}, {'1 Keepalive': '300'}),
    (False, {'changed': False, 'entries': [{'index': 1, 'caption': 'Keepalive', 'before': '300', 'after': '300',
                                            'changed': False}]}, False, {}, {}),
])
def test_bestpractices_applied(run_module, check_mode, report, changed, before, after):
    result, fake = run_module('ktoconfig_bestpractices', {'state': 'applied', 'only': [1, 3]},
                              {'bp apply': [ok(report)]}, check_mode=check_mode, diff=True)
    expected = ['bp', 'apply', '--only', '1', '--only', '3'] + (['--dry-run'] if check_mode else []) + ['--json']
    assert fake.commands() == [expected]
    assert not result['failed'] and result['changed'] is changed
    assert result['diff'] == {'before': before, 'after': after}


def test_bestpractices_apply_failure_names_the_entry(run_module):
    report = [{'number': 1, 'caption': 'Keepalive', 'result': 'failed: sysctl exited with 1'},
              {'number': 2, 'caption': 'Timeout', 'result': 'applied: /usr/sbin/sysctl -w x=5'}]
    result, _ = run_module('ktoconfig_bestpractices', {'state': 'applied'}, {'bp apply': [(1, report, '')]})
    assert result['failed'] and result['rc'] == 1
    assert result['msg'] == 'best practices not applied: 1 Keepalive: failed: sysctl exited with 1'
