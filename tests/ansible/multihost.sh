#!/usr/bin/env bash
# The collection over real SSH against three lab hosts:
#   multihost.sh SOURCE_DIR KTOCONFIG CTRLSIM runs|check|examples [--keep]
#
# Each host is a network namespace with its own sshd (a generated host key,
# a test key, its own config and pid file), its own simulated host profile
# and its own ctrlsim arrays behind a veth link. The hosts' SSH addresses
# are on one bridge in a control namespace, where ansible-playbook runs.
# "runs": lab/site.yml for real at -vvv (configures and connects, lab1's and
# lab2's arrays dual-controller ones); again (must change nothing); with
# lab3's second array and a password the program refuses, and lab2's with a
# password holding a line break (must fail those two alone, sending nothing
# to those arrays); with other settings for lab1's
# array (must fail naming them). "check": one run with --check --diff on the
# fresh hosts (every host would change, nothing may be sent). "examples":
# every example of the modules' documentation, then the README's playbook,
# as written, on one host ("host1") with ctrlsim's demo arrays, the files
# the examples name in its own view of /etc. Either way the
# secrets must show in no Ansible output, no process's arguments, no trace.
# Needs root; exit 77 when a tool is missing.
set -euo pipefail
src=$(cd "${1:?source dir}" && pwd)
ktoconfig=${2:?ktoconfig}
ctrlsim=${3:?ctrlsim}
mode=${4:?runs, check or examples}
keep=${5:-}
here=$src/tests/ansible
python=/usr/bin/python3

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
[[ $(id -u) -eq 0 ]] || skip "needs root for network namespaces"
for tool in ip /usr/sbin/sshd ssh ssh-keygen ansible-playbook; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x /usr/lib/openssh/sftp-server ]] || skip "openssh-server's sftp-server is not installed"
ip netns add "kto$$-an-probe" 2>/dev/null || skip "cannot create network namespaces here"
ip netns del "kto$$-an-probe"
"$src/scripts/netns" clean >/dev/null 2>&1 || true

