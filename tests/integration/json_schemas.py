#!/usr/bin/python3
"""Every JSON document and event ktoconfig prints, checked against its schema.

Runs each command with --json (and --json-lines) for real: the array commands
against ctrlsim's demo arrays in scripts/lab, host, iscsi and connect on the
lab's simulated host, bp on this machine (its one real change inside a fresh
network namespace), and failing cases for the error document. Every command
that offers --json (read from --help) must have a schema, and every schema
must have met a real output.

Run outside the lab it checks what it needs (root, python3-jsonschema) and
runs itself inside scripts/lab, skipping (77) with the reason otherwise.

  json_schemas.py coverage KTOCONFIG   only the schemas themselves and which
                                       command has one: no lab, no root
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMAS = os.path.join(ROOT, "tools", "ktoconfig", "schemas")
BASE = "https://ktoconfig4.example/schemas/"
SKIP = 77
# Documents of one option that a flag of the command turns into another.
VARIANTS = {"configure-check": "configure"}
# Schemas no command prints on its own: the shared parts, and the error
# document a failing command prints in place of its own.
SHARED = {"common", "error"}


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def outside():
    if os.geteuid() != 0:
        skip("the lab needs root (network namespaces)")
    try:
        import jsonschema  # noqa: F401  pylint: disable=import-outside-toplevel,unused-import
    except ImportError:
        skip("python3-jsonschema is not installed (scripts/install-deps)")
    # The demo arrays, with DEMO002 refusing every configuration (status 4)
    # and DEMO004, a copy of DEMO003, failing at its third step.
    folder = tempfile.mkdtemp(prefix="json-schemas.")
    try:
        with open(os.path.join(ROOT, "tools", "ctrlsim", "profiles", "demo.json"), encoding="utf-8") as f:
            profile = json.load(f)
        setup = profile["defaults"]["configuration"]
        for c in profile["controllers"]:
            if c["serviceTag"] == "DEMO002":
                c["configuration"] = dict(setup, setupStatus=4)
        single = next(c for c in profile["controllers"] if c["serviceTag"] == "DEMO003")
        profile["controllers"].append(dict(single, serviceTag="DEMO004", serial="SN-DEMO004-A", mac="02:4b:54:00:23:01",
                                           keyPath="demo-demo004-a.pem",
                                           configuration=dict(setup, failStep=3, errorMessage="Disk group failed")))
        path = os.path.join(folder, "refusing-and-failing.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(profile, f)
        r = subprocess.run([os.path.join(ROOT, "scripts", "lab"), "--profile", path, "--", "/usr/bin/python3",
                            os.path.abspath(__file__), "inside"], check=False)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(r.returncode)


def load_schemas():
    store = {}
    for name in sorted(os.listdir(SCHEMAS)):
        if name.endswith(".schema.json"):
            with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
                store[name[:-len(".schema.json")]] = json.load(f)
    return store


class Checker:
    def __init__(self):
        import jsonschema  # pylint: disable=import-outside-toplevel
        self.schemas = load_schemas()
        self.failures = []
        self.met = set()
        resolver_store = {BASE + name + ".schema.json": s for name, s in self.schemas.items()}
        cls = jsonschema.Draft202012Validator
        self.validators = {}
        for name, schema in self.schemas.items():
            cls.check_schema(schema)
            assert schema.get("$id") == BASE + name + ".schema.json", name + ": $id is not its file's"
            resolver = jsonschema.RefResolver(BASE + name + ".schema.json", schema, store=resolver_store)
            self.validators[name] = cls(schema, resolver=resolver, format_checker=jsonschema.FormatChecker())

    def fail(self, what):
        self.failures.append(what)
        print("FAILED: " + what, file=sys.stderr)

    @staticmethod
    def of_its_event(error, doc):
        """For an event that matches none of the events: what its own event's schema says."""
        if error.validator != "oneOf" or not isinstance(doc, dict) or "event" not in doc or not error.context:
            return [error]
        by_branch = {}
        for sub in error.context:
            by_branch.setdefault(sub.relative_schema_path[0], []).append(sub)
        # Branches whose "event" matched (no complaint about it) are its own;
        # of several (a watch's failed and the bare one), the nearest.
        own = [subs for subs in by_branch.values() if not any(list(s.absolute_path)[-1:] == ["event"] for s in subs)]
        return min(own, key=len) if own else [error]

    def validate(self, name, doc, what):
        self.met.add(name)
        errors = []
        for e in self.validators[name].iter_errors(doc):
            errors += self.of_its_event(e, doc)
        errors.sort(key=lambda e: list(e.absolute_path))
        for e in errors[:5]:
            self.fail("%s: %s at /%s: %s" % (what, name, "/".join(str(p) for p in e.absolute_path), e.message[:300]))
        # A schema that would take anything checks nothing: a field no
        # document has must be refused.
        if not errors and isinstance(doc, dict) and self.validators[name].is_valid(dict(doc, unheardOf=1)):
            self.fail("%s: %s takes a field it does not name" % (what, name))


