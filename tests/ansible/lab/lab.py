"""The multi-host lab's files and its watcher.

    lab.py host N FOLDER EXAMPLE_HOST_PROFILE   host N's arrays (ctrlsim
        profile), simulated host profile and array settings
    lab.py inventory WORK BIN [wrong:HOST|linebreak:HOST|drift:HOST,...]
        the inventory of the three hosts; wrong: HOST configures its second
        array with a password the program refuses; linebreak: with one
        holding a line break; drift: HOST wants its first array with
        another eth0 address
    lab.py examples WORK SRC BIN                the examples host (host 4,
        "host1", with ctrlsim's demo arrays): its files, its inventory, the
        collection's examples as one playbook and the README's playbook
    lab.py watch WORK                           until WORK/stop appears,
        note in WORK/argv-hits every process whose arguments hold a secret

Host N has two arrays, LABN1 and LABN2: LAB11 and LAB21 with two
controllers (A in canister 1, primary, B in canister 2), the others with one.
Every address is from 203.0.113.0/24 (management below .128, iSCSI ports
above), the hosts' SSH addresses 198.51.100.1N. The secrets are read from
WORK/secrets.json, never from arguments."""

import ast
import json
import os
import re
import shutil
import sys
import time

import yaml

COLLECTION = os.path.join('integrations', 'ansible', 'ansible_collections', 'ktoconfig', 'storage')
# In the order a play runs them: facts, then the array, then the host.
MODULES = ('ktoconfig_facts', 'ktoconfig_array', 'ktoconfig_connect', 'ktoconfig_bestpractices')
FQCN = 'ktoconfig.storage.'
# The only failure an example may end in: the best practices it checks have drifted.
DRIFT = 'best practices need a change'


def letters(n, a):
    """The array's controllers: A and B for LAB11 and LAB21, else A."""
    return 'AB' if a == 1 and n in (1, 2) else 'A'


def controller(n, a, index):
    tag = 'LAB%d%d' % (n, a)
    pair = len(letters(n, a)) == 2
    letter = letters(n, a)[index]
    return {
        'mac': '02:4b:54:%02x:%02x:%02x' % (n, a, index + 1), 'serviceTag': tag,
        'serial': 'SN-%s-%s' % (tag, letter),
        'model': 2024, 'productFamily': 2, 'productVersion': 11, 'version': [4, 1, 0],
        'name': 'fresh-%s' % tag.lower(), 'ethernetDev': 'eth0', 'iscsiPorts': 2,
        'licensedControllers': 2 if pair else 1, 'canisterId': index + 1,
        'primary': index == 0, 'keyPath': 'lab-%s-%s.pem' % (tag.lower(), letter.lower()),
        'faultDomains': [{'id': 1, 'transport': 1, 'embedded': True, 'ports': [
            {'slot': 0, 'slotPort': p, 'transport': 1, 'location': 0, 'embedded': True, 'controllerIndex': index}
            for p in (0, 1)]}],
        'disks': [{'enclosureIndex': 0, 'enclosurePosition': 0, 'status': 0}],
        'configuration': {'steps': [1, 2, 3], 'stepDelayMs': 100},
    }


def port_addresses(n, a, index):
    """Controller `index`'s two iSCSI port addresses: .152 .. .199."""
    first = 128 + 20 * n + 4 * a + 2 * index
    return ['203.0.113.%d' % (first + p) for p in (0, 1)]


def settings(n, a):
    tag = 'LAB%d%d' % (n, a)
    base = 20 * n + 4 * a          # management: .24 .. .68, then each controller's eth0
    return {
        'array': tag, 'systemName': 'lab%d-array%d' % (n, a), 'domainName': 'lab.example',
        'managementIp': '203.0.113.%d' % base, 'dns': {'primary': '203.0.113.53'},
        'controllers': [{
            'serial': 'SN-%s-%s' % (tag, letter),
            'eth0': {'ip': '203.0.113.%d' % (base + 1 + index), 'netmask': '255.255.255.128',
                     'gateway': '203.0.113.1'},
            'faultDomains': [{'id': 1, 'ports': [
                {'slot': 0, 'port': p, 'ip': ip, 'netmask': '255.255.255.128'}
                for p, ip in enumerate(port_addresses(n, a, index))]}],
        } for index, letter in enumerate(letters(n, a))],
    }