# Beside the program in the build tree: its trace log goes only into a
# folder no other account could change, which nothing below /tmp is.
work=$(mktemp -d "$("$src/tests/trusted-scratch" "$(dirname "$ktoconfig")")/ktoansible-lab.XXXXXX")
chmod 700 "$work"
namespaces=() pids=()
cleanup() {
  local rc=$? pid ns
  trap - EXIT INT TERM
  touch "$work/stop"
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [[ -n $keep ]]; then echo "kept $work"; else rm -rf "$work"; fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

netns() { ip netns add "$1"; namespaces+=("$1"); ip -n "$1" link set lo up
  ip netns exec "$1" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 \
    >/dev/null 2>&1 || true; }

# Secrets of this run only, and never on a command line: the array password,
# the CHAP secret, and one too long for the program (241 bytes).
$python - "$work/secrets.json" <<'PY'
import json, os, secrets, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
with os.fdopen(fd, 'w') as out:
    json.dump({'password': 'Pw-' + secrets.token_hex(8), 'chap': 'Chap-' + secrets.token_hex(8),
               'wrong': 'Wrong-' + secrets.token_hex(4) + 'x' * 227}, out)
PY

# What the program cannot do yet is left out, and the test reports itself
# skipped once the rest has passed.
missing=()
connect=true
"$ktoconfig" --help | grep -Eq '^ +connect ' || { connect=false; missing+=("connect"); }
if [[ $mode == check ]]; then
  "$ktoconfig" configure --help | grep -q -- '--check' || skip "ktoconfig has no configure --check yet"
fi

# Where the kernel has the iSCSI transport and tgt and open-iscsi are
# installed, each host connects with the real initiator (its own /etc/iscsi
# in its mount namespace) to real portals (scripts/lab-portals: a tgtd per
# controller once its array is set up); elsewhere each host is simulated,
# keeping its iSCSI state from run to run in its own state file.
portals=${KTO_LAB_PORTALS:-$src/scripts/lab-portals}
initiator=sim
if $connect && [[ -d /sys/class/iscsi_transport/tcp && -x /usr/sbin/iscsiadm && -x /usr/sbin/tgtd &&
  -x /usr/sbin/tgtadm && -r $portals ]]; then
  initiator=real
fi
export KTO_LAB_INITIATOR=$initiator
echo "hosts: ${initiator} initiator"
$python -c 'import json,sys; print(json.load(open(sys.argv[1]))["chap"])' "$work/secrets.json" |
  (umask 077 && cat >"$work/chap.secret")

ctl=kto$$-an-c
netns "$ctl"
ip -n "$ctl" link add br0 type bridge
ip -n "$ctl" addr add 198.51.100.1/24 dev br0
ip -n "$ctl" link set br0 up

ssh-keygen -q -t ed25519 -N '' -C ansible-lab -f "$work/id_ed25519"
cp "$work/id_ed25519.pub" "$work/authorized_keys"
: >"$work/known_hosts"
cat >"$work/ssh_config" <<EOF
Host *
  User root
  IdentityFile $work/id_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
EOF
mkdir -p "$work/keys"
example_bp=$src/bestpractices/examples/linux-iscsi-host.xml

# The examples' host answers as the README's host1; the others are lab1 .. lab3.
if [[ $mode == examples ]]; then hostnums=(4); else hostnums=(1 2 3); fi
bindir=$work/bin
mkdir -p "$bindir"
ln -s "$(realpath "$ktoconfig")" "$bindir/ktoconfig"

for n in "${hostnums[@]}"; do
  h=kto$$-an-h$n s=kto$$-an-s$n d=$work/h$n
  # The examples discover on eth1 by name.
  storage=kto0
  [[ $n == 4 ]] && storage=eth1
  mkdir -p "$d/tmp" "$d/data"
  chmod 700 "$d"
  netns "$h"
  netns "$s"
  ip link add name mgmt0 netns "$h" type veth peer name h$n netns "$ctl"
  ip -n "$ctl" link set "h$n" master br0 up
  ip -n "$h" addr add "198.51.100.1$n/24" dev mgmt0
  ip -n "$h" link set mgmt0 up
  ip link add name "$storage" address "02:4b:54:fe:0$n:01" netns "$h" type veth peer name sim0 netns "$s"
  ip -n "$h" link set "$storage" up
  ip -n "$s" link set sim0 up
  if [[ $n == 4 ]]; then
    $python "$here/lab/lab.py" examples "$work" "$src" "$bindir"
    chap_user=host1
  else
    $python "$here/lab/lab.py" host "$n" "$d" "$src/tools/ktoconfig/examples/lab-host.json"
    chap_user=lab$n
  fi
  install -m 0600 "$example_bp" "$d/bp.xml"

  ip netns exec "$s" "$ctrlsim" --iface sim0 --profile "$d/arrays.json" --record "$d/record.jsonl" \
    --key-dir "$work/keys" --ready-file "$d/ready" --die-with-parent &
  pids+=($!)
  if [[ $initiator == real ]]; then
    $python "$portals" --record "$d/record.jsonl" --profile "$d/arrays.json" --sim-ns "$s" --host-ns "$h" \
      --host-ifaces "$storage" --sim-ifaces sim0 --dir "$d/portals" --chap-user "$chap_user" \
      --chap-secret-file "$work/chap.secret" 2>"$d/portals.log" &
    pids+=($!)
  fi

  ssh-keygen -q -t ed25519 -N '' -C "lab$n" -f "$d/ssh_host_ed25519_key"
  echo "198.51.100.1$n $(cut -d' ' -f1,2 "$d/ssh_host_ed25519_key.pub")" >>"$work/known_hosts"
  cat >"$d/sshd_config" <<EOF
ListenAddress 198.51.100.1$n:22
HostKey $d/ssh_host_ed25519_key
PidFile $d/sshd.pid
AuthorizedKeysFile $work/authorized_keys
AllowUsers root
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTunnel no
PrintMotd no
MaxStartups 50
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
  # The README's play sets no environment: the examples' host has it from sshd.
  [[ $n == 4 ]] && echo "SetEnv $($python "$here/lab/lab.py" environment "$d" "$bindir")" >>"$d/sshd_config"
  # sshd wants its privilege separation folder /run/sshd: a private /run
  # gives it one without touching the machine's (and the initiator its own
  # /run/lock); with the real initiator the host's /etc/iscsi is its own too,
  # kept from run to run as long as this sshd lives.
  ip netns exec "$h" unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=0755 lab-run /run && mkdir -m 0755 /run/sshd /run/lock || exit 1
    if [ -d "$4/etc-ktoconfig4" ]; then
      # The files the examples name, in a view of /etc of this host alone.
      mkdir -p "$4/etc-view" && mount -t tmpfs -o mode=0700 lab-etc "$4/etc-view" &&
        mkdir "$4/etc-view/upper" "$4/etc-view/work" &&
        mount -t overlay lab-etc -o "lowerdir=/etc,upperdir=$4/etc-view/upper,workdir=$4/etc-view/work" /etc &&
        mkdir -m 0755 /etc/ktoconfig4 && cp -p "$4"/etc-ktoconfig4/* /etc/ktoconfig4/ || exit 1
    fi
    if [ "$2" = real ]; then
      mount -t tmpfs -o mode=0755,nosuid,nodev lab-iscsi /etc/iscsi || exit 1
      echo "InitiatorName=iqn.2026-12.test.kto:lab$3" >/etc/iscsi/initiatorname.iscsi
    fi
    exec /usr/sbin/sshd -D -e -f "$1"' sshd "$d/sshd_config" "$initiator" "$n" "$d" 2>"$d/sshd.log" &
  pids+=($!)
done

for n in "${hostnums[@]}"; do
  for _ in $(seq 300); do
    [[ -e $work/h$n/ready ]] && ip netns exec "$ctl" bash -c "echo >/dev/tcp/198.51.100.1$n/22" 2>/dev/null && break
    sleep 0.05
  done
  [[ -e $work/h$n/ready ]] || fail "ctrlsim of lab$n did not start"
  ip netns exec "$ctl" bash -c "echo >/dev/tcp/198.51.100.1$n/22" 2>/dev/null ||
    { cat "$work/h$n/sshd.log"; fail "sshd of lab$n does not answer"; }
done

if [[ $mode != examples ]]; then
  $python "$here/lab/lab.py" inventory "$work" "$bindir" >"$work/inventory.json"
  $python "$here/lab/lab.py" inventory "$work" "$bindir" wrong:lab3,linebreak:lab2 >"$work/inventory-wrong.json"
  $python "$here/lab/lab.py" inventory "$work" "$bindir" drift:lab1 >"$work/inventory-drift.json"
fi
chmod 600 "$work"/inventory*.json
mkdir -p "$work/home" "$work/ansible-tmp"
cat >"$work/ansible.cfg" <<EOF
[defaults]
forks = 10
gathering = explicit
host_key_checking = True
retry_files_enabled = False
local_tmp = $work/ansible-tmp
nocolor = True
[ssh_connection]
pipelining = True
ssh_args = -o ControlMaster=no
EOF

# Every process's arguments, watched while the playbooks run.
$python "$here/lab/lab.py" watch "$work" &
pids+=($!)

playbook() { # NAME INVENTORY [ARGS...]: lab/site.yml, or PLAYBOOK=FILE
  local name=$1 inventory=$2 start rc elapsed
  shift 2
  start=$(date +%s%N)
  set +e
  ip netns exec "$ctl" env HOME="$work/home" ANSIBLE_CONFIG="$work/ansible.cfg" \
    ANSIBLE_COLLECTIONS_PATH="$src/integrations/ansible" ANSIBLE_SSH_CONTROL_PATH_DIR="$work/cp" \
    ansible-playbook -i "$inventory" "${PLAYBOOK:-$here/lab/site.yml}" "$@" >"$work/$name.out" 2>&1
  rc=$?
  set -e
  elapsed=$((($(date +%s%N) - start) / 1000000))
  printf '== %s: ansible-playbook exit %s, %d.%03d s\n' "$name" "$rc" $((elapsed / 1000)) $((elapsed % 1000))
  sed -n '/^PLAY RECAP/,$p' "$work/$name.out"
  return 0
}
recap() { # NAME HOST -> "ok=N changed=N ... failed=N ..."
  grep -E "^$2 +:" "$work/$1.out" | sed 's/^[^:]*: *//; s/  */ /g'
}
field() { sed -n "s/.*\b$2=\([0-9]*\).*/\1/p" <<<"$1"; }
setups() { # -> the setup requests all ctrlsim records hold
  cat "$work"/h*/record.jsonl 2>/dev/null | grep -c '"op":"setup"' || true
}
if [[ $mode == examples ]]; then
  # Every example as written, then the README's playbook, which finds the
  # demo array configured by the examples with the same settings.
  PLAYBOOK=$work/examples.yml playbook examples "$work/inventory-examples.json" -v
  r=$(recap examples host1)
  [[ $(field "$r" failed) == 0 && $(field "$r" unreachable) == 0 ]] ||
    { grep -B2 -A12 -E 'fatal|FAILED' "$work/examples.out" | tail -80; fail "the examples: $r"; }
  PLAYBOOK=$work/readme.yml playbook readme "$work/inventory-examples.json" -v
  r=$(recap readme host1)
  [[ $(field "$r" failed) == 0 && $(field "$r" unreachable) == 0 ]] ||
    { grep -B2 -A12 -E 'fatal|FAILED' "$work/readme.out" | tail -80; fail "the README's playbook: $r"; }
