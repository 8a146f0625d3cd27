# SPDX-License-Identifier: GPL-3.0-or-later
"""A small WebDriver client for WebKitWebDriver driving the real program.

WebKitWebDriver starts the program itself (the binary named in the session's capabilities) with
WEBKIT_INSPECTOR_SERVER set, so the program inherits the driver's environment. On GTK 4 the driver
can run scripts, find elements and take screenshots, but not send native clicks or keys: clicks go
through element.click() in a script.
"""
import base64
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

# Proxies in the environment must never see the driver's loopback traffic.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class WebDriverError(Exception):
    pass


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, what, timeout=60.0, interval=0.1):
    """Polls condition() until it returns a true value, which is returned; fails after timeout s."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except WebDriverError as error:
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


class Driver:
    """One WebKitWebDriver process on a loopback port, in a process group of its own."""

    def __init__(self, env, log_path):
        self.port = free_loopback_port()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._ready, "WebKitWebDriver to answer /status", timeout=30)

    def _ready(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver ended with status {self.process.returncode}")
        try:
            return self.request("GET", "/status").get("ready", False)
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=90):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json; charset=utf-8")
        try:
            with _opener.open(req, timeout=timeout) as answer:
                payload = json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            try:
                payload = json.loads(error.read() or b"{}")
            except ValueError:
                payload = {}
            value = payload.get("value", {})
            if isinstance(value, dict):
                raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None
            raise WebDriverError(f"{method} {path}: HTTP {error.code}") from None
        return payload.get("value", payload)

    def start_session(self, binary, args):
        capabilities = {
            "capabilities": {
                "alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}},
            }
        }
        value = self.request("POST", "/session", capabilities, timeout=120)
        return Session(self, value["sessionId"])

    def stop(self):
        """Ends the driver and everything left in its process group."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=15)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.path = f"/session/{session_id}"

    def _call(self, method, path, body=None):
        return self.driver.request(method, self.path + path, body)

    def execute(self, script, *args):
        """Runs script (a function body) in the page and returns its value."""
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs script; it must call arguments[arguments.length - 1] with its result."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        """The element reference of the first element matching css."""
        return self._call("POST", "/element", {"using": "css selector", "value": css})

    def click(self, css):
        """Clicks through the DOM: GTK 4 gives the driver no native clicks."""
        element = self.find(css)
        self.execute("arguments[0].click();", element)

    def screenshot(self, path):
        png = base64.b64decode(self._call("GET", "/screenshot"))
        with open(path, "wb") as out:
            out.write(png)

    def delete(self):
        self._call("DELETE", "")