def host_profile(n, example, secrets):
    with open(example) as handle:
        profile = json.load(handle)
    provider = profile['provider']
    provider['hostName'] = 'lab%d' % n
    provider['ipv4Addresses'] = '198.51.100.%d, 203.0.113.%d' % (10 + n, 230 + n)
    provider['ipv6Addresses'] = ''
    provider['hbas'] = [['ISCSI', 'iqn.1993-08.org.debian:01:lab%d' % n, 'iSCSI host host3']]
    provider['ping'] = {'*': {'answer': True, 'info': 'Reply within 1 ms'}}
    provider['pingFrom'] = {'*': True}
    profile['adapters'] = [{'name': 'eth1', 'mac': '02:4b:54:%02x:00:10' % n, 'description': 'lab iSCSI adapter',
                            'index': 2, 'addresses': ['203.0.113.%d' % (230 + n)]}]
    initiator = profile['initiator']
    initiator['nodeName'] = 'iqn.1994-05.test.host:lab%d' % n
    initiator['sendTargetPortals'] = []
    initiator['sessions'] = []
    initiator['initiatorPortals'] = [{'instance': 'eth1', 'port': 2, 'type': 1, 'address': '203.0.113.%d' % (230 + n)}]
    # Each array's target on both its ports (named as scripts/lab-portals
    # names the real ones), with the CHAP account the simulated host checks.
    initiator['targets'] = [
        {'name': 'iqn.2026-12.test.kto:lab%d%d.sn-lab%d%d-%s' % (n, a, n, a, letter.lower()),
         'portal': portal, 'port': 3260, 'chap': {'user': 'lab%d' % n, 'secret': secrets['chap']}}
        for a in (1, 2) for index, letter in enumerate(letters(n, a)) for portal in port_addresses(n, a, index)]
    return profile


