#!/usr/bin/python3
"""The web console page inside the real Cockpit shell and headless Chromium.

Runs inside the lab's host namespace (scripts/netns), where ctrlsim answers
as the demo arrays. The session belongs to an unprivileged account, as an
administrator's does: the page is opened through the shell's navigation
entry in limited access, the shell's superuser switch gains administrative
access, and then the walk goes: discover, the picture, the configure wizard
(a wrong password confirmation and a settings fault first, each at its
field, with nothing sent), configure with progress, blink, disks, host,
best practices, and discover again; last the shell's dark style, which the
page follows. Fails on any browser console error, and when the password
shows up anywhere but ctrlsim's decrypted record.

A further walk is a method that takes the Shell (open_page, superuser,
style, shot) and is listed in WALKS.
"""
import argparse
import json
import os
import re
import pwd
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

PASSWORD = "Cockpit-Lab-Pw-7"
WAIT = 3  # seconds the page lets ktoconfig wait for the controllers' answers
SESSION_USER = "nobody"  # the session's account: no rights of its own
PAGE = "ktoconfig4"
MODAL = ".pf-c-modal-box, .pf-v5-c-modal-box, .pf-v6-c-modal-box"  # the shell's dialogs, by its PatternFly
# What the session's account may run as root: the shell's superuser bridge,
# and nothing else. The lab's environment goes through (ktoconfig's wrapper
# on PATH, the lab's host profile, the test's home, its folders for data and
# the discovery cache, and its temporary folder: root's HOME is root's own).
SUDOERS = """Defaults env_keep += "PATH HOME TMPDIR LANG LC_ALL XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME \
XDG_DATA_DIRS XDG_CONFIG_DIRS KTO_*"
Defaults !syslog, !lecture, timestampdir={work}/sudo-ts
root ALL=(ALL:ALL) ALL
{user} ALL=(root) NOPASSWD: /usr/bin/cockpit-bridge --privileged
"""


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, limit=15):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise Failure(f"cockpit-ws ended with {proc.returncode}")
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise Failure(f"cockpit-ws not listening on {port} after {limit} s")


def leaves(value, path=""):
    """The settings document's text and number fields as (path, value)."""
    if isinstance(value, dict):
        for key, child in value.items():
            yield from leaves(child, f"{path}.{key}" if path else key)
    elif isinstance(value, list):
        for i, child in enumerate(value):
            yield from leaves(child, f"{path}[{i}]")
    else:
        yield path, value


def luminance(css_color):
    """0 (black) to 1 (white) for an rgb()/rgba() colour; None when transparent."""
    parts = [float(p) for p in css_color[css_color.index("(") + 1:css_color.index(")")].split(",")]
    if len(parts) == 4 and parts[3] == 0:
        return None
    r, g, b = parts[:3]
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255


class Shell:
    """The Cockpit shell around the page: its navigation, superuser switch
    and style, and screenshots of the whole window."""

    def __init__(self, driver, base, out):
        self.d = driver
        self.base = base
        self.out = out
        self.shots = []
        self.in_page = False

    def until(self, what, condition, timeout=30):
        try:
            # React re-renders under the test's feet: a vanished element
            # means look again.
            return WebDriverWait(self.d, timeout, poll_frequency=0.1,
                                 ignored_exceptions=[StaleElementReferenceException]).until(lambda d: condition())
        except TimeoutException:
            self.shot("failed")
            raise Failure(f"timed out waiting for {what}") from None

    def visible(self, css):
        return next((e for e in self.d.find_elements(By.CSS_SELECTOR, css) if e.is_displayed()), None)

    def shell(self):
        """Commands go to the shell's own document from here on."""
        self.d.switch_to.default_content()
        self.in_page = False

    def page(self):
        """Commands go to the page's frame from here on."""
        self.shell()
        frame = self.until("the page's frame", lambda: self.visible(f"iframe[name$='/{PAGE}']"))
        self.d.switch_to.frame(frame)
        self.in_page = True

    def open(self):
        self.d.get(self.base + "/")
        self.in_page = False
        self.until("the shell's navigation", lambda: self.visible("#host-apps"))

    def open_page(self, label="Storage arrays"):
        """Through the shell's navigation entry, as an administrator does."""
        self.shell()
        entry = self.until(f"the navigation entry {label!r}", lambda: next(
            (a for a in self.d.find_elements(By.CSS_SELECTOR, "#host-apps a")
             if a.is_displayed() and a.text.strip() == label), None))
        if not entry.get_attribute("href").rstrip("/").endswith("/" + PAGE):
            raise Failure(f"the navigation entry {label!r} leads to {entry.get_attribute('href')}")
        entry.click()
        self.until("the page's address", lambda: self.d.current_url.rstrip("/").endswith("/" + PAGE))
        self.page()

    def superuser(self):
        """What the shell's switch says: "Limited access" or "Administrative access"."""
        was = self.in_page
        self.shell()
        switch = self.until("the superuser switch", lambda: self.visible(".ct-locked, .ct-unlocked"))
        text = switch.text.strip()
        if was:
            self.page()
        return text

    def gain_administrative_access(self):
        """Limited to administrative access with the shell's own switch."""
        self.shell()
        self.until("the switch at limited access", lambda: self.visible("button.ct-locked")).click()
        # Several ways to become root: the dialog asks which; sudo it is.
        dialog = self.until("the switch's dialog", lambda: self.visible(MODAL))
        methods = dialog.find_elements(By.CSS_SELECTOR, "select")
        if methods:
            Select(methods[0]).select_by_value("sudo")
            self.until("Authenticate", lambda: next(
                (b for b in dialog.find_elements(By.TAG_NAME, "button")
                 if b.text.strip() == "Authenticate" and b.is_enabled()), None)).click()
        self.until("administrative access granted", lambda: "You now have administrative access" in (
            (self.visible(MODAL) or dialog).text))
        self.shot("superuser-granted")
        self.until("the dialog's Close", lambda: self.visible(
            ", ".join(f"{m} button.btn-cancel" for m in MODAL.split(", ")))).click()
        self.until("the switch at administrative access", lambda: self.visible("button.ct-unlocked"))

    def style(self, name):
        """The shell's style ("auto", "light" or "dark") from its session menu."""
        self.shell()
        self.until("the session menu", lambda: self.visible("#toggle-menu")).click()
        self.until(f"the style {name}", lambda: self.visible(f"#{name}")).click()
        # The shell's own dark class is named after its PatternFly.
        self.until(f"the shell in {name} style", lambda: (name == "dark") == any(
            c.endswith("theme-dark") for c in self.d.execute_script("return document.documentElement.className").split()))
        self.d.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)

    def shot(self, name, width=1400):
        """The whole window, the shell around the page, made tall enough for
        the page's content when the page is the current frame."""
        path = os.path.join(self.out, f"{len(self.shots) + 1:02d}-{name}.png")
        if self.in_page:
            height = self.d.execute_script("return Math.max(document.body.scrollHeight, 900)") + 120
            self.d.set_window_size(width, min(height, 2400))
        self.d.save_screenshot(path)
        self.shots.append(path)


