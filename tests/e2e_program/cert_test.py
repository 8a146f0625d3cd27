#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program checks https sites against the system's own trust store, says why a
certificate is invalid, and warns once of one that expires soon, also across a restart.

    cert_test.py PROGRAM [ARTIFACTS]

Runs in a mount namespace of its own (unshare, so as root): a bundle of the system's roots and a
test authority made here is bind-mounted over /etc/ssl/certs/ca-certificates.crt, which is the
only way to add a trust anchor to the checks (they read no environment variable for it) without
weakening their verification. Four loopback https sites present certificates of that authority:
one expiring in five days, one in forty, one expired, one for another name. With warnings at 21,
7 and 1 days, the first two are UP, the others DOWN with the reason, and one mail
"CERTIFICATE: Tls01 Soon" goes out for the lowest threshold crossed (7). A second start sends none.
"""
import datetime
import http.server
import ipaddress
import json
import os
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography.x509.oid import NameOID  # noqa: E402

from harness import ProgramHome, check, ok, run_scenario  # noqa: E402
from loopback_smtp import LoopbackSmtp  # noqa: E402
from webdriver import wait_for  # noqa: E402

WAIT = 60.0
EXPECTED = "all fine"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
MOUNT_WRAPPER = ("unshare", "--mount", "--propagation", "private")
DAY = datetime.timedelta(days=1)


class Authority:
    """A certificate authority made for this run; it signs the sites' certificates."""

    def __init__(self, folder):
        self.folder = folder
        self.key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Tallowick Test Authority")])
        now = datetime.datetime.now(datetime.timezone.utc)
        self.name = name
        self.cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                     .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                     .not_valid_before(now - DAY).not_valid_after(now + 365 * DAY)
                     .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                     .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
                     .sign(self.key, hashes.SHA256()))

    def pem(self):
        return self.cert.public_bytes(serialization.Encoding.PEM)

    def issue(self, label, not_before, not_after, ip=None, dns=None):
        """Writes a leaf certificate and its key; gives (certificate file, key file)."""
        key = ec.generate_private_key(ec.SECP256R1())
        names = [x509.IPAddress(ipaddress.ip_address(ip))] if ip else [x509.DNSName(dns)]
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, label)]))
                .issuer_name(self.name).public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(not_before).not_valid_after(not_after)
                .add_extension(x509.SubjectAlternativeName(names), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .sign(self.key, hashes.SHA256()))
        cert_file = os.path.join(self.folder, f"{label}.crt")
        key_file = os.path.join(self.folder, f"{label}.key")
        with open(cert_file, "wb") as out:
            out.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key_file, "wb") as out:
            out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
        return cert_file, key_file


