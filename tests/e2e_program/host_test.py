#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program when the computer itself has no network, and when it wakes from sleep.

    host_test.py PROGRAM offline|wake [ARTIFACTS]

offline: the whole run (Xvfb, the buses, WebKitWebDriver, the servers and the program) happens in
         a network namespace of its own with only loopback up, so the computer has no route
         anywhere; GLib picks its network monitor itself (the tests' usual "always online" one is
         not set) and no system bus is reachable, so it follows the kernel's routes. The program
         watches a loopback site and a site on another computer, reached through a proxy on
         loopback that the test runs (the namespace has no route to anywhere else), and mails
         alerts to a server on 127.0.0.2, which is on this computer. The remote site is UP in the
         first batch; then the proxy hangs up on every request, so its checks fail at once with no
         HTTP response. Its
         DOWN lines are logged as usual, but no alert about it is mailed, while the loopback
         site's DOWN (a page without the expected text) and its recovery are mailed as usual; the
         page's summary line says "this computer is offline". A default route then appears: a
         batch runs at once, and the summary line says offline no more.

wake:    a private bus stands in for the system bus, with a fake logind on it (fake_logind.py).
         With an interval of an hour, the only batch after the first is the one that follows
         PrepareForSleep(true) then PrepareForSleep(false): it runs once some seconds have passed
         since the wake, not at once. The system bus then goes away: the program says so once
         and runs on (a second start still reaches it), and SIGTERM ends it with status 0.