fi

if [[ $mode == check ]]; then
  # Every host would change, nothing is sent.
  playbook check "$work/inventory.json" -vvv --check --diff -e lab_connect=$connect
  for n in 1 2 3; do
    r=$(recap check "lab$n")
    [[ $(field "$r" failed) == 0 && $(field "$r" changed) -ge 1 ]] ||
      { tail -60 "$work/check.out"; fail "check mode: lab$n: $r"; }
  done
  [[ $(setups) == 0 ]] || fail "check mode sent a setup request"
  grep -q '"would_send"' "$work/check.out" || fail "check mode shows nothing the arrays would get"
fi

# The real runs (not indented, for the here-documents below).
if [[ $mode == runs ]]; then
playbook first "$work/inventory.json" -vvv -e lab_connect=$connect
for n in 1 2 3; do
  r=$(recap first "lab$n")
  [[ $(field "$r" failed) == 0 && $(field "$r" unreachable) == 0 ]] ||
    { tail -60 "$work/first.out"; fail "first run: lab$n: $r"; }
  [[ $(field "$r" changed) -ge 1 ]] || fail "first run: lab$n configured and connected nothing: $r"
done

# LAB11 and LAB21 are pairs: both controllers were found and configured.
for serial in SN-LAB11-B SN-LAB21-B; do
  grep -q "$serial" "$work/first.out" || fail "the first run did not see $serial"