class TlsSite:
    """An https site on 127.0.0.1 answering every path with the expected text."""

    def __init__(self, cert_file, key_file):
        body = f"<html><body>{EXPECTED}</body></html>".encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self):
        return f"https://127.0.0.1:{self.port}/"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Scenario(ProgramHome):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.folder = tempfile.mkdtemp(prefix="tallowick-cert-", dir=self.home)
        self.authority = Authority(self.folder)
        now = datetime.datetime.now(datetime.timezone.utc)
        self.expired_on = (now - 2 * DAY).date().isoformat()
        plans = {
            "Soon": dict(not_before=now - DAY, not_after=now + 5 * DAY + datetime.timedelta(hours=1), ip="127.0.0.1"),
            "Later": dict(not_before=now - DAY, not_after=now + 40 * DAY, ip="127.0.0.1"),
            "Expired": dict(not_before=now - 30 * DAY, not_after=now - 2 * DAY, ip="127.0.0.1"),
            "Elsewhere": dict(not_before=now - DAY, not_after=now + 40 * DAY, dns="shop.example.test"),
        }
        self.sites = {label: TlsSite(*self.authority.issue(label, **plan)) for label, plan in plans.items()}
        self.smtp = LoopbackSmtp("127.0.0.1")
        self.process = None

    def trust_the_authority(self):
        """Only in this run's mount namespace: the machine's own bundle is left as it is."""
        bundle = os.path.join(self.folder, "bundle.crt")
        with open(SYSTEM_BUNDLE, "rb") as system, open(bundle, "wb") as out:
            out.write(system.read() + b"\n" + self.authority.pem())
        subprocess.run(["mount", "--bind", bundle, SYSTEM_BUNDLE], check=True)
        with open(SYSTEM_BUNDLE, "rb") as mounted:
            check(self.authority.pem() in mounted.read(), "the bundle was not mounted over the system's")
        ok("the test authority is trusted through the system bundle, in this namespace only")

    def write_config(self):
        os.makedirs(self.data, exist_ok=True)
        config = {
            "settings": {
                "intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10,
                "emailSendTo": ["ops@example.org"], "emailSMTP_Host": "127.0.0.1",
                "emailSMTP_Port": str(self.smtp.port), "emailSMTP_UseSSL": False, "emailSMTP_UseTLS": False,
                "emailSMTP_Username": "", "emailSMTP_Password": "",
                "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}],
                "sendLaunchMail": False, "certWarnDays": [21, 7, 1],
            },
            # Soon first: a batch reports in this order, so once any later line is logged, Soon's
            # result has been judged, its warning included.
            "targets": [{"labelServer": "Tls01", "labelName": label, "url": site.url(), "expectedText": EXPECTED,
                         "slowOffset": 100} for label, site in self.sites.items()],
        }
        with open(self.config_path, "w") as out:
            json.dump(config, out, indent=2)

    def line_of(self, label):
        found = [line for line in self.log_lines() if f" Tls01 {label} " in line + " "]
        return found[-1] if found else None

    def certificate_mails(self):
        return [m for s in self.smtp.ended_sessions() for m in s["messages"] if "\r\nSubject: CERTIFICATE: " in m]

    def outbox_subjects(self):
        path = os.path.join(self.home, ".local", "share", "Tallowick", "outbox.sqlite3")
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            return [row[0] for row in db.execute("SELECT subject FROM entries ORDER BY id")]

    def run(self):
        self.trust_the_authority()
        self.write_config()
        self.process = self.launch()
        wait_for(lambda: all(self.line_of(label) for label in self.sites), "a check line of every site", timeout=WAIT)
        lines = {label: self.line_of(label) for label in self.sites}
        check(" UP " in lines["Soon"] and " UP " in lines["Later"], f"the valid sites' lines: {lines}")
        check(f"the server's certificate expired on {self.expired_on}" in lines["Expired"],
              f"the expired site's line: {lines['Expired']!r}")
        check("the server's certificate does not match the host name" in lines["Elsewhere"],
              f"the other name's line: {lines['Elsewhere']!r}")
        ok(f"valid certificates are UP; invalid ones say why: {lines['Expired']!r}, {lines['Elsewhere']!r}")

        mails = wait_for(self.certificate_mails, "the certificate warning's mail", timeout=WAIT)
        check(len(mails) == 1 and "\r\nSubject: CERTIFICATE: Tls01 Soon\r\n" in mails[0], f"the warnings: {mails}")
        for text in ("Days left: 5", "Subject: CN=Soon", "Issuer: CN=Tallowick Test Authority",
                     f"URL: {self.sites['Soon'].url()}"):
            check(text in mails[0], f"the warning lacks {text!r}: {mails[0]!r}")
        self.end(self.process)
        ok("one warning, for the site expiring in five days, at its lowest threshold crossed")

        # Again: the same certificates, the warning remembered.
        os.remove(self.log_path)
        self.process = self.launch()
        wait_for(lambda: all(self.line_of(label) for label in self.sites), "the second start's check lines",
                 timeout=WAIT)
        self.end(self.process)
        subjects = self.outbox_subjects()
        check(subjects == ["CERTIFICATE: Tls01 Soon"], f"the outbox after the second start: {subjects}")
        check(len(self.certificate_mails()) == 1, f"warnings after the restart: {self.certificate_mails()}")
        ok("a second start sent no warning again")

    def failure_details(self):
        print("log:", "\n".join(self.log_lines()), file=sys.stderr)
        print("mail sessions:", json.dumps(self.smtp.ended_sessions(), indent=1)[:4000], file=sys.stderr)

    def stop(self):
        self.end(self.process)
        for site in self.sites.values():
            site.stop()
        self.smtp.stop()
        super().stop()


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    return run_scenario(argv, __file__, argv[1] if len(argv) > 1 else None, "tallowick-cert-",
                        lambda artifacts: Scenario(os.path.realpath(argv[0]), artifacts), MOUNT_WRAPPER)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
