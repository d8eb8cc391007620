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
import shutil
import stat
import subprocess
import sys
import tempfile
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
    # record iscsiadm writes costs it a second. Beside it a rogue array,
    # initialised elsewhere, announcing a portal that is not its own.
    folder = tempfile.mkdtemp(prefix="connect-lab.")
    try:
        profile = json.load(open(os.path.join(ROOT, "tools", "ctrlsim", "profiles", "single.json")))
        rogue = dict(profile["controllers"][0], mac="02:4b:54:00:10:66", serviceTag=ROGUE, serial="SN-ROGUE1-A",
                     keyPath="rogue1.pem", initialized=True)
        rogue["faultDomains"] = [{"id": 1, "transport": 1, "embedded": True, "ip": "203.0.113.0",
                                  "netmask": "255.255.255.128",
                                  "ports": [{"slot": 0, "slotPort": 0, "transport": 1, "embedded": True,
                                             "controllerIndex": 0, "configured": True, "ip": ROGUE_PORTAL,
                                             "netmask": "255.255.255.128"}]}]
        profile["controllers"].append(rogue)
        path = os.path.join(folder, "single-and-rogue.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(profile, f)
        r = subprocess.run([os.path.join(ROOT, "scripts", "lab"), "--portals", "--chap", "--profile", path, "--",
                            "/usr/bin/python3", os.path.abspath(__file__), mode], check=False)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(r.returncode)


ARRAY = "SIM0001"
ROGUE = "ROGUE1"
ROGUE_PORTAL = "203.0.113.66"
SETTINGS = {
    "array": ARRAY, "managementIp": "198.51.100.10", "dns": {"primary": "198.51.100.53"},
    "controllers": [{
        "serial": "SN-SIM0001-A",
        "eth0": {"ip": "198.51.100.11", "netmask": "255.255.255.0", "gateway": "198.51.100.1"},
        "faultDomains": [{"id": 1, "ip": "203.0.113.0", "netmask": "255.255.255.128", "gateway": "203.0.113.1",
                          "ports": [{"slot": 0, "port": 0, "ip": "203.0.113.11"},
                                    {"slot": 0, "port": 1, "ip": "203.0.113.12"}]}]}]}


def ktoconfig(*args, stdin_text=None):
    r = subprocess.run(["ktoconfig"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       input=stdin_text, check=False, timeout=240)
    return r.returncode, r.stdout, r.stderr


def connect(*extra, stdin_text=None):
    rc, out, err = ktoconfig("connect", "--array", ARRAY, "--timeout", "3", "--json", *extra, stdin_text=stdin_text)
    try:
        return rc, json.loads(out), err
    except ValueError:
        raise AssertionError("connect printed no JSON document (exit %d):\n%s\n%s" % (rc, out, err))


def failure(step):
    """A failed step's error object; {} for a step that went through."""
    return step.get("error") or {}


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
            check(rc == 0 and all("error" not in s for s in logins), "logins succeed with a transport: %s" % err)
        else:
            check(rc == 1 and run["ok"] is False, "without a transport the run fails (exit %d)" % rc)
            check(all(failure(s).get("hex") == "0x80070426" and "kernel transport" in failure(s).get("message", "")
                      for s in logins),
                  "each login says why the kernel could not log in: %s" % logins[:1])
            check("kernel transport" in err, "the failure is on stderr: " + err)
    else:
        check(rc == 0 and all("error" not in s for s in logins), "every login succeeded: %s" % logins)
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
    mutual_chap(rc)
    rogue_portal()
    if failures:
        sys.exit(1)
    print("connect in the lab: %d portals, %d targets, %d logins checked" % (len(portals), len(targets), len(logins)))


def mutual_chap(first_rc):
    """The target proves itself too: an outgoing account on the lab's tgtd."""
    controls = sorted(int(os.path.basename(p)[5:-4]) for p in glob.glob("../portals/tgtd-*.log"))
    check(len(controls) == 1, "one tgtd serves %s: %s" % (ARRAY, controls))
    if not controls:
        return
    adm = ["/usr/sbin/tgtadm", "-C", str(controls[0]), "--lld", "iscsi"]
    # tgtadm takes the secret only as an argument: a lab secret, in the lab's namespace.
    subprocess.run(adm + ["--op", "new", "--mode", "account", "--user", "tgt1", "--password", "target-secret-9"],
                   check=True)
    subprocess.run(adm + ["--op", "bind", "--mode", "account", "--tid", "1", "--user", "tgt1", "--outgoing"],
                   check=True)
    for name, secret in (("target.secret", "target-secret-9"), ("wrong-target.secret", "not-the-target-9")):
        with open(name, "w", encoding="utf-8") as f:
            f.write(secret + "\n")
        os.chmod(name, 0o600)
    rc, run, err = connect("--user", "host1", "--secret-file", "chap.secret", "--target-user", "tgt1",
                           "--target-secret-file", "target.secret")
    logins = [s for s in run.get("steps", []) if s["step"] == "login"]
    check(rc == first_rc and logins, "mutual CHAP logs in as the one-way run did (%d, %d): %s" % (rc, first_rc, err))
    if not os.path.isdir(TRANSPORT):
        check(all(failure(s).get("hex") == "0x80070426" for s in logins),
              "the target proved itself; only the kernel is missing: %s"
              % logins[:1])
    records = [f for f in node_files() if f.endswith("/kto-kto0")]
    for f in records:
        text = open(f).read()
        check("node.session.auth.username_in = tgt1" in text and "node.session.auth.password_in = target-secret-9"
              in text, f + " carries the target's account")
        check(stat.S_IMODE(os.stat(f).st_mode) == 0o600, f + " is 0600")
    rc, run, err = connect("--user", "host1", "--secret-file", "chap.secret", "--target-user", "tgt1",
                           "--target-secret-file", "wrong-target.secret")
    logins = [s for s in run.get("steps", []) if s["step"] == "login"]
    check(rc == 1 and logins and all(failure(s) and failure(s)["hex"] != "0x80070426" for s in logins),
          "a target that cannot prove the account is refused: %s" % logins[:1])
    # Both secrets on one stream, as a program with only stdin hands them over.
    with open("chap.secret", encoding="utf-8") as f:
        host_secret = f.read().splitlines()[0]
    rc, run, err = connect("--user", "host1", "--target-user", "tgt1", "--target-secret-stdin",
                           stdin_text=host_secret + "\ntarget-secret-9\n")
    logins = [s for s in run.get("steps", []) if s["step"] == "login"]
    check(rc == first_rc and logins, "mutual CHAP with both secrets on stdin logs in (%d, %d): %s"
          % (rc, first_rc, err))
    for f in records:
        check("node.session.auth.password_in = target-secret-9" in open(f).read(),
              f + " carries the target's secret read from stdin")
    before = {f: open(f).read() for f in node_files()}
    rc, out, err = ktoconfig("connect", "--array", ARRAY, "--timeout", "3", "--user", "host1", "--target-user",
                             "tgt1", "--target-secret-stdin", stdin_text=host_secret + "\ntarget-secret-9\nthird\n")
    check(rc == 2 and "more than two lines" in err and "target-secret-9" not in out + err,
          "a third line on stdin is refused, naming no secret: " + err)
    check({f: open(f).read() for f in node_files()} == before, "a refused stdin changes no node record")
    rc, _, err = ktoconfig("connect", "--array", ARRAY, "--target-user", "tgt1", "--target-secret-file",
                           "target.secret", "--dry-run")
    check(rc == 2 and "--target-user needs --user" in err, "mutual CHAP needs this host's account: " + err)


def rogue_portal():
    """An array announcing a portal no record of this host names: nothing reaches it."""
    log, ready = os.path.abspath("rogue.jsonl"), os.path.abspath("rogue.ready")
    sim = os.environ["KTO_NETNS_SIM"]
    subprocess.run(["ip", "-n", sim, "addr", "add", ROGUE_PORTAL + "/25", "dev", "sim0"], check=True)
    rogue = subprocess.Popen(["ip", "netns", "exec", sim, "/usr/bin/python3",
                              os.path.join(os.path.dirname(os.path.abspath(__file__)), "rogue_portal.py"),
                              "--address", ROGUE_PORTAL, "--log", log, "--ready", ready])
    try:
        deadline = time.time() + 10
        while not os.path.exists(ready) and time.time() < deadline:
            time.sleep(0.05)
        check(os.path.exists(ready), "the rogue portal listens")
        before = node_files()
        # Never configured from here: refused, unless taken with --accept-new.
        rc, _, err = ktoconfig("connect", "--array", ROGUE, "--user", "host1", "--secret-file", "chap.secret",
                               "--timeout", "3")
        check(rc == 1 and "no record of this host names the portals of array ROGUE1" in err and
              ROGUE_PORTAL + ":3260" in err, "an array no record names is refused: %d %s" % (rc, err))
        # Recorded as this host sent it, and now announcing another portal.
        store_path = os.environ["KTO_KNOWN_CONTROLLERS"]
        store = json.load(open(store_path))
        for c in store["controllers"]:
            if c["serial"] == "SN-ROGUE1-A":
                c["portals"] = {"origin": "configure", "time": int(time.time()), "managementIp": "198.51.100.60",
                                "eth0Ip": "198.51.100.61",
                                "faultDomains": [{"id": 1, "address": "203.0.113.0", "netmask": "255.255.255.128",
                                                  "ports": [{"address": "203.0.113.67",
                                                             "netmask": "255.255.255.128"}]}]}
        with open(store_path, "w", encoding="utf-8") as f:
            json.dump(store, f)
        for extra in ((), ("--dry-run", "--discover-targets")):
            rc, _, err = ktoconfig("connect", "--array", ROGUE, "--user", "host1", "--secret-file", "chap.secret",
                                   "--timeout", "3", *extra)
            check(rc == 1 and "announces portals that the addresses this host sent at configure" in err and
                  "does not name: 203.0.113.66:3260; named but not announced: 203.0.113.67:3260" in err,
                  "other portals than recorded are refused, naming both: %d %s" % (rc, err))
        # A settings file is a record too.
        with open("rogue-settings.json", "w", encoding="utf-8") as f:
            json.dump(dict(SETTINGS, array=ROGUE), f)
        rc, _, err = ktoconfig("connect", "--array", ROGUE, "--settings", "rogue-settings.json", "--timeout", "3",
                               "--dry-run")
        check(rc == 1 and "the settings file rogue-settings.json does not name: 203.0.113.66:3260" in err,
              "the settings file's portals are the record: %d %s" % (rc, err))
        check(open(log).read() == "", "nothing reached the rogue portal: " + open(log).read())
        check(node_files() == before, "no node record for the rogue portal")
        check(not os.path.exists("/etc/iscsi/send_targets/%s,3260" % ROGUE_PORTAL), "no discovery record for it")
        chap_only(log)
    finally:
        rogue.terminate()
        rogue.wait()


def chap_only(log):
    """Taken on purpose (--accept-new): the portal is offered CHAP alone, and one choosing none gets nothing."""
    store_path = os.environ["KTO_KNOWN_CONTROLLERS"]
    store = json.load(open(store_path))
    for c in store["controllers"]:
        if c["serial"] == "SN-ROGUE1-A":
            c.pop("portals", None)
    with open(store_path, "w", encoding="utf-8") as f:
        json.dump(store, f)
    for none in (False, True):
        if none:
            open(log + ".none", "w").close()
        open(log, "w").close()
        rc, out, err = ktoconfig("connect", "--array", ROGUE, "--timeout", "3", "--json", "--accept-new", "--user",
                                 "host1", "--secret-file", "chap.secret")
        run = json.loads(out) if out.strip() else {}
        offers = [json.loads(line)["keys"].get("AuthMethod") for line in open(log) if '"login"' in line]
        offers = [o for o in offers if o]
        logins = [s for s in run.get("steps", []) if s["step"] == "login"]
        check(offers and all(o == "CHAP" for o in offers), "only CHAP is offered, never CHAP,None: %s" % offers)
        if none:
            check(rc == 1 and logins and all("AuthMethod=None" in failure(s).get("message", "") for s in logins),
                  "a target that wants no authentication gets no login: %s" % logins[:1])
        else:
            check(logins and all(failure(s).get("hex") == "0x80070426" for s in logins) or os.path.isdir(TRANSPORT),
                  "the CHAP login to the accepted portal went through: %s %s" % (logins[:1], err))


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
