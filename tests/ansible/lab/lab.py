"""The multi-host lab's files and its watcher.

    lab.py host N FOLDER EXAMPLE_HOST_PROFILE   host N's arrays (ctrlsim
        profile), simulated host profile and array settings
    lab.py inventory WORK BIN [wrong:HOST|linebreak:HOST|drift:HOST,...]
        the inventory of the three hosts; wrong: HOST configures its second
        array with a password the program refuses; linebreak: with one
        holding a line break; drift: HOST wants its first array with
        another eth0 address
    lab.py watch WORK                           until WORK/stop appears,
        note in WORK/argv-hits every process whose arguments hold a secret

Host N has two arrays, LABN1 and LABN2: LAB11 and LAB21 with two
controllers (A in canister 1, primary, B in canister 2), the others with one.
Every address is from 203.0.113.0/24 (management below .128, iSCSI ports
above), the hosts' SSH addresses 198.51.100.1N. The secrets are read from
WORK/secrets.json, never from arguments."""

import json
import os
import sys
import time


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
            'lab_environment': {
                'PATH': bindir + ':/usr/sbin:/usr/bin:/sbin:/bin',
                'KTO_REGISTRY_ROOT': os.path.join(folder, 'registry'),
                'XDG_DATA_HOME': os.path.join(folder, 'data'),
                'XDG_CACHE_HOME': os.path.join(folder, 'cache'),
                'KTO_KNOWN_CONTROLLERS': os.path.join(folder, 'state', 'known-controllers.json'),
                'TMPDIR': os.path.join(folder, 'tmp'),
            },
        }
    for n in (1, 2, 3):
        folder = os.path.join(work, 'h%d' % n)
        environment = hosts['lab%d' % n]['lab_environment']
        # The real initiator (in the host's own mount namespace) or the
        # simulated host.
        if os.environ.get('KTO_LAB_INITIATOR') == 'real':
            environment['KTO_MULTIPATH_CONF'] = os.path.join(folder, 'multipath.conf')
        else:
            environment['KTO_HOST_PROFILE'] = os.path.join(folder, 'host-profile.json')
            environment['KTO_HOST_STATE'] = os.path.join(folder, 'host-state.json')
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
    elif what == 'watch':
        watch(sys.argv[2])
    else:
        sys.exit('unknown: %s' % what)


if __name__ == '__main__':
    main()