def module_examples(src, name):
    """A module's EXAMPLES, read from its file without importing it."""
    with open(os.path.join(src, COLLECTION, 'plugins', 'modules', name + '.py')) as handle:
        tree = ast.parse(handle.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ['EXAMPLES']:
            return yaml.safe_load(node.value.value)
    raise SystemExit('%s has no EXAMPLES' % name)


def readme_blocks(src):
    """The README's host variables and its playbook, as written."""
    with open(os.path.join(src, COLLECTION, 'README.md')) as handle:
        blocks = [yaml.safe_load(b) for b in re.findall(r'```yaml\n(.*?)```', handle.read(), re.S)]
    host_vars = next(b for b in blocks if isinstance(b, dict) and 'array_tag' in b)
    play = next(b for b in blocks if isinstance(b, list) and b and 'tasks' in b[0])
    return host_vars, play


def examples_playbook(src, bindir):
    """Every example task of the modules' documentation in one play, each
    as written; a task that fails is noted and the last task says which,
    unless what failed is a drift check."""
    tasks = []
    for name in MODULES:
        for task in module_examples(src, name):
            task = dict(task, register='example_%d' % len(tasks), ignore_errors=True)
            tasks.append(task)
    checks = ['example_%d is succeeded or (example_%d.msg | default("")) is search("%s")' % (i, i, DRIFT)
              for i in range(len(tasks))]
    names = dict(('example_%d' % i, t['name']) for i, t in enumerate(tasks))
    tasks.append({'name': 'Every example ran', 'ansible.builtin.assert': {
        'that': checks, 'fail_msg': 'an example failed: %s' % json.dumps(names)}})
    # The group's defaults (the action group) and quicker discovery: the
    # tasks themselves stay as written.
    defaults = {'group/ktoconfig.storage.ktoconfig': {'executable': os.path.join(bindir, 'ktoconfig')}}
    for name in ('ktoconfig_facts', 'ktoconfig_array', 'ktoconfig_connect'):
        defaults[FQCN + name] = {'timeout': 3}
    return [{'name': 'The collection\'s examples', 'hosts': 'storage', 'gather_facts': False,
             'module_defaults': defaults, 'tasks': tasks}]


def examples_host(work, src, bindir):
    """Host 4 answers as "host1", with ctrlsim's demo arrays; the files the
    examples name under /etc/ktoconfig4 are made in its own view of /etc."""
    folder = os.path.join(work, 'h4')
    secrets = read(os.path.join(work, 'secrets.json'))
    shutil.copy(os.path.join(src, 'tools', 'ctrlsim', 'profiles', 'demo.json'), os.path.join(folder, 'arrays.json'))
    profile = host_profile(4, os.path.join(src, 'tools', 'ktoconfig', 'examples', 'lab-host.json'), secrets)
    profile['provider']['hostName'] = 'host1'
    profile['adapters'][0]['addresses'] = ['203.0.113.100']
    profile['initiator']['initiatorPortals'][0]['address'] = '203.0.113.100'
    host_vars, _ = readme_blocks(src)
    profile['initiator']['targets'] = [
        {'name': 'iqn.2026-12.test.kto:%s.%s' % (host_vars['array_tag'].lower(), c['serial'].lower()),
         'portal': p['ip'], 'port': 3260, 'chap': {'user': 'host1', 'secret': secrets['chap']}}
        for c in host_vars['array_settings']['controllers'] for d in c['faultDomains'] for p in d['ports']]
    write(os.path.join(folder, 'host-profile.json'), profile)
    etc = os.path.join(folder, 'etc-ktoconfig4')
    os.makedirs(etc)
    write(os.path.join(etc, 'demo003.json'), {
        'array': 'DEMO003', 'managementIp': '198.51.100.30', 'dns': {'primary': '198.51.100.53'},
        'controllers': [{'serial': 'SN-DEMO003-A',
                         'eth0': {'ip': '198.51.100.31', 'netmask': '255.255.255.0', 'gateway': '198.51.100.1'},
                         'faultDomains': [{'id': 1, 'ports': [
                             {'slot': 0, 'port': p, 'ip': '203.0.113.%d' % (31 + p), 'netmask': '255.255.255.128'}
                             for p in (0, 1)]}]}]})
    for name, text in (('demo003.password', secrets['password']), ('chap.secret', secrets['chap'])):
        fd = os.open(os.path.join(etc, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, 'w') as handle:
            handle.write(text + '\n')
    shutil.copy(os.path.join(src, 'bestpractices', 'examples', 'linux-iscsi-host.xml'),
                os.path.join(etc, 'bestpractices.xml'))
    os.chmod(os.path.join(etc, 'bestpractices.xml'), 0o644)
    host = dict(host_vars, ansible_host='198.51.100.14', ansible_remote_tmp=os.path.join(folder, 'tmp'),
                ansible_become_method='su')
    group = {
        'ansible_user': 'root',
        'ansible_python_interpreter': '/usr/bin/python3',
        'ansible_ssh_common_args': '-F %s' % os.path.join(work, 'ssh_config'),
        'vault_array_password': secrets['password'],
        'vault_chap_secret': secrets['chap'],
    }
    write(os.path.join(work, 'inventory-examples.json'), {'storage': {'hosts': {'host1': host}, 'vars': group}})
    with open(os.path.join(work, 'examples.yml'), 'w') as handle:
        yaml.safe_dump(examples_playbook(src, bindir), handle, sort_keys=False)
    with open(os.path.join(work, 'readme.yml'), 'w') as handle:
        yaml.safe_dump(readme_blocks(src)[1], handle, sort_keys=False)


def environment_of(folder, bindir):
    """What the lab host's ktoconfig runs with: its own settings tree, data
    and temporary folders, and the simulated host or the real initiator."""
    environment = {
        'PATH': bindir + ':/usr/sbin:/usr/bin:/sbin:/bin',
        'KTO_REGISTRY_ROOT': os.path.join(folder, 'registry'),
        'XDG_DATA_HOME': os.path.join(folder, 'data'),
        'XDG_CACHE_HOME': os.path.join(folder, 'cache'),
        'KTO_KNOWN_CONTROLLERS': os.path.join(folder, 'state', 'known-controllers.json'),
        'TMPDIR': os.path.join(folder, 'tmp'),
    }
    if os.environ.get('KTO_LAB_INITIATOR') == 'real':
        environment['KTO_MULTIPATH_CONF'] = os.path.join(folder, 'multipath.conf')
    else:
        environment['KTO_HOST_PROFILE'] = os.path.join(folder, 'host-profile.json')
        environment['KTO_HOST_STATE'] = os.path.join(folder, 'host-state.json')
    return environment


def write(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, 'w') as handle:
        json.dump(data, handle, indent=1)


def read(path):
    with open(path) as handle:
        return json.load(handle)


def inventory(work, bindir, variant):
    secrets = read(os.path.join(work, 'secrets.json'))
    hosts = {}
    for n in (1, 2, 3):
        folder = os.path.join(work, 'h%d' % n)
        tag = 'LAB%d1' % n
        hosts['lab%d' % n] = {
            'ansible_host': '198.51.100.1%d' % n,
            'ansible_remote_tmp': os.path.join(folder, 'tmp'),
            'array_tag': tag,
            'array_settings': read(os.path.join(folder, tag + '.json')),
            'chap_user': 'lab%d' % n,
            'bp_document': os.path.join(folder, 'bp.xml'),
            'lab_portals_ready': os.path.join(folder, 'portals', tag + '.ready'),
            'lab_environment': environment_of(folder, bindir),
        }
    for item in (variant or '').split(','):
        what, _, host = item.partition(':')
        if what in ('wrong', 'linebreak'):
            tag = 'LAB%s2' % host[-1]
            password = secrets['wrong'] if what == 'wrong' else 'Line1-' + secrets['password'] + '\nLine2'
            hosts[host].update(array_tag=tag, array_password=password,
                               lab_portals_ready=os.path.join(work, 'h' + host[-1], 'portals', tag + '.ready'),
                               array_settings=read(os.path.join(work, 'h' + host[-1], tag + '.json')))
        elif what == 'drift':
            hosts[host]['array_settings']['controllers'][0]['eth0']['ip'] = '203.0.113.99'
    group = {
        'ansible_user': 'root',
        'ansible_python_interpreter': '/usr/bin/python3',
        'ansible_ssh_common_args': '-F %s' % os.path.join(work, 'ssh_config'),
        'discovery_timeout': 3,
        'array_password': secrets['password'],
        'chap_secret': secrets['chap'],
    }
    return {'storage_hosts': {'hosts': hosts, 'vars': group}}


def watch(work):
    secrets = read(os.path.join(work, 'secrets.json'))
    needles = [v.encode() for v in secrets.values()]
    noted = set()
    with open(os.path.join(work, 'argv-hits'), 'a') as hits:
        while not os.path.exists(os.path.join(work, 'stop')):
            # Every pass reads every process again: a forked child takes
            # its own arguments only when it runs its program.
            for pid in os.listdir('/proc'):
                if not pid.isdigit():
                    continue
                try:
                    with open('/proc/%s/cmdline' % pid, 'rb') as handle:
                        argv = handle.read()
                except OSError:
                    continue
                # tgtadm, the simulated arrays' own tool, takes a CHAP
                # account only as arguments.
                if argv.split(b'\0')[0].endswith(b'tgtadm'):
                    continue
                if (pid, argv) not in noted and any(n in argv for n in needles):
                    noted.add((pid, argv))
                    hits.write('%s: %s\n' % (pid, argv.replace(b'\0', b' ').decode(errors='replace')))
                    hits.flush()
            time.sleep(0.005)


def main():
    what = sys.argv[1]
    if what == 'host':
        n, folder, example = int(sys.argv[2]), sys.argv[3], sys.argv[4]
        secrets = read(os.path.join(os.path.dirname(folder), 'secrets.json'))
        write(os.path.join(folder, 'arrays.json'),
              {'controllers': [controller(n, a, i) for a in (1, 2) for i in range(len(letters(n, a)))]})
        write(os.path.join(folder, 'host-profile.json'), host_profile(n, example, secrets))
        for a in (1, 2):
            write(os.path.join(folder, 'LAB%d%d.json' % (n, a)), settings(n, a))
    elif what == 'inventory':
        print(json.dumps(inventory(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None), indent=1))
    elif what == 'examples':
        examples_host(sys.argv[2], sys.argv[3], sys.argv[4])
    elif what == 'environment':
        # sshd's SetEnv line for a host whose plays set no environment.
        environment = environment_of(sys.argv[2], sys.argv[3])
        print(' '.join('%s=%s' % item for item in sorted(environment.items())))
    elif what == 'watch':
        watch(sys.argv[2])
    else:
        sys.exit('unknown: %s' % what)


if __name__ == '__main__':
    main()
