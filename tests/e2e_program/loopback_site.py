# SPDX-License-Identifier: GPL-3.0-or-later
"""The loopback web site the program watches during the test.

Every path answers 200 with a body chosen by the test; every request is recorded (path and
User-Agent) so the test can see what the program fetched. One path can be held: while the hold
is armed, a request for it waits until the test releases it, so a batch stays in progress for as
long as the test needs to look at the page. The hold gives way by itself after HOLD_LIMIT
seconds, inside the program's 10-second check limit, so a forgotten release never turns the
held target DOWN.
"""
import http.server
import threading

HOLD_LIMIT = 8.0


class Request:
    def __init__(self, path, user_agent, headers):
        self.path = path
        self.user_agent = user_agent
        self.headers = headers

    def __repr__(self):
        return f"GET {self.path} (User-Agent: {self.user_agent!r})"


class LoopbackSite:
    def __init__(self, bodies):
        """bodies: path → body text of every path the site serves."""
        self.bodies = dict(bodies)
        self.requests = []
        self.held_path = None
        self._release = threading.Event()
        self._lock = threading.Lock()

        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                site._serve(self)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def _serve(self, handler):
        with self._lock:
            self.requests.append(Request(handler.path, handler.headers.get("User-Agent"), dict(handler.headers)))
            held = handler.path == self.held_path
        if held:
            self._release.wait(HOLD_LIMIT)
        body = self.bodies.get(handler.path, "no such page").encode()
        handler.send_response(200 if handler.path in self.bodies else 404)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def set_body(self, path, body):
        with self._lock:
            self.bodies[path] = body

    def hold(self, path):
        """From now on a request for path waits until release() (or HOLD_LIMIT)."""
        with self._lock:
            self._release.clear()
            self.held_path = path

    def release(self):
        with self._lock:
            self.held_path = None
            self._release.set()

    def request_count(self):
        with self._lock:
            return len(self.requests)

    def requests_since(self, index):
        with self._lock:
            return list(self.requests[index:])

    def stop(self):
        self.release()
        self.server.shutdown()
        self.server.server_close()