done

playbook second "$work/inventory.json" -e lab_connect=$connect
for n in 1 2 3; do
  r=$(recap second "lab$n")
  [[ $(field "$r" failed) == 0 && $(field "$r" changed) == 0 ]] ||
    { tail -60 "$work/second.out"; fail "second run changed or failed something on lab$n: $r"; }
done

playbook wrong "$work/inventory-wrong.json" -e lab_connect=$connect
r=$(recap wrong lab3)
[[ $(field "$r" failed) == 1 ]] || fail "the refused password did not fail lab3: $r"
grep -q "longer than 239 bytes" "$work/wrong.out" || { tail -40 "$work/wrong.out"; fail "lab3 failed without the program's message"; }
# A password with a line break is refused before anything is sent.
r=$(recap wrong lab2)
[[ $(field "$r" failed) == 1 ]] || fail "the password with a line break did not fail lab2: $r"
grep -q "password holds a line break" "$work/wrong.out" || { tail -40 "$work/wrong.out"; fail "lab2 failed otherwise"; }
r=$(recap wrong lab1)
[[ $(field "$r" failed) == 0 && $(field "$r" changed) == 0 ]] || fail "the failures touched lab1: $r"

# An initialised array wanted with other settings is refused, naming what
# differs as discovery reports it.
playbook drift "$work/inventory-drift.json" --limit lab1 -e lab_connect=$connect
r=$(recap drift lab1)
[[ $(field "$r" failed) == 1 ]] || fail "other settings for LAB11 did not fail lab1: $r"
grep -q 'controllers\[0\].eth0.ip: wanted 203.0.113.99, the array has 203.0.113.25' "$work/drift.out" ||
  { grep -A3 fatal "$work/drift.out"; fail "lab1 failed without naming the eth0 address"; }

