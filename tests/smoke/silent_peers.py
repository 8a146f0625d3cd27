#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Loopback peers that go silent, for the stop test.

    silent_peers.py STATE_FOLDER

An HTTP server that answers its first request with "ok", its second with "gone" and then accepts
connections without ever answering; an SMTP server that closes its first connection at once (the
launch mail fails fast, so batches go on) and then accepts connections and never greets. Prints
"HTTP_PORT SMTP_PORT" on one line once both listen; writes the number of connections each has
accepted to STATE_FOLDER/http and STATE_FOLDER/smtp. Runs until killed.
"""
import os
import socket
import sys
import threading

state = sys.argv[1]
held = []


def serve(listener, name, answers):
    count = 0
    while True:
        connection, _ = listener.accept()
        count += 1
        if count <= len(answers):
            answer = answers[count - 1]
            if answer:
                connection.recv(65536)
                connection.sendall(answer)
            connection.close()
        else:
            held.append(connection)  # never answered
        with open(os.path.join(state, name + ".tmp"), "w") as out:
            out.write(str(count))
        os.replace(os.path.join(state, name + ".tmp"), os.path.join(state, name))


listeners = []
for _ in range(2):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listeners.append(listener)
def page(text):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(text), text)


threading.Thread(target=serve, args=(listeners[0], "http", [page(b"ok"), page(b"gone")]), daemon=True).start()
threading.Thread(target=serve, args=(listeners[1], "smtp", [None]), daemon=True).start()
print(listeners[0].getsockname()[1], listeners[1].getsockname()[1], flush=True)
threading.Event().wait()
