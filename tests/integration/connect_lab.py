#!/usr/bin/python3
"""ktoconfig connect in the lab against real tgtd portals.

  connect_lab.py records        dry run, real run (node records, CHAP, the
                                kernel login's clear failure where the
                                machine has no iSCSI transport), second run
  connect_lab.py kernel-login   the logins themselves: needs the kernel's
                                iSCSI transport, skips (77) without it

Run outside the lab it checks what it needs (root, tgt, open-iscsi), skipping
with the reason, and runs itself inside scripts/lab --portals --chap.
"""
import glob
import json
import os
import stat
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TRANSPORT = "/sys/class/iscsi_transport"
SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def outside(mode):
    if os.geteuid() != 0:
        skip("the lab needs root (network and mount namespaces)")
    for tool in ("/usr/sbin/tgtd", "/usr/sbin/tgtadm", "/usr/sbin/iscsiadm"):
        if not os.access(tool, os.X_OK):
            skip(tool + " is not installed (scripts/install-deps)")
    if mode == "kernel-login" and not os.path.isdir(TRANSPORT):
        skip("no iSCSI kernel transport here (%s is missing: iscsi_tcp is not loaded)" % TRANSPORT)
    # One controller with two ports keeps it quick: without iscsid every
    # record iscsiadm writes costs it a second.
    r = subprocess.run([os.path.join(ROOT, "scripts", "lab"), "--portals", "--chap", "--profile", "single", "--",
                        "/usr/bin/python3", os.path.abspath(__file__), mode], check=False)
    sys.exit(r.returncode)


ARRAY = "SIM0001"
SETTINGS = {
    "array": ARRAY, "managementIp": "198.51.100.10", "dns": {"primary": "198.51.100.53"},
    "controllers": [{
        "serial": "SN-SIM0001-A",
        "eth0": {"ip": "198.51.100.11", "netmask": "255.255.255.0", "gateway": "198.51.100.1"},
        "faultDomains": [{"id": 1, "ip": "203.0.113.0", "netmask": "255.255.255.128", "gateway": "203.0.113.1",
                          "ports": [{"slot": 0, "port": 0, "ip": "203.0.113.11"},
                                    {"slot": 0, "port": 1, "ip": "203.0.113.12"}]}]}]}


