# SPDX-License-Identifier: GPL-3.0-or-later
"""What every end-to-end test of the real program shares: the verdicts, the program's fresh HOME
and isolated environment, the supervisor that runs a test under Xvfb and its private session bus
and leaves no process behind, and the run of one scenario with its evidence kept on failure.

A scenario is a ProgramHome with run(): it raises Failure (or TimeoutError and the like) when the
program does not do what it should.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import uuid

from webdriver import WebDriverError

HERE = os.path.dirname(os.path.abspath(__file__))
HEADLESS = os.path.join(HERE, "..", "smoke", "headless.sh")
RUN_MARK = "TALLOWICK_E2E_RUN"
HOME_VARIABLE = "TALLOWICK_E2E_HOME"
# A proxy where nothing listens: nothing can leave the machine, and the test's loopback sites are
# reached only because the program lets loopback bypass the proxy.
DEAD_PROXY = "http://127.0.0.1:9"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def ok(message):
    print(f"ok: {message}", flush=True)


class ProgramHome:
    """The program's fresh HOME and the files it keeps there; its output goes to ARTIFACTS."""

    def __init__(self, program, artifacts):
        self.program = program
        self.artifacts = artifacts
        # The supervisor makes the HOME and removes it, even when this process is killed.
        self.home = os.environ.get(HOME_VARIABLE) or tempfile.mkdtemp(prefix="tallowick-e2e-")
        self.data = os.path.join(self.home, ".config", "Tallowick")
        self.config_path = os.path.join(self.data, "config.json")
        self.log_path = os.path.join(self.home, "Library", "Logs", "Tallowick", "activity.log")
        self.output = os.path.join(artifacts, "program-output.txt")
        self.out = None
        # GLib's plain network monitor, which always sees a network: a test machine may have no
        # default route, and the program would then take itself for offline. A scenario about
        # the network sets this to None and gets the one GLib picks.
        self.network_monitor = "base"

    def environment(self):
        """This HOME and no XDG folders of the caller's, the proxy variables at DEAD_PROXY, the
        page's console written to the program's output, and the network monitor chosen."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and "proxy" not in k.lower()}
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            env[name] = DEAD_PROXY
        env.update(HOME=self.home, TALLOWICK_CONSOLE="1", no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")
        env.pop("GIO_USE_NETWORK_MONITOR", None)
        if self.network_monitor:
            env["GIO_USE_NETWORK_MONITOR"] = self.network_monitor
        return env

    def launch(self, *args):
        """The program started directly, without WebKitWebDriver, its output added to the output file."""
        if not self.out:
            self.out = open(self.output, "ab")
        return subprocess.Popen([self.program, *args], env=self.environment(), stdout=self.out,
                                stderr=subprocess.STDOUT)

    @staticmethod
    def end(process):
        """Ends a launched program if it still runs: the polite way first, so that it ends its web
        processes itself."""
        if process and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def log_lines(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as log:
            return log.read().splitlines()

    def check_page_console(self):
        with open(self.output, errors="replace") as output:
            errors = [line for line in output if re.search(r"CONSOLE [A-Z ]*ERROR", line)]
        check(not errors, "the page reported errors on its console:\n" + "".join(errors))

    def failure_details(self):
        """What a scenario prints about itself on failure, before the files and the output."""

    def keep_evidence(self):
        print("--- failure evidence ---", file=sys.stderr)
        self.failure_details()
        for path in (self.config_path, self.log_path):
            if os.path.exists(path):
                shutil.copy(path, self.artifacts)
        try:
            with open(self.output, errors="replace") as output:
                print("--- program output (last 40 lines) ---", file=sys.stderr)
                print("".join(output.readlines()[-40:]), file=sys.stderr)
        except OSError:
            pass

    def stop(self):
        if self.out:
            self.out.close()
        shutil.rmtree(self.home, ignore_errors=True)


def main_windows():
    """Ids of the visible windows titled as the program's main window."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tallowick($| — )"],
                           capture_output=True, text=True)
    return found.stdout.split()


def marked_processes(mark):
    """Ids of the processes that inherited this run's mark (everything the run started)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if f"{RUN_MARK}={mark}".encode() in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def supervise(argv, script, wrapper=()):
    """Runs the test script under the headless wrapper, itself run by the command wrapper (if
    any); afterwards nothing the run started may be left."""
    mark = uuid.uuid4().hex
    home = tempfile.mkdtemp(prefix="tallowick-e2e-")
    env = dict(os.environ, **{RUN_MARK: mark, HOME_VARIABLE: home})
    child = subprocess.Popen([*wrapper, "bash", HEADLESS, sys.executable, os.path.abspath(script), *argv], env=env,
                             start_new_session=True)

    # The wrapper's shells do not pass a signal on; the whole group gets it, so the test itself
    # cleans up and the wrappers end their X server and bus.
    def forward(signum, _frame):
        try:
            os.killpg(child.pid, signum)
        except ProcessLookupError:
            pass
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    status = child.wait()
    if status < 0:
        print(f"FAIL: the run was ended by signal {-status}", file=sys.stderr)
        status = 128 - status

    deadline = time.monotonic() + 15
    while marked_processes(mark) and time.monotonic() < deadline:
        time.sleep(0.2)
    left = marked_processes(mark)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    shutil.rmtree(home, ignore_errors=True)
    if left:
        print(f"FAIL: processes left behind by the run: {left}", file=sys.stderr)
        return status or 1
    return status


def run_named_scenario(argv, script, scenarios, artifacts_prefix, usage):
    """main() of a test file with several scenarios: argv is PROGRAM SCENARIO [ARTIFACTS], and
    scenarios maps each name to its class, made with the program's path and the artifacts folder.
    Prints usage and returns 2 for any other argv."""
    if len(argv) not in (2, 3) or argv[1] not in scenarios:
        print(usage, file=sys.stderr)
        return 2
    return run_scenario(argv, script, argv[2] if len(argv) > 2 else None, artifacts_prefix,
                        lambda artifacts: scenarios[argv[1]](os.path.realpath(argv[0]), artifacts))


def run_scenario(argv, script, artifacts, artifacts_prefix, make_scenario, wrapper=()):
    """The test's whole run. Outside the headless wrapper: starts script with argv under supervise()
    (and the command wrapper, if any). Inside: runs make_scenario(artifacts folder) (a new
    temporary folder named artifacts_prefix... when artifacts is None), keeps its evidence on
    failure and stops it however it ends. Returns the exit status."""
    if not os.environ.get("TALLOWICK_HEADLESS"):
        return supervise(argv, script, wrapper)

    artifacts = os.path.realpath(artifacts) if artifacts else tempfile.mkdtemp(prefix=artifacts_prefix)
    os.makedirs(artifacts, exist_ok=True)

    # A termination request ends the run through the same clean-up as a failure.
    def terminate(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, terminate)

    scenario = make_scenario(artifacts)
    try:
        scenario.run()
    except (Failure, TimeoutError, WebDriverError, RuntimeError) as error:
        print(f"FAIL: {error}", file=sys.stderr)
        scenario.keep_evidence()
        print(f"artifacts: {artifacts}", file=sys.stderr)
        return 1
    except BaseException:
        traceback.print_exc()
        scenario.keep_evidence()
        return 1
    finally:
        scenario.stop()
    print(f"PASS; artifacts in {artifacts}")
    return 0
