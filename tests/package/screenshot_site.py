#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A few made-up sites behind one loopback proxy, for the window's screenshot.

Prints the proxy's port on its first line, then serves until its standard input closes. Requests
come in proxy form (GET http://shop.example.test/ HTTP/1.1), so the window shows ordinary
addresses while nothing leaves the machine.
"""
import http.server
import sys
import threading
import time
import urllib.parse

# host → (status, delay in seconds, body)
SITES = {
    "shop.example.test": (200, 0.0, "<h1>Welcome to the shop</h1>"),
    "blog.example.test": (200, 0.05, "<h1>Latest posts</h1>"),
    "api.example.test": (200, 0.6, '{"status": "ok"}'),
    "docs.example.test": (200, 0.0, "<h1>Documentation</h1>"),
    "status.example.test": (503, 0.0, "<h1>Down for maintenance</h1>"),
    "mail.example.test": (200, 0.25, "<title>Webmail - Sign in</title>"),
    "cdn.example.test": (200, 0.0, "/* styles */ body{}"),
    "intranet.example.test": (200, 0.1, "<h1>Intranet home</h1>"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        host = urllib.parse.urlsplit(self.path).hostname or self.headers.get("Host", "")
        status, delay, body = SITES.get(host, (404, 0.0, "no such site"))
        time.sleep(delay)
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