def ktoconfig(*args):
    r = subprocess.run(["ktoconfig"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       check=False, timeout=240)
    return r.returncode, r.stdout, r.stderr


def connect(*extra):
    rc, out, err = ktoconfig("connect", "--array", ARRAY, "--timeout", "3", "--json", *extra)
    try:
        return rc, json.loads(out), err
    except ValueError:
        raise AssertionError("connect printed no JSON document (exit %d):\n%s\n%s" % (rc, out, err))


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def node_files():
    return sorted(glob.glob("/etc/iscsi/nodes/*/*/*"))


def inside(mode):
    with open("connect-lab.json", "w") as f:
        json.dump(SETTINGS, f)
    rc, out, err = ktoconfig("configure", "--array", ARRAY, "--settings", "connect-lab.json",
                             "--password-file", "admin.pw", "--timeout", "3")
    assert rc == 0, "configure failed: " + out + err
    rc, out, err = ktoconfig("status", "--array", ARRAY, "--watch", "--interval", "1", "--timeout", "3")
    assert rc == 0, "configuration did not end: " + out + err
    ready = "../portals/%s.ready" % ARRAY
    deadline = time.time() + 20
    while not os.path.exists(ready) and time.time() < deadline:
        time.sleep(0.1)
    assert os.path.exists(ready), "the lab brought up no portals for " + ARRAY
    lab = json.load(open(ready))
    portals = sorted(p for t in lab["targets"] for p in t["portals"])
    targets = sorted(t["name"] for t in lab["targets"])

    # The dry run shows the plan and leaves the initiator's databases as they were.
    rc, plan, err = connect("--dry-run")
    check(rc == 0, "dry run exits 0 (%d): %s" % (rc, err))
    check(sorted("%s:%d" % (p["address"], p["port"]) for p in plan["portals"]) == portals,
          "the plan's portals are the array's: %s" % plan["portals"])
    check(all(p["state"] == "add" and p["adapters"] == ["kto0"] for p in plan["portals"]),
          "every portal is to be added, reached over kto0: %s" % plan["portals"])
    check(plan["unreachable"] == [] and plan["dryRun"] and not plan["changed"], "dry run: %s" % plan)
    check(node_files() == [] and not os.path.exists("/etc/iscsi/send_targets"),
          "the dry run wrote no records: %s" % os.listdir("/etc/iscsi"))

    # The real run: portals, targets, a persistent login per path, multipath.
    rc, run, err = connect("--user", "host1", "--secret-file", "chap.secret", "--multipath", "multibus")
    steps = run.get("steps", [])
    check([s["portal"] for s in steps if s["step"] == "add-portal"] == [p for p in
          ("%s:%d" % (x["address"], x["port"]) for x in run["portals"])], "one add-portal per portal: %s" % steps)
    check(sorted({t["name"] for t in run["targets"]}) == targets, "SendTargets found the controllers' targets")
    logins = [s for s in steps if s["step"] == "login"]
    check(len(logins) == len(portals), "a login per target path: %d of %d" % (len(logins), len(portals)))
    if mode == "records":
        if os.path.isdir(TRANSPORT):
            check(rc == 0 and all(s["status"] == 0 for s in logins), "logins succeed with a transport: %s" % err)
        else:
            check(rc == 1 and run["ok"] is False, "without a transport the run fails (exit %d)" % rc)
            check(all(s["hex"] == "0x80070426" and "kernel transport" in s["message"] for s in logins),
                  "each login says why the kernel could not log in: %s" % logins[:1])
            check("kernel transport" in err, "the failure is on stderr: " + err)
    else:
        check(rc == 0 and all(s["status"] == 0 for s in logins), "every login succeeded: %s" % logins)
    check(run["changed"] is True, "the first run changed the host")
    records = [f for f in node_files() if f.endswith("/kto-kto0")]
    check(len(records) == len(portals), "a node record per path bound to kto0: %s" % node_files())
    for f in records:
        text = open(f).read()
        check(stat.S_IMODE(os.stat(f).st_mode) == 0o600, f + " is 0600 (it holds the CHAP secret)")
        check("node.startup = automatic" in text, f + " logs in at every start")
        check("node.session.auth.username = host1" in text and "node.session.auth.authmethod = CHAP" in text,
              f + " carries the CHAP account")
    check('path_grouping_policy multibus' in open("multipath.conf").read(), "multipath section written")

    # A dry run knows the multipath section is in place, and when it is not.
    for policy, write in (("multibus", False), ("failover", True)):
        rc3, plan, err3 = connect("--dry-run", "--multipath", policy)
        check(rc3 == 0 and plan["multipath"]["write"] is write and plan["multipath"]["policyName"] == policy,
              "dry run with multipath %s: write %s: %s" % (policy, write, plan["multipath"]))

    # The second run changes nothing and says so.
    before = {f: open(f).read() for f in node_files()}
    rc2, again, err2 = connect("--user", "host1", "--secret-file", "chap.secret", "--multipath", "multibus")
    check(rc2 == rc, "the second run ends as the first (%d, %d)" % (rc, rc2))
    check(again["changed"] is False, "the second run changes nothing: %s" % [s for s in again["steps"] if s["changed"]])
    check(all(p["state"] == "known" for p in again["portals"]), "the portals are known now")
    check(not any(s["step"] == "add-portal" for s in again["steps"]), "no portal is added again")
    check({f: open(f).read() for f in node_files()} == before, "the node records are as they were")
    if mode == "kernel-login":
        check(all(l["state"] == "present" for t in again["targets"] for l in t["logins"]),
              "the sessions are seen as present")
    if failures:
        sys.exit(1)
    print("connect in the lab: %d portals, %d targets, %d logins checked" % (len(portals), len(targets), len(logins)))


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else "records"
    if mode not in ("records", "kernel-login"):
        sys.exit("usage: connect_lab.py records|kernel-login")
    if os.environ.get("KTO_NETNS_HOST"):
        try:
            inside(mode)
        finally:
            if os.path.isdir(TRANSPORT):  # sessions are the kernel's: never leave one behind
                subprocess.run(["/usr/sbin/iscsiadm", "-m", "node", "--logoutall=all"], check=False,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        outside(mode)