class Walk:
    """Walks of the page inside the shell; page helpers below work in the
    page's frame."""

    def __init__(self, args, shell):
        self.args = args
        self.shell = shell
        self.d = shell.d

    # --- helpers -------------------------------------------------------
    def until(self, what, condition, timeout=30):
        return self.shell.until(what, condition, timeout)

    def find(self, css):
        return self.d.find_elements(By.CSS_SELECTOR, css)

    def one(self, css, timeout=30):
        return self.until(css, lambda: next((e for e in self.find(css) if e.is_displayed()), None), timeout)

    def expect(self, css, timeout=30):
        """Waits for `css`, or fails at once when the page shows an error."""
        def seen():
            for e in self.find(".kto-error"):
                if e.is_displayed():
                    self.shot("failed")
                    raise Failure(f"the page shows an error while waiting for {css}: {e.text!r}")
            return next((e for e in self.find(css) if e.is_displayed()), None)
        return self.until(css, seen, timeout)

    def click(self, css, timeout=30):
        def ready(e):
            return e.is_displayed() and e.is_enabled() and e.get_attribute("aria-disabled") != "true"
        element = self.until(f"{css} enabled", lambda: next((e for e in self.find(css) if ready(e)), None), timeout)
        self.d.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        element.click()

    def button(self, text, scope="", timeout=30):
        xpath = f"{scope}//button[normalize-space()='{text}' and not(@disabled) and not(@aria-disabled='true')]"
        element = self.until(f"button {text}", lambda: next(
            (e for e in self.d.find_elements(By.XPATH, xpath) if e.is_displayed()), None), timeout)
        self.d.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        element.click()

    def tab(self, title):
        self.button(title, scope="//*[contains(@class,'pf-v6-c-tabs')]")

    def wizard_next(self, text="Next"):
        self.button(text, scope="//footer[contains(@class,'pf-v6-c-wizard__footer')]")

    def fill(self, name, value):
        element = self.one(f"input[name='{name}']")
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(Keys.DELETE)
        if value != "":
            element.send_keys(str(value))
        if element.get_attribute("value") != str(value):
            raise Failure(f"{name} holds {element.get_attribute('value')!r}, not {value!r}")

    def field_fault(self, name):
        """The fault shown under the input that holds settings field `name`."""
        element = self.one(f"input[name='{name}']")
        group = element.find_element(By.XPATH, "./ancestor::div[contains(@class,'pf-v6-c-form__group')][1]")
        return " ".join(e.text for e in group.find_elements(By.CSS_SELECTOR, ".kto-field-fault"))

    def shot(self, name, width=1400):
        self.shell.shot(name, width)

    def record(self):
        lines = []
        with open(os.environ["KTO_CTRLSIM_RECORD"], encoding="utf-8") as f:
            for line in f:
                if line.strip():
                    lines.append(json.loads(line))
        return lines

    def argv(self):
        path = os.path.join(self.args.work, "argv.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def sent_setups(self):
        return [r for r in self.record() if r.get("op") == "setup"]

    # --- the walk ------------------------------------------------------
    def discover(self):
        self.tab("Arrays")
        Select(self.one("#kto-discover-timeout")).select_by_value(str(WAIT))
        self.click("#kto-discover")
        self.one("#kto-discover-progress", timeout=10)
        self.expect("#kto-discover-summary", timeout=WAIT + 30)

    def arrays(self):
        rows = self.find("#kto-arrays tbody tr")
        return {r.get_attribute("data-array"): r for r in rows}

    def limited_then_administrative(self):
        """The page as the session's account opens it, then with the
        administrative access the shell's switch gives."""
        self.shell.open()
        if self.shell.superuser() != "Limited access":
            raise Failure(f"the shell's switch reads {self.shell.superuser()!r} for {SESSION_USER}")
        self.shell.open_page()
        self.one("#kto-discover")
        self.one("#kto-limited")
        self.shot("shell-limited-access")
        self.shell.gain_administrative_access()
        # The shell reloads its pages when the access changes.
        self.shell.page()
        self.one("#kto-discover")
        self.until("the limited access notice gone", lambda: not any(e.is_displayed() for e in self.find("#kto-limited")), 10)
        if self.shell.superuser() != "Administrative access":
            raise Failure(f"the shell's switch reads {self.shell.superuser()!r} after gaining access")
        self.shot("shell-administrative-access")

    def dark_style(self):
        """The shell's dark style, which the page follows at once."""
        self.shell.style("dark")
        self.shell.page()
        self.until("the page's dark theme", lambda: "pf-v6-theme-dark" in (
            self.d.execute_script("return document.documentElement.className") or "").split(), 10)
        text, background = self.d.execute_script("""
            let e = document.querySelector('#app');
            const text = getComputedStyle(document.querySelector('.pf-v6-c-tabs') || document.body).color;
            while (e && ['rgba(0, 0, 0, 0)', 'transparent'].includes(getComputedStyle(e).backgroundColor))
                e = e.parentElement;
            return [text, e ? getComputedStyle(e).backgroundColor : 'rgba(0, 0, 0, 0)'];""")
        if luminance(text) is None or luminance(text) < 0.6:
            raise Failure(f"the page's text is {text} in the dark style")
        if luminance(background) is not None and luminance(background) > 0.3:
            raise Failure(f"the page's background is {background} in the dark style")
        self.shot("shell-dark-style")
        self.shell.style("light")
        self.shell.page()
        self.until("the page's light theme", lambda: "pf-v6-theme-dark" not in (
            self.d.execute_script("return document.documentElement.className") or "").split(), 10)

    def run(self):
        example = json.load(open(os.path.join(self.args.work, "demo-array.json"), encoding="utf-8"))
        self.one("#kto-discover")

        # Discover: three arrays.
        self.discover()
        found = self.arrays()
        if sorted(t for t in found if t.startswith("DEMO")) != ["DEMO001", "DEMO002", "DEMO003"]:
            raise Failure(f"discover shows {sorted(found)}")
        self.shot("arrays")

        # DEMO001's picture: two controllers side by side, each with its
        # fault domains labelled with their addresses.
        found["DEMO001"].find_element(By.CSS_SELECTOR, "input").click()
        picture = self.one("#kto-chosen svg.kto-array-picture")
        controllers = picture.find_elements(By.CSS_SELECTOR, "g.kto-controller")
        serials = [c.get_attribute("data-serial") for c in controllers]
        if serials != ["SN-DEMO001-A", "SN-DEMO001-B"]:
            raise Failure(f"the picture shows controllers {serials}")
        for c in controllers:
            domains = [g.get_attribute("data-domain") for g in c.find_elements(By.CSS_SELECTOR, "g.kto-fault-domain")]
            if domains != ["1", "2"]:
                raise Failure(f"controller {c.get_attribute('data-serial')} shows fault domains {domains}")
            if "Fault domain 1" not in c.text:
                raise Failure(f"no fault domain label in {c.text!r}")
        self.shot("picture")

        self.configure(example)
        self.blink_disks_host_bp()
        self.after_configure()

    def configure(self, example):
        """The wizard: a wrong confirmation and a settings fault first, then configure."""
        # Filled from the example settings, with one fault in it.
        self.click("#kto-configure-chosen")
        self.one("#kto-wizard")
        bad_field, bad_value = "controllers[1].eth0.ip", "300.1.1.1"
        # A second fault: the review names both at once.
        other_field, other_value = "managementIp", "203.0.113"
        values = {path: value for path, value in leaves(example)
                  if not path.endswith((".serial", ".id", ".slot", ".port")) and path != "array"}
        values[bad_field] = bad_value
        values[other_field] = other_value
        # Network, and names and DNS, typed in; the fault domains' and
        # ports' addresses proposed from each domain's subnet, which gives
        # the example's own addresses.
        typed = [("network", lambda p: p == "managementIp" or ".eth0." in p), ("ports", None),
                 ("names", lambda p: ".faultDomains[" not in p)]
        filled = set()
        for step, belongs in typed:
            if belongs is None:
                for domain in example["controllers"][0]["faultDomains"]:
                    prefix = sum(bin(int(octet)).count("1") for octet in domain["netmask"].split("."))
                    self.fill_text(f"#kto-subnet-{domain['id']}", f"{domain['ip']}/{prefix}")
                    self.click(f"#kto-propose-{domain['id']}")
                for path, value in values.items():
                    if ".faultDomains[" in path:
                        self.until(f"{path} proposed as {value}",
                                   lambda p=path, v=value: self.one(f"input[name='{p}']").get_attribute("value") == str(v), 5)
            for path, value in values.items():
                if belongs and path not in filled and belongs(path):
                    self.fill(path, value)
                    filled.add(path)
            self.shot(f"wizard-{step}")
            self.wizard_next()

        # A wrong confirmation is shown at its field, and the wizard stays.
        self.fill("password", PASSWORD)
        self.fill("passwordConfirm", PASSWORD + "x")
        self.wizard_next()
        fault = self.until("the confirmation's fault", lambda: self.field_fault("passwordConfirm"))
        if "differ" not in fault:
            raise Failure(f"the confirmation's fault reads {fault!r}")
        self.shot("wizard-password-mismatch")
        self.fill("passwordConfirm", PASSWORD)
        self.wizard_next()

        # Review: ktoconfig's check names both bad fields, each shown at the field too.
        review = self.expect("#kto-review-faults", timeout=WAIT + 30)
        named = [e.text for e in review.find_elements(By.CSS_SELECTOR, ".kto-review-fault")]
        if not any(bad_field in n for n in named) or not any(other_field in n for n in named):
            raise Failure(f"the review names {named}, not both faults at once")
        self.shot("wizard-review-fault")
        if self.sent_setups():
            raise Failure("a setup request was sent before the settings were clean")
        self.button(bad_field, scope="//*[@id='kto-review-faults']")
        fault = self.until("the bad field's fault", lambda: self.field_fault(bad_field))
        if bad_value not in fault:
            raise Failure(f"{bad_field} shows the fault {fault!r}")
        self.shot("wizard-field-fault")
        self.fill(bad_field, example["controllers"][1]["eth0"]["ip"])
        self.fill(other_field, example["managementIp"])
        self.button("Review", scope="//nav[contains(@class,'pf-v6-c-wizard__nav')]")
        self.expect("#kto-review-clean", timeout=WAIT + 30)
        key = self.one("#kto-review-key").text
        if not re.search(r"SN-\S+ answered with the key SHA256:[A-Za-z0-9+/]{43}", key):
            raise Failure(f"the review does not name the key the password goes to: {key!r}")
        self.shot("wizard-review-clean")
        if self.sent_setups():
            raise Failure("the review sent a setup request")
        early = [a for a in self.argv() if a.startswith("configure") and "--check" not in a]
        if early:
            raise Failure(f"configure ran before the review was done: {early}")

        # Configure, with its progress to the end.
        self.wizard_next("Configure")
        self.one("#kto-configure-progress")
        self.expect("#kto-configure-done", timeout=120)
        self.shot("wizard-progress-done")
        setups = self.sent_setups()
        if len(setups) != 1 or setups[0].get("password") != PASSWORD:
            raise Failure(f"ctrlsim got {len(setups)} setup requests, password right: "
                          f"{[s.get('password') == PASSWORD for s in setups]}")
        # The wizard's own Close leads back too, once the configuration has ended.
        self.until("the wizard's Close enabled", lambda: any(
            b.is_enabled() for b in self.d.find_elements(
                By.XPATH, "//footer[contains(@class,'pf-v6-c-wizard__footer')]//button[normalize-space()='Close']")), 5)
        self.click("#kto-configure-finish")
        self.expect("#kto-discover-summary", timeout=WAIT + 30)

    def blink_disks_host_bp(self):
        # Blink controller B: highlighted in the picture, and ctrlsim got it.
        self.tab("Blink")
        Select(self.one("#kto-blink-controller")).select_by_value("SN-DEMO001-B")
        self.click("#kto-blink-start")
        self.expect("#kto-blink-result", timeout=WAIT + 30)
        lit = [g.get_attribute("data-serial") for g in self.find("svg.kto-array-picture g.kto-blinking") if g.is_displayed()]
        if lit != ["SN-DEMO001-B"]:
            raise Failure(f"the picture highlights {lit}")
        blinks = [r for r in self.record() if r.get("op") == "blink"]
        if not any(r.get("code") == 1 and "02:4b:54:00:20:02" in json.dumps(r).lower() for r in blinks):
            raise Failure(f"ctrlsim's record has no blink for controller B: {blinks}")
        self.shot("blink")

        # Disks: a slot for each of the six disks of both controllers.
        self.tab("Disks")
        self.click("#kto-disks-read")
        self.until("two controllers' disks", lambda: len(self.find(".kto-disks-controller")) == 2, WAIT + 30)
        for c in self.find(".kto-disks-controller"):
            slots = c.find_elements(By.CSS_SELECTOR, ".kto-disk-slot.kto-disk-present")
            if len(slots) != 6:
                raise Failure(f"{c.get_attribute('data-serial')} shows {len(slots)} disks")
        self.shot("disks")

        self.tab("Host")
        self.expect("#kto-host-facts")
        if "sim-host" not in self.one("#kto-host-facts").text:
            raise Failure("the host page does not show the simulated host")
        usage = subprocess.run([self.args.ktoconfig, "connect", "--help"], capture_output=True, text=True, check=False)
        has_connect = "Usage: ktoconfig connect " in usage.stdout
        self.until("the host page's connect part" + ("" if has_connect else " to stay away"),
                   lambda: bool(self.find("#kto-connect")) == has_connect, 10)
        if has_connect:
            # The plan only: a real connect would log this host in.
            Select(self.one("#kto-connect-array")).select_by_value("DEMO001")
            self.click("#kto-connect-plan")
            plan = self.expect("#kto-connect-plan-list", WAIT + 30)
            if "203.0.113.11:3260" not in plan.text:
                raise Failure(f"connect's plan lacks the first port's portal: {plan.text!r}")
            summary = self.one("#kto-connect-plan-summary").text
            if not re.match(r"(\d+ portals? to add|no portal to add), ", summary):
                raise Failure(f"connect's plan is summed up as {summary!r}")
        self.shot("host")

        self.tab("Best practices")
        self.fill_text("#kto-bp-document", os.path.join(self.args.work, "bp.xml"))
        self.click("#kto-bp-check")
        table = self.expect("#kto-bp-table", 60)
        # The dry run of the first entry that needs a change; applying it
        # would change this machine, so the walk stops there.
        needs = [r for r in table.find_elements(By.CSS_SELECTOR, "tbody tr") if "needs change" in r.text]
        if needs:
            needs[0].find_element(By.CSS_SELECTOR, "input").click()
            self.click("#kto-bp-preview")
            self.expect("#kto-bp-dry-run", 60)
        self.shot("best-practices")

    def after_configure(self):
        # Discover again: DEMO001 is initialised now.
        self.discover()
        state = self.arrays()["DEMO001"].find_element(By.CSS_SELECTOR, ".kto-state").text
        if state != "initialized":
            raise Failure(f"DEMO001 is {state!r} after configure")
        self.arrays()["DEMO001"].find_element(By.CSS_SELECTOR, "input").click()
        self.click("#kto-status")
        status = self.expect("#kto-status-text", WAIT + 30).text
        if not status.startswith("done"):
            raise Failure(f"DEMO001's status reads {status!r}")
        self.shot("arrays-after-configure")

    # --- what can go wrong, narrow and dark ------------------------------
    def without_administrative_access(self):
        """Limited access: without the capture right (the session's account
        is neither root nor in group ktoconfig) the reason and the remedy in
        words, the raw code last; what needs administrative access disabled
        with the way to turn it on."""
        self.shell.open()
        self.shell.open_page()
        self.one("#kto-limited")
        Select(self.one("#kto-discover-timeout")).select_by_value(str(WAIT))
        self.click("#kto-discover")
        problem = self.one(".kto-problem", WAIT + 30)
        words = problem.text.split("ktoconfig said")[0]
        for needed in ("raw Ethernet frames", "group ktoconfig", "administrative access"):
            if needed not in words:
                raise Failure(f"the capture problem does not say {needed!r}: {problem.text!r}")
        if re.search(r"1003|0x0", words):
            raise Failure(f"the capture problem leads with the raw code: {problem.text!r}")
        if not problem.find_elements(By.CSS_SELECTOR, ".kto-turn-on-admin"):
            raise Failure("the capture problem offers no way to turn on administrative access")
        self.shot("no-capture-right")
        # What needs administrative access is disabled, with the reason and the way to turn it on.
        self.tab("Best practices")
        if self.one("#kto-bp-check").is_enabled():
            raise Failure("the best-practice check is enabled without administrative access")
        note = self.one(".kto-admin-needed")
        if "Needs administrative access" not in note.text or not note.find_elements(By.CSS_SELECTOR, ".kto-turn-on-admin"):
            raise Failure(f"the disabled check says {note.text!r}")
        self.shot("limited-actions")

    def cli(self, *args):
        """ktoconfig as the administrator runs it at the host's own shell."""
        return subprocess.run([self.args.ktoconfig, *args], capture_output=True, text=True, check=False, env=self.args.env)

    def single_settings(self, tag):
        """A settings file and a password file for one of the walks' single controllers."""
        path = os.path.join(self.args.work, f"{tag}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"managementIp": "203.0.113.50", "dns": {"primary": "203.0.113.53"},
                       "controllers": [{"eth0": {"ip": "203.0.113.51", "netmask": "255.255.255.0",
                                                 "gateway": "203.0.113.1"}}]}, f)
        secret = os.path.join(self.args.work, "cli-password")
        with open(os.open(secret, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w", encoding="utf-8") as f:
            f.write("Walk-Cli-Pw-9\n")
        return path, secret

    def ctrlsim_pid(self):
        record = os.environ["KTO_CTRLSIM_RECORD"].encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if os.path.basename(argv[0]) == b"ctrlsim" and record in argv:
                return int(pid)
        raise Failure("no ctrlsim process found")

    def outcome(self, css, timeout):
        """The one alert of how a configuration ended, and nothing else alarming."""
        alert = self.one(css, timeout)
        shown = [e for e in self.find(".kto-configure-outcome, .kto-error") if e.is_displayed()]
        if len(shown) != 1:
            raise Failure(f"{len(shown)} alerts for one ending: {[e.text for e in shown]}")
        return alert

    def follow_under_way(self):
        """Begun at the command line: the table says how far it is and
        Configure… gives way to Follow; a reload lands back on the progress;
        ctrlsim stopped by its pid mid-way is lost contact, never a failed
        step; followed again once it runs on, it ends done."""
        settings, secret = self.single_settings("SLOW01")
        begun = self.cli("configure", "--array", "SLOW01", "--settings", settings, "--password-file", secret,
                         "--timeout", str(WAIT))
        if begun.returncode != 0:
            raise Failure(f"configure at the command line failed: {begun.stderr}")
        self.discover()
        self.until("SLOW01 shown configuring", lambda: "configuring, step" in (
            self.arrays()["SLOW01"].find_element(By.CSS_SELECTOR, ".kto-state").text), WAIT + 30)
        self.arrays()["SLOW01"].find_element(By.CSS_SELECTOR, "input").click()
        self.one("#kto-follow-chosen")
        if any(e.is_displayed() for e in self.find("#kto-configure-chosen")):
            raise Failure("Configure… is offered for an array being configured")
        self.shot("under-way-in-the-table")
        self.click("#kto-follow-chosen")
        self.until("a step in progress", lambda: any(
            e.is_displayed() for e in self.find("#kto-follow .kto-step-running")), WAIT + 30)
        self.d.refresh()
        self.shell.page()
        self.until("the progress again after a reload", lambda: any(
            e.is_displayed() for e in self.find("#kto-follow .kto-step-running")), WAIT + 30)
        self.shot("follow-after-reload")
        sim = self.ctrlsim_pid()
        os.kill(sim, signal.SIGSTOP)
        try:
            lost = self.outcome("#kto-configure-lost", 90)
            if not re.search(r"Lost contact with the controller at step \d of 5; the array may still be configuring", lost.text):
                raise Failure(f"lost contact reads {lost.text!r}")
            if self.find(".kto-step-failed"):
                raise Failure("lost contact is shown as a failed step")
            self.shot("follow-lost-contact")
        finally:
            os.kill(sim, signal.SIGCONT)
        self.click("#kto-follow-again")
        self.outcome("#kto-configure-done", 120)
        self.shot("follow-done")
        self.click("#kto-configure-finish")
        self.expect("#kto-discover-summary", WAIT + 30)

    def quick_wizard(self, tag):
        """The wizard for one of the walks' single controllers, to Configure."""
        self.arrays()[tag].find_element(By.CSS_SELECTOR, "input").click()
        self.click("#kto-configure-chosen")
        self.one("#kto-wizard")
        focused = self.d.switch_to.active_element.get_attribute("name")
        if focused != "managementIp":
            raise Failure(f"the wizard opens with the focus on {focused!r}, not its first field")
        for name, value in [("managementIp", "203.0.113.60"), ("controllers[0].eth0.ip", "203.0.113.61"),
                            ("controllers[0].eth0.netmask", "255.255.255.0"), ("controllers[0].eth0.gateway", "203.0.113.1")]:
            self.fill(name, value)
        self.wizard_next()
        self.wizard_next()
        self.fill("dns.primary", "203.0.113.53")
        self.wizard_next()
        self.fill("password", PASSWORD)
        self.fill("passwordConfirm", PASSWORD)
        self.wizard_next()
        self.expect("#kto-review-clean", timeout=WAIT + 30)
        self.wizard_next("Configure")

    def what_goes_wrong(self):
        """Polls never answered, a failing step and a refused setup: each
        in words, with one alert; the failed one's status reads as read."""
        cases = [("MUTE01", "#kto-configure-lost", "Lost contact with the controller after it took the settings"),
                 ("FAIL01", "#kto-configure-failed", "Configuration failed at step 3: disk 3 missing"),
                 ("REFUSE1", "#kto-configure-refused", "Configuration failed: array REFUSE1: the controller did not accept")]
        for tag, css, words in cases:
            self.quick_wizard(tag)
            alert = self.outcome(css, 90)
            if words not in alert.text:
                raise Failure(f"{tag}'s ending reads {alert.text!r}")
            if tag == "MUTE01" and self.find(".kto-step-failed"):
                raise Failure("unanswered polls are shown as a failed step")
            self.shot(f"ending-{tag.lower()}")
            self.click("#kto-configure-finish")
            self.expect("#kto-discover-summary", WAIT + 30)
        self.arrays()["FAIL01"].find_element(By.CSS_SELECTOR, "input").click()
        self.click("#kto-status")
        status = self.expect("#kto-status-text", WAIT + 30).text
        if not status.startswith("failed at step 3 (state 3") or "disk 3 missing" not in status:
            raise Failure(f"FAIL01's status reads {status!r}")
        self.shot("status-failed")

    def go(self, tab, **options):
        """Straight to a tab, as a link to it would."""
        self.d.execute_script("cockpit.location.go([arguments[0]], arguments[1])", tab, options)

    def labelled(self, table_css):
        """Every cell of the table keeps its column's label when stacked."""
        cells = [c for c in self.find(f"{table_css} tbody td") if "pf-v6-c-table__check" not in (c.get_attribute("class") or "")]
        bare = [c.text for c in cells if not c.get_attribute("data-label")]
        if not cells or bare:
            raise Failure(f"{table_css}: {len(cells)} cells, unlabelled: {bare}")

    def narrow_window(self):
        """400 px wide: tables stacked with their labels, captions wrapped by
        word, the picture stacked."""
        self.d.set_window_size(400, 1000)
        try:
            self.go("arrays", array="DEMO001")
            self.until("the stacked picture", lambda: len(self.find("#kto-chosen .kto-picture-stacked svg")) == 2, 10)
            self.labelled("#kto-arrays")
            self.shot("narrow-arrays", 400)
            self.go("disks", array="DEMO001")
            self.until("DEMO001's disks", lambda: len(self.find(".kto-disks-controller")) == 2, WAIT + 30)
            self.labelled(".kto-disks-table")
            self.one("#kto-disk-legend")
            self.shot("narrow-disks", 400)
            self.go("bp")
            self.fill_text("#kto-bp-document", os.path.join(self.args.work, "bp.xml"))
            self.click("#kto-bp-check")
            self.expect("#kto-bp-table", 60)
            self.labelled("#kto-bp-table")
            squeezed = self.d.execute_script("""
                const width = document.documentElement.clientWidth;
                return [...document.querySelectorAll('#kto-bp-table td[data-label]')].filter(td => {
                    const r = td.getBoundingClientRect();
                    return r.width > 0 && (r.width < 120 || r.right > width + 1);
                }).map(td => td.dataset.label + ': ' + td.textContent);""")
            if squeezed:
                raise Failure(f"best-practice cells squeezed or cut at 400 px: {squeezed[:5]}")
            self.shot("narrow-best-practices", 400)
        finally:
            self.d.set_window_size(1400, 1000)

    def dark_picture(self):
        """The page's own drawing in the dark style: the picture and the disk
        slots take the dark tokens."""
        self.shell.style("dark")
        self.shell.page()
        self.go("disks", array="DEMO002")
        self.until("DEMO002's disks", lambda: [c.get_attribute("data-serial") for c in self.find(".kto-disks-controller")]
                   == ["SN-DEMO002-A", "SN-DEMO002-B"], WAIT + 30)
        slot = self.d.execute_script("return getComputedStyle(document.querySelector('.kto-disk-slot')).backgroundColor")
        if luminance(slot) is None or luminance(slot) > 0.35:
            raise Failure(f"a disk slot is {slot} in the dark style")
        self.shot("dark-disks")
        self.go("arrays", array="DEMO002")
        box = self.d.execute_script("""
            const e = document.querySelector('#kto-chosen .kto-controller-box');
            return e ? getComputedStyle(e).fill : '';""")
        if not box or luminance(box) is None or luminance(box) > 0.35:
            raise Failure(f"the picture's controller is {box!r} in the dark style")
        self.shot("dark-picture")
        # The tabs live in the address: Back returns to the disks.
        self.shell.shell()
        self.d.back()
        self.shell.page()
        self.until("Back to the Disks tab", lambda: any(
            e.get_attribute("aria-selected") == "true" for e in self.find("#kto-tab-disks, #pf-tab-disks-kto-tab-disks")), 10)
        self.shell.style("light")
        self.shell.page()

    def fill_text(self, css, value):
        element = self.one(css)
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(value)

    def secrets_check(self):
        """The password is nowhere but in ctrlsim's decrypted record."""
        where = []
        if PASSWORD in self.d.current_url:
            where.append("the page's address")
        storage = self.d.execute_script(
            "const all = s => Object.keys(s).map(k => k + '=' + s.getItem(k)).join('\\n');"
            "return all(window.localStorage) + all(window.sessionStorage);")
        if PASSWORD in storage:
            where.append("localStorage/sessionStorage")
        if any(PASSWORD in a for a in self.argv()):
            where.append("ktoconfig's arguments")
        record = os.environ["KTO_CTRLSIM_RECORD"]
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if record.encode() in cmdline and PASSWORD.encode() in cmdline:
                where.append(f"ctrlsim's arguments (pid {pid})")
        for folder, _dirs, files in (entry for top in (self.args.work, os.environ["TMPDIR"]) for entry in os.walk(top)):
            for name in files:
                path = os.path.join(folder, name)
                if path == record or not stat.S_ISREG(os.lstat(path).st_mode):
                    continue
                with open(path, "rb") as f:
                    if PASSWORD.encode() in f.read():
                        where.append(path)
        if where:
            raise Failure("the password is in " + ", ".join(where))
        traces = [os.path.join(f, n) for f, _d, names in os.walk(os.path.join(self.args.work, "home"))
                  for n in names if n.startswith("KTTraceLog")]
        if not traces:
            raise Failure("ktoconfig wrote no trace where the test looks for the password")


WALKS = [Walk.without_administrative_access, Walk.limited_then_administrative, Walk.run, Walk.follow_under_way,
         Walk.what_goes_wrong, Walk.narrow_window, Walk.dark_style, Walk.dark_picture, Walk.secrets_check]


def private_sudoers(work):
    """The test's sudoers over the machine's, in this private mount namespace."""
    path = os.path.join(work, "sudoers")
    os.makedirs(os.path.join(work, "sudo-ts"), mode=0o700, exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(SUDOERS.format(work=work, user=SESSION_USER))
    os.chmod(path, 0o440)
    subprocess.run(["mount", "--bind", path, "/etc/sudoers"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--cockpit-ws", required=True)
    parser.add_argument("--host-profile", required=True)
    parser.add_argument("--ktoconfig", required=True)
    args = parser.parse_args()

    home = os.path.join(args.work, "home")
    env = dict(os.environ,
               PATH=os.path.join(args.work, "bin") + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
               HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_STATE_HOME=os.path.join(home, ".local", "state"),
               XDG_DATA_DIRS=os.path.join(args.work, "share") + ":/usr/share",
               XDG_CONFIG_DIRS=os.path.join(args.work, "etc"),
               KTO_REGISTRY_ROOT=os.path.join(args.work, "registry"), KTO_HOST_PROFILE=args.host_profile,
               KTO_KNOWN_CONTROLLERS=os.path.join(args.work, "state", "known-controllers.json"),
               LANG="C.UTF-8", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=os.path.join(args.work, "runtime"))
    args.env = env
    account = pwd.getpwnam(SESSION_USER)
    os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
    os.chown(env["XDG_RUNTIME_DIR"], account.pw_uid, account.pw_gid)
    private_sudoers(args.work)
    port = free_port()
    ws_log = open(os.path.join(args.work, "cockpit-ws.log"), "wb")
    ws = subprocess.Popen(["setpriv", f"--reuid={SESSION_USER}", f"--regid={account.pw_gid}", "--init-groups",
                           args.cockpit_ws, "--local-session=cockpit-bridge", "--no-tls", "--address", "127.0.0.1",
                           "--port", str(port)], env=env, stdout=ws_log, stderr=subprocess.STDOUT,
                          start_new_session=True)
    driver = None
    began = time.monotonic()
    walk = None
    try:
        wait_for_port(port, ws)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--window-size=1400,1000",
                     "--user-data-dir=" + tempfile.mkdtemp(dir=args.work, prefix="chromium.")]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # The browser's own files (crash report settings) go to a home of the test's, not root's.
        browser_home = tempfile.mkdtemp(dir=args.work, prefix="browser-home.")
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=dict(os.environ, HOME=browser_home)),
                                  options=options)
        driver.set_page_load_timeout(30)
        shell = Shell(driver, f"http://127.0.0.1:{port}", args.out)
        walk = Walk(args, shell)
        failure = None
        try:
            for step in WALKS:
                step(walk)
        except Failure as ex:
            failure = str(ex)
        except WebDriverException as ex:
            failure = f"the browser: {ex.msg}"
            walk.shot("failed")
        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
        for e in errors:
            print("browser console:", e.get("message"))
        if failure is None and errors:
            failure = f"{len(errors)} errors on the browser console"
        print(f"walk took {time.monotonic() - began:.1f} s; screenshots:")
        for path in shell.shots:
            print("  " + path)
        if failure:
            print("FAIL:", failure)
            ws_log.flush()
            with open(os.path.join(args.work, "cockpit-ws.log"), encoding="utf-8", errors="replace") as f:
                print("cockpit-ws:", f.read()[-3000:])
            print("ktoconfig ran:", *walk.argv(), sep="\n  ")
            return 1
        print("PASS")
        return 0
    finally:
        if driver:
            driver.quit()
        os.killpg(ws.pid, signal.SIGTERM)
        try:
            ws.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(ws.pid, signal.SIGKILL)
            ws.wait()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failed:
        print("FAIL:", failed)
        sys.exit(1)
