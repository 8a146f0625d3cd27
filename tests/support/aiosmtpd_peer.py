# SPDX-License-Identifier: GPL-3.0-or-later
"""A real SMTP server for the delivery tests, built on Debian's python3-aiosmtpd.

Listens on 127.0.0.1 (a free port, printed as "PORT <n>" on stdout), offers STARTTLS (or speaks
TLS from the first byte with --implicit-tls), accepts AUTH PLAIN for one user and password only
over TLS, and writes each delivered message as a JSON file into --out. With --no-login it is a
relay that offers neither TLS nor AUTH and takes mail from anyone, as a local relay does.

Each record holds the envelope, the raw bytes, and what Python's email package makes of them
under policy.strict: the parse failure or every defect found, the header fields as parsed, the
addresses, the decoded subject and body, and the longest line. It ends when its standard input is
closed, so it never outlives the test that started it.
"""

import argparse
import asyncio
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def inspect(content):
    """What a strict reader makes of the message's bytes."""
    lines = content.split(b"\r\n")
    record = {
        "max_line_octets": max(len(line) for line in lines),
        "lone_line_ends": sum(line.count(b"\r") + line.count(b"\n") for line in lines),
        "strict_error": None,
        "defects": [],
    }
    try:
        message = email.message_from_bytes(content, policy=email.policy.strict)
    except Exception as error:  # policy.strict raises on the first defect of the message itself
        record["strict_error"] = "%s: %s" % (type(error).__name__, error)
        return record
    defects = ["message: %r" % defect for defect in message.defects]
    fields = []
    for name, raw in message.raw_items():
        # Field values are parsed when fetched: their defects are kept, not raised, and a value
        # bad enough can make the parser itself fail.
        try:
            value = message.policy.header_fetch_parse(name, raw)
        except Exception as error:
            defects.append("%s: %s: %s" % (name, type(error).__name__, error))
            continue
        defects += ["%s: %r" % (name, defect) for defect in getattr(value, "defects", ())]
        fields.append([name, str(value)])
    record["fields"] = fields
    if defects:
        record["defects"] = defects
        return record
    for name in ("From", "To"):
        header = message[name]
        record[name.lower()] = [a.addr_spec for a in header.addresses] if header is not None else None
        record[name.lower() + "_names"] = [a.display_name for a in header.addresses] if header is not None else None
    date = message["Date"]
    record["date_has_offset"] = bool(date is not None and date.datetime is not None
                                     and date.datetime.utcoffset() is not None)
    record["subject"] = str(message["Subject"]) if message["Subject"] is not None else None
    record["content_type"] = message.get_content_type()
    record["charset"] = message.get_content_charset()
    try:
        record["body"] = message.get_content()
    except Exception as error:
        defects.append("body: %s: %s" % (type(error).__name__, error))
    record["defects"] = defects
    return record


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "content_hex": envelope.content.hex(),
            "login": session.auth_data.decode() if isinstance(session.auth_data, bytes) else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
        }
        record.update(inspect(envelope.content))
        path = os.path.join(self.folder, "message-%d.json" % self.count)
        with open(path + ".part", "w") as out:
            json.dump(record, out)
        os.rename(path + ".part", path)
        return "250 2.0.0 Message accepted"


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "PLAIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        if ok:
            return AuthResult(success=True, auth_data=auth_data.login)
        return AuthResult(success=False, handled=False)  # unhandled: aiosmtpd answers 535
    return check


async def serve(args):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    loop = asyncio.get_running_loop()
    recorder = Recorder(args.out)

    def factory():
        if args.no_login:
            return SMTP(recorder, hostname="mx.test", loop=loop, enable_SMTPUTF8=True)
        return SMTP(recorder, hostname="mx.test", loop=loop, enable_SMTPUTF8=True,
                    tls_context=None if args.implicit_tls else context,
                    require_starttls=not args.implicit_tls,
                    # aiosmtpd only knows about TLS it started itself; with implicit TLS every
                    # connection is encrypted already.
                    auth_require_tls=not args.implicit_tls,
                    authenticator=authenticator(args.user, args.password), auth_required=True)

    server = await loop.create_server(factory, "127.0.0.1", 0,
                                      ssl=context if args.implicit_tls else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    closed = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(), lambda: closed.set() if not os.read(sys.stdin.fileno(), 4096) else None)
    await closed.wait()
    server.close()
    await server.wait_closed()


def main():
    # aiosmtpd warns about its own deprecations and about AUTH without STARTTLS (implicit TLS);
    # neither matters here, and the test output stays readable without them.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    warnings.filterwarnings("ignore")
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--no-login", action="store_true")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