PROGRAM = ["ktoconfig"]


def ktoconfig(*args, prefix=()):
    r = subprocess.run(list(prefix) + PROGRAM + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, check=False, timeout=120)
    return r.returncode, r.stdout, r.stderr


def help_tree(path=()):
    """(command path, option) for every --json and --json-lines that --help offers."""
    _, out, _ = ktoconfig(*path, "--help")
    found = []
    section = None
    for line in out.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            section = line[:-1]
            continue
        m = re.match(r"^  (\S+)", line)
        if not m:
            continue
        if section == "Options" and m.group(1) in ("--json", "--json-lines"):
            found.append((path, m.group(1)))
        elif section == "Subcommands":
            found += help_tree(path + (m.group(1),))
    return found


def schema_name(path, option):
    if not path:
        return "version"  # the program's own --json goes with --version
    return "-".join(path) + ("-events" if option == "--json-lines" else "")


def check_coverage(c):
    offered = help_tree()
    if len(offered) < 10:
        c.fail("--help offers only %d JSON options: %s" % (len(offered), offered))
    names = {schema_name(p, o) for p, o in offered}
    for path, option in offered:
        if schema_name(path, option) not in c.schemas:
            c.fail("%s %s has no schema %s.schema.json" % (" ".join(path) or "ktoconfig", option,
                                                           schema_name(path, option)))
    for name in c.schemas:
        if name not in names | SHARED and VARIANTS.get(name) not in names:
            c.fail("schema %s belongs to no command that offers JSON" % name)


