# SPDX-License-Identifier: GPL-3.0-or-later
"""A mail server on loopback that the program's mail goes to during a test.

It speaks SMTP in clear only: its EHLO reply lists 8BITMIME and nothing else (no STARTTLS, no
AUTH), as a plain relay does. Every session is recorded: the lines the client sent outside DATA,
and each message as received, so a test can tell whether any mail text reached it.
"""
import socketserver
import threading


class LoopbackSmtp:
    def __init__(self, host):
        """host: the loopback address to listen on (any of 127.0.0.0/8); the port is free."""
        self.sessions = []  # each {"lines": [...], "messages": [...], "ended": bool}
        # While set, every MAIL FROM is answered with this reply instead of 250: the server refuses
        # mail for now, as one does while its queue is full.
        self.refuse_with = None
        self._lock = threading.Lock()
        smtp = self

        class Handler(socketserver.StreamRequestHandler):
            def reply(self, text):
                self.wfile.write(text.encode() + b"\r\n")

            def handle(self):
                session = {"lines": [], "messages": [], "ended": False}
                with smtp._lock:
                    smtp.sessions.append(session)
                try:
                    self.converse(session)
                finally:
                    with smtp._lock:
                        session["ended"] = True

            def converse(self, session):
                self.reply("220 mx.test ESMTP ready")
                while raw := self.rfile.readline(1024):
                    line = raw.decode("utf-8", "replace").rstrip("\r\n")
                    with smtp._lock:
                        session["lines"].append(line)
                    verb = line.split(" ", 1)[0].upper()
                    if verb == "EHLO":
                        self.reply("250-mx.test\r\n250 8BITMIME")
                    elif verb == "HELO":
                        self.reply("250 mx.test")
                    elif verb == "MAIL" and smtp.refuse_with:
                        self.reply(smtp.refuse_with)
                    elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
                        self.reply("250 OK")
                    elif verb == "DATA":
                        self.reply("354 End data with <CR><LF>.<CR><LF>")
                        message = b""
                        while not (message == b".\r\n" or message.endswith(b"\r\n.\r\n")):
                            chunk = self.rfile.readline()
                            if not chunk:
                                return
                            message += chunk
                        with smtp._lock:
                            session["messages"].append(message.decode("utf-8", "replace"))
                        self.reply("250 Queued")
                    elif verb == "QUIT":
                        self.reply("221 Bye")
                        return
                    else:
                        self.reply("502 Command not implemented")

        self.server = socketserver.ThreadingTCPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.host = host
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def ended_sessions(self):
        """Copies of the sessions whose connection has ended, oldest first."""
        with self._lock:
            return [dict(s, lines=list(s["lines"]), messages=list(s["messages"])) for s in self.sessions
                    if s["ended"]]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