The program's output and, on failure, the HOME's files go to ARTIFACTS (default: a new temporary
folder).
"""
import json
import os
import re
import socketserver
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from harness import Failure, ProgramHome, check, ok, run_scenario  # noqa: E402
from loopback_site import LoopbackSite  # noqa: E402
from loopback_smtp import LoopbackSmtp  # noqa: E402
from webdriver import Driver, wait_for  # noqa: E402

WAIT = 60.0
EXPECTED = "all fine"
UP_PAGE = f"<html><body><p>Status: {EXPECTED}</p></body></html>"
DOWN_PAGE = "<html><body>maintenance</body></html>"
MAIL_HOST = "127.0.0.2"
# An address of the documentation range, never reached: its checks go to the test's proxy, and in
# the offline run there is no route off the machine anyway.
REMOTE_URL = "http://198.51.100.7/status"
OFFLINE_TEXT = "this computer is offline"
# The wake's batch waits this long for the network to come back; the test allows a little less.
WAKE_DELAY_AT_LEAST = 4.5
# The log's own time stamp, then the check line: its time, status word, seconds, size token, then
# the labels and the message.
LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")
CHECK_LINE = re.compile(r"^\d\d:\d\d:\d\d (UP|SLOW|DOWN) \d+\.\d{3}s \d+KB/s (.*)$")
# Everything in the offline run happens in a network namespace with nothing but loopback.
OFFLINE_WRAPPER = ("unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh")
SESSION_BUS_CONF = os.path.join(HERE, "..", "smoke", "session-bus.conf")


def settings(**extra):
    base = {
        "intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10,
        "emailSendTo": [], "emailSMTP_Host": "", "emailSMTP_Port": "", "emailSMTP_UseSSL": False,
        "emailSMTP_UseTLS": False, "emailSMTP_Username": "", "emailSMTP_Password": "",
        "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}],
        "sendLaunchMail": False,
    }
    base.update(extra)
    return base


def target(server, name, url):
    return {"labelServer": server, "labelName": name, "url": url, "expectedText": EXPECTED, "slowOffset": 100}


class HostScenario(ProgramHome):
    def write_config(self, config):
        os.makedirs(self.data, exist_ok=True)
        with open(self.config_path, "w") as out:
            json.dump(config, out, indent=2)

    def check_lines(self, status=None, name=None):
        lines = []
        for line in self.log_lines():
            logged = LOG_LINE.match(line)
            match = logged and CHECK_LINE.match(logged.group(1))
            if match and (status is None or match.group(1) == status) and (name is None or name in match.group(2)):
                lines.append(line)
        return lines

    def check_output(self):
        """Nothing GLib would only say about a mistake of ours."""
        with open(self.output, errors="replace") as output:
            bad = [line for line in output if "CRITICAL" in line]
        check(not bad, "the program's output has GLib's critical warnings:\n" + "".join(bad))


class Proxy:
    """An HTTP proxy on loopback that answers every request with the expected page until
    hang_up(), then closes every connection without a word."""

    def __init__(self):
        self.answering = True
        proxy = self
        page = UP_PAGE.encode()

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                while self.rfile.readline(65536) not in (b"\r\n", b"\n", b""):
                    pass
                if proxy.answering:
                    self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                     b"Content-Length: %d\r\n\r\n%s" % (len(page), page))

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def hang_up(self):
        self.answering = False

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Offline(HostScenario):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.network_monitor = None  # the one GLib picks: here, the kernel's routes say "offline"
        self.site = LoopbackSite({"/local": UP_PAGE})
        self.proxy = Proxy()
        self.smtp = LoopbackSmtp(MAIL_HOST)
        self.driver = None
        self.session = None

    def environment(self):
        env = super().environment()
        # With a system bus, GLib would ask NetworkManager, which speaks for the machine's own
        # network, not this namespace's.
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.home, "no-system-bus")
        for name in ("http_proxy", "HTTP_PROXY"):
            env[name] = self.proxy.url
        return env

    def namespace_is_offline(self):
        routes = subprocess.run(["ip", "route", "show", "default"], capture_output=True, text=True, check=True)
        check(not routes.stdout.strip(), f"the test's network namespace has a default route: {routes.stdout!r}")
        # GLib's own answer under the program's environment: if it saw a network here, the program
        # could not be expected to see none.
        probe = ("from gi.repository import Gio; m = Gio.NetworkMonitor.get_default(); "
                 "print(type(m).__name__, m.get_network_available())")
        seen = subprocess.run([sys.executable, "-c", probe], env=self.environment(), capture_output=True, text=True,
                              timeout=60)
        check(seen.stdout.split()[-1:] == ["False"],
              f"GLib's network monitor sees a network in a namespace with only loopback: {seen.stdout!r} "
              f"{seen.stderr!r}")
        ok(f"no route off this namespace, and GLib's {seen.stdout.split()[0]} says so")

    def mails(self):
        """Each delivered message's subject, oldest session first."""
        subjects = []
        for session in self.smtp.ended_sessions():
            for message in session["messages"]:
                found = re.search(r"\r\nSubject: ([^\r\n]*)", "\r\n" + message)
                subjects.append(found.group(1) if found else "(no subject)")
        return subjects

    def check_now(self):
        wait_for(lambda: self.session.execute("return !document.getElementById('check-btn').disabled;"),
                 "Check Now to be enabled", timeout=WAIT)
        self.session.click("#check-btn")

    def summary_line(self):
        return self.session.execute("""
            const line = document.getElementById('summary-line');
            return line && !line.hidden ? line.textContent : null;""")

    def run(self):
        self.namespace_is_offline()
        self.write_config({
            "settings": settings(emailSendTo=["ops@example.org"], emailSMTP_Host=MAIL_HOST,
                                 emailSMTP_Port=str(self.smtp.port)),
            "targets": [target("Loop01", "Local Site", self.site.url("/local")),
                        target("Far01", "Remote Site", REMOTE_URL)],
        })
        self.driver = Driver(self.environment(), self.output)
        self.session = self.driver.start_session(self.program, ["--automation"])

        wait_for(lambda: self.check_lines("UP", "Remote Site") and self.check_lines("UP", "Local Site"),
                 "the first batch's UP lines in the activity log", timeout=WAIT)

        # The remote site becomes unreachable: a new outage, which would be alerted at once. (One
        # DOWN in the first batch would alert nobody: the launch mail tells of those.) A mail
        # server on this computer is used as usual while offline: the loopback site going DOWN (it
        # answers, without the expected text) and coming back are mailed.
        self.proxy.hang_up()
        self.site.set_body("/local", DOWN_PAGE)
        self.check_now()
        wait_for(lambda: "DOWN: Loop01 Local Site" in self.mails(), "the loopback site's DOWN mail", timeout=WAIT)
        remote_down = self.check_lines("DOWN", "Remote Site")
        check(remote_down, f"the remote site's lines: {self.check_lines(name='Remote Site')}")
        ok(f"the remote site's DOWN is logged as usual: {remote_down[0]!r}")
        self.site.set_body("/local", UP_PAGE)
        self.check_now()
        wait_for(lambda: "RECOVERY: Loop01 Local Site" in self.mails(), "the loopback site's RECOVERY mail",
                 timeout=WAIT)
        check(len(self.check_lines("DOWN", "Remote Site")) == 2,
              f"the remote site's lines of three batches: {self.check_lines(name='Remote Site')}")
        # The second batch's alerts were all handed over long before the third batch's.
        remote = [subject for subject in self.mails() if "Remote Site" in subject]
        check(not remote, f"alerts about the remote site were mailed while offline: {remote}")
        ok(f"no alert about the remote site was mailed; the mail server got {self.mails()}")

        line = wait_for(lambda: (text := self.summary_line()) and OFFLINE_TEXT in text and text,
                        f"the summary line to say {OFFLINE_TEXT!r}", timeout=WAIT)
        ok(f"the summary line says {line!r}")
        self.session.screenshot(os.path.join(self.artifacts, "offline.png"))

        # The network comes back (a default route, though still one to nowhere but loopback): a
        # batch runs at once, not an hour later, and the page no longer says offline.
        seen = self.site.request_count()
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        wait_for(lambda: self.site.request_count() > seen, "a batch once the network is back", timeout=WAIT)
        wait_for(lambda: OFFLINE_TEXT not in (self.summary_line() or ""), "the summary line to stop saying offline",
                 timeout=WAIT)
        ok(f"with the network back a batch ran at once; the summary line says {self.summary_line()!r}")
        self.check_page_console()
        self.check_output()

    def failure_details(self):
        print("mail sessions:", json.dumps(self.smtp.ended_sessions(), indent=1)[:4000], file=sys.stderr)
        if self.session:
            try:
                print("summary line:", self.summary_line(), file=sys.stderr)
                self.session.screenshot(os.path.join(self.artifacts, "failure.png"))
            except Exception as error:  # noqa: BLE001 - evidence only
                print(f"(the page could not be read: {error})", file=sys.stderr)

    def stop(self):
        if self.driver:
            self.driver.stop()
        self.site.stop()
        self.proxy.stop()
        self.smtp.stop()
        super().stop()