# The password reached each first array, encrypted for its controller
# (ctrlsim decrypts it into its record), and nothing reached lab3's second.
for n in 1 2 3; do
  $python - "$work" "$n" <<'PY' || fail "lab$n: ctrlsim did not get the password"
import json, os, sys
work, n = sys.argv[1], sys.argv[2]
password = json.load(open(os.path.join(work, 'secrets.json')))['password']
records = [json.loads(line) for line in open(os.path.join(work, 'h' + n, 'record.jsonl'))]
setups = [r for r in records if r.get('op') == 'setup']
assert len(setups) == 1, '%d setup requests' % len(setups)
assert [m.lower() for m in setups[0].get('to', [])] == ['02:4b:54:%02x:01:01' % int(n)], 'the setup went elsewhere'
assert setups[0].get('password') == password, 'the password arrived otherwise'
PY
done

fi

touch "$work/stop"
sleep 0.1
[[ ! -s $work/argv-hits ]] || { cat "$work/argv-hits"; fail "a secret was on a command line"; }
# No secret in any output, trace or file the run left, but the ones that
# hold it by design: the secrets file, the inventories, the simulated
# hosts (their CHAP accounts) and ctrlsim's records (it decrypts).
found=$($python - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
needles = [v.encode() for v in json.load(open(os.path.join(work, 'secrets.json'))).values()]
by_design = ('secrets.json', 'chap.secret', 'inventory.json', 'inventory-wrong.json', 'inventory-drift.json', 'host-profile.json',
             'inventory-examples.json', 'demo003.password',
             'record.jsonl')
for root, _, files in os.walk(work):
    for name in files:
        path = os.path.join(root, name)
        if name in by_design or not os.path.isfile(path) or os.path.islink(path):
            continue
        data = open(path, 'rb').read()
        if any(n in data for n in needles):
            print(os.path.relpath(path, work))
PY
)
[[ -z $found ]] || fail "a secret was written to: $found"
for n in "${hostnums[@]}"; do
  ls "$work/h$n/data"/*/*/KTTraceLog.log >/dev/null 2>&1 || fail "lab$n left no trace log to search"
done
[[ $mode != examples ]] || { echo "PASS: every example of the collection and the README's playbook ran as written"; exit 0; }
[[ $mode == runs ]] || { echo "PASS: check mode on three hosts sent nothing; no secret leaked"; exit 0; }
[[ ${#missing[@]} == 0 ]] ||
  skip "not here: $(IFS=,; echo "${missing[*]}"); the runs without them and the secrets checks passed"
echo "PASS: three hosts configured and connected (two dual-controller arrays); the second run changed nothing; the refused passwords failed their hosts alone"