BAD_SETTINGS = "bad-settings.json"
WAIT = ("--timeout", "3")
CONFIGURE = ("--password-file", "admin.pw") + WAIT
# (arguments, schema, exit status, JSON lines?) in the order they run: the
# configure before the commands that need a configured array, forget last.
CASES = [
    (("--version", "--json"), "version", 0, False),
    (("discover", "--json") + WAIT, "discover", 0, False),
    (("discover", "--json-lines") + WAIT, "discover-events", 0, True),
    (("discover", "--json-lines", "--expect", "1") + WAIT, "discover-events", 0, True),
    (("discover", "--json", "--adapter", "no-such-adapter"), "error", 2, False),
    (("discover", "--json-lines", "--adapter", "no-such-adapter"), "discover-events", 2, True),
    (("configure", "--array", "DEMO001", "--settings", "demo-array.json", "--check", "--json") + CONFIGURE,
     "configure-check", 0, False),
    (("configure", "--array", "DEMO001", "--settings", BAD_SETTINGS, "--check", "--json") + CONFIGURE,
     "configure-check", 2, False),
    (("configure", "--array", "DEMO001", "--settings", "demo-array.json", "--json", "--watch", "--interval", "1")
     + CONFIGURE, "configure", 0, False),
    (("configure", "--array", "DEMO003", "--settings", "demo003.json", "--json-lines", "--watch", "--interval", "1")
     + CONFIGURE, "configure-events", 0, True),
    (("configure", "--array", "DEMO002", "--settings", "demo-array.json", "--json") + CONFIGURE, "error", 2, False),
    # DEMO002 answers status 4 and never accepts.
    (("configure", "--array", "DEMO002", "--settings", "demo002.json", "--json") + CONFIGURE, "configure", 1, False),
    (("configure", "--array", "DEMO002", "--settings", "demo002.json", "--json-lines", "--watch") + CONFIGURE,
     "configure-events", 1, True),
    (("configure", "--array", "DEMO004", "--settings", "demo004.json", "--json-lines", "--watch", "--interval", "1")
     + CONFIGURE, "configure-events", 1, True),
    (("status", "--array", "DEMO004", "--json") + WAIT, "status", 1, False),
    (("status", "--array", "DEMO001", "--json") + WAIT, "status", 0, False),
    (("status", "--array", "DEMO002", "--json") + WAIT, "status", 0, False),
    (("status", "--array", "DEMO001", "--json", "--watch", "--interval", "1") + WAIT, "status", 0, False),
    (("status", "--array", "DEMO001", "--json-lines", "--watch", "--interval", "1") + WAIT, "status-events", 0, True),
    (("status", "--array", "DEMO002", "--json-lines", "--watch", "--interval", "1") + WAIT, "status-events", 0, True),
    (("status", "--array", "DEMO00", "--json") + WAIT, "error", 1, False),
    (("status", "--array", "DEMO00", "--json-lines", "--watch") + WAIT, "status-events", 1, True),
    (("blink", "--array", "DEMO001", "--json") + WAIT, "blink", 0, False),
    (("blink", "--array", "DEMO001", "--code", "off", "--json") + WAIT, "blink", 0, False),
    (("disks", "--array", "DEMO001", "--json") + WAIT, "disks", 0, False),
    (("disks", "--array", "DEMO00", "--json") + WAIT, "error", 1, False),
    (("host", "--json", "--document", "bp.xml"), "host", 0, False),
    (("host", "--json"), "host", 0, False),
    (("iscsi", "portals", "--json"), "iscsi-portals", 0, False),
    (("iscsi", "targets", "--json"), "iscsi-targets", 0, False),
    (("iscsi", "add-portal", "203.0.113.20", "--json"), "iscsi-add-portal", 0, False),
    (("iscsi", "add-portal", "203.0.113.99", "--json"), "iscsi-add-portal", 1, False),
    (("iscsi", "add-portal", "300.1.1.1", "--json"), "error", 2, False),
    (("iscsi", "login", "--target", "iqn.2002-03.test.array:demo001.a0", "--json"), "iscsi-login", 0, False),
    (("iscsi", "login", "--target", "iqn.2002-03.test.array:demo001.b0", "--portal", "203.0.113.148", "--user",
      "host1", "--secret-file", "chap.secret", "--json"), "iscsi-login", 0, False),
    (("iscsi", "login", "--target", "iqn.2002-03.test.array:demo001.b0", "--json"), "iscsi-login", 1, False),
    (("iscsi", "login", "--target", "not-an-iqn", "--json"), "error", 2, False),
    (("iscsi", "quick-connect", "203.0.113.20", "--json"), "iscsi-quick-connect", 0, False),
    (("iscsi", "quick-connect", "203.0.113.148", "--json"), "iscsi-quick-connect", 1, False),
    (("connect", "--array", "DEMO001", "--dry-run", "--json") + WAIT, "connect", 0, False),
    (("connect", "--array", "DEMO001", "--dry-run", "--json-lines") + WAIT, "connect-events", 0, True),
    (("connect", "--array", "DEMO001", "--json-lines", "--multipath", "multibus") + WAIT, "connect-events", None,
     True),
    (("connect", "--array", "DEMO001", "--json") + WAIT, "connect", None, False),
    (("connect", "--array", "DEMO00", "--json-lines") + WAIT, "connect-events", 1, True),
    (("connect", "--array", "DEMO00", "--json") + WAIT, "error", 1, False),
    (("bp", "check", "--document", "bp.xml", "--json"), "bp-check", None, False),
    (("bp", "apply", "--dry-run", "--document", "bp.xml", "--json"), "bp-apply", 0, False),
    (("bp", "drivers", "--document", "bp.xml", "--json"), "bp-drivers", 0, False),
    (("bp", "hotfixes", "--document", "bp.xml", "--json"), "bp-hotfixes", 0, False),
    (("bp", "check", "--document", "no-such-document.xml", "--json"), "error", 2, False),
    (("known", "list", "--json"), "known-list", 0, False),
    (("known", "forget", "SN-DEMO002-B", "--json"), "known-forget", 0, False),
    (("known", "forget", "SN-DEMO002-B", "--json"), "error", 1, False),
]