class Lines:
    """The lines a helper prints, read as they come."""

    def __init__(self, stream):
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def has(self, line):
        with self._lock:
            return line in self.lines


class Wake(HostScenario):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.site = LoopbackSite({"/up": UP_PAGE})
        self.bus = None
        self.bus_log = None
        self.address = None
        self.logind = None
        self.said = None
        self.process = None

    def start_system_bus(self):
        self.bus_log = open(os.path.join(self.artifacts, "system-bus-output.txt"), "wb")
        self.bus = subprocess.Popen(["dbus-daemon", f"--config-file={SESSION_BUS_CONF}", "--nofork",
                                     "--print-address=1"], stdout=subprocess.PIPE, stderr=self.bus_log, text=True)
        self.address = self.bus.stdout.readline().strip()
        check(self.address, "the private system bus printed no address")
        self.logind = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_logind.py"), self.address],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.said = Lines(self.logind.stdout)
        wait_for(lambda: self.said.has("ready"), "the fake logind to own its name", timeout=WAIT)

    def tell_logind(self, word):
        self.logind.stdin.write(word + "\n")
        self.logind.stdin.flush()
        wait_for(lambda: self.said.has(f"emitted {word}"), f"the fake logind to send {word}", timeout=WAIT)

    def environment(self):
        env = super().environment()
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        return env

    def output_has(self, text):
        with open(self.output, errors="replace") as output:
            return text in output.read()

    def run(self):
        self.start_system_bus()
        self.write_config({"settings": settings(), "targets": [target("Loop01", "Up Site", self.site.url("/up"))]})
        self.process = self.launch()
        wait_for(lambda: self.said.has("subscribed"), "the program to ask for logind's PrepareForSleep",
                 timeout=WAIT)
        ok("the program subscribed to PrepareForSleep on the system bus")
        wait_for(lambda: self.check_lines("UP"), "the first batch's line", timeout=WAIT)
        check(self.site.request_count() == 1, f"the site saw {self.site.request_count()} requests after one batch")

        self.tell_logind("sleep")
        woke = time.monotonic()
        self.tell_logind("wake")
        wait_for(lambda: len(self.check_lines("UP")) >= 2 or self.process.poll() is not None,
                 "a batch after the wake", timeout=WAIT)
        check(self.process.poll() is None, f"the program ended with status {self.process.returncode}")
        waited = time.monotonic() - woke
        check(self.site.request_count() == 2, f"the site saw {self.site.request_count()} requests, not 2")
        check(waited >= WAKE_DELAY_AT_LEAST, f"the wake's batch ran {waited:.1f} s after the wake, too soon for "
                                             "the network to be back")
        ok(f"the wake brought a batch {waited:.1f} s later")

        # The system bus goes away under the program.
        self.logind.stdin.close()
        self.logind.wait(timeout=30)
        self.bus.terminate()
        self.bus.wait(timeout=30)
        wait_for(lambda: self.output_has("the system bus went away"), "the program to notice the system bus gone",
                 timeout=WAIT)
        # A second start hands over to the running program through the session bus: it answers.
        second = self.launch()
        try:
            status = second.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.end(second)
            raise Failure("a second start ran on as the monitor: the first program had ended") from None
        check(status == 0, f"a second start ended with status {status}: the running program did not answer")
        check(self.process.poll() is None, f"the program ended (status {self.process.returncode}) with the system bus")
        self.process.terminate()
        status = self.process.wait(timeout=30)
        check(status == 0, f"the program ended with status {status} after SIGTERM")
        ok("the system bus went away and the program ran on; SIGTERM ended it with status 0")
        self.check_output()

    def failure_details(self):
        if self.said:
            print("fake logind said:", self.said.lines, file=sys.stderr)
        print("requests seen:", self.site.requests_since(0), file=sys.stderr)

    def stop(self):
        self.end(self.process)
        for helper in (self.logind, self.bus):
            if helper and helper.poll() is None:
                helper.kill()
                helper.wait()
        if self.bus_log:
            self.bus_log.close()
        self.site.stop()
        super().stop()


SCENARIOS = {"offline": (Offline, OFFLINE_WRAPPER), "wake": (Wake, ())}


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    scenario, wrapper = SCENARIOS[argv[1]]
    return run_scenario(argv, __file__, argv[2] if len(argv) > 2 else None, f"tallowick-host-{argv[1]}-",
                        lambda artifacts: scenario(os.path.realpath(argv[0]), artifacts), wrapper)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