def check_output(c, case, rc, out, err):
    args, schema, status, lines = case
    what = "ktoconfig " + " ".join(args)
    if status is not None and rc != status:
        c.fail("%s exits %d, not %d: %s" % (what, rc, status, err.strip()[-400:]))
    if status is None and rc not in (0, 1, 3):
        c.fail("%s exits %d: %s" % (what, rc, err.strip()[-400:]))
    texts = out.splitlines() if lines else [out]
    if not out.strip():
        c.fail(what + " printed nothing on standard output")
        return
    for text in texts:
        try:
            doc = json.loads(text)
        except ValueError:
            c.fail("%s printed what is not JSON: %r" % (what, text[:200]))
            continue
        c.validate(schema, doc, what)
    if lines and json.loads(texts[-1]).get("event") not in ("done", "failed"):
        c.fail("%s ends without a done or failed event: %r" % (what, texts[-1][:200]))


def apply_one(c):
    """bp apply for real, of one best practice, where it changes nothing of the machine's."""
    _, out, _ = ktoconfig("bp", "check", "--document", "bp.xml", "--json")
    entries = json.loads(out)["entries"]
    keepalive = [e["number"] for e in entries if e["caption"] == "TCP keepalive time"]
    if not keepalive:
        c.fail("the example document has no TCP keepalive time: %s" % [e["caption"] for e in entries])
        return
    args = ("bp", "apply", "--only", str(keepalive[0]), "--document", "bp.xml", "--json")
    rc, out, err = ktoconfig(*args, prefix=("/usr/bin/unshare", "-n"))
    check_output(c, (args, "bp-apply", 0, False), rc, out, err)


def inside():
    c = Checker()
    check_coverage(c)
    with open("demo-array.json", encoding="utf-8") as f:
        bad = json.load(f)
    # The single-controller arrays: the example's first controller with the
    # first fault domain, whose two ports they have.
    for tag in ("DEMO003", "DEMO004"):
        with open(tag.lower() + ".json", "w", encoding="utf-8") as f:
            first = bad["controllers"][0]
            json.dump(dict(bad, array=tag, controllers=[dict(first, serial="SN-%s-A" % tag,
                                                             faultDomains=first["faultDomains"][:1])]), f)
    with open("demo002.json", "w", encoding="utf-8") as f:
        json.dump(dict(bad, array="DEMO002", controllers=[dict(c, serial=c["serial"].replace("DEMO001", "DEMO002"))
                                                          for c in bad["controllers"]]), f)
    bad["controllers"][1]["eth0"]["gateway"] = "198.51.100.254"
    bad["dns"]["secondary"] = bad["dns"]["primary"]
    with open(BAD_SETTINGS, "w", encoding="utf-8") as f:
        json.dump(bad, f)
    for case in CASES:
        rc, out, err = ktoconfig(*case[0])
        check_output(c, case, rc, out, err)
    apply_one(c)
    for name in sorted(set(c.schemas) - c.met - {"common"}):
        c.fail("no output was checked against schema " + name)
    if c.failures:
        print("%d failures" % len(c.failures), file=sys.stderr)
        sys.exit(1)
    print("every output matched its schema (%d schemas)" % len(c.met))


def coverage(program):
    try:
        c = Checker()
    except ImportError:
        skip("python3-jsonschema is not installed (scripts/install-deps)")
    PROGRAM[:] = [program]
    check_coverage(c)
    if c.failures:
        sys.exit(1)
    print("every command that offers JSON has a schema (%d schemas)" % len(c.schemas))


if __name__ == "__main__":
    if sys.argv[1:] == ["inside"]:
        inside()
    elif sys.argv[1:2] == ["coverage"] and len(sys.argv) == 3:
        coverage(sys.argv[2])
    else:
        outside()
