#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program's mail to a server that offers no STARTTLS, under the page's "TLS" and "None".

    mail_test.py PROGRAM [ARTIFACTS]

The mail server (loopback_smtp.py) listens on 127.0.0.2: loopback, so nothing leaves the machine,
yet not one of the hosts ("localhost", "127.0.0.1", "::1") the TLS rule lets mail go to in clear,
so to that rule it is another machine. The program watches one loopback site and, after its first batch, mails the launch mail
without a login. It is started twice on the same HOME:

  - with "TLS" (emailSMTP_UseTLS true), no mail goes out in clear: the activity log says
    "Email error: the server does not offer STARTTLS", and the server saw EHLO and QUIT, no
    MAIL FROM and no message;
  - with "None" (both flags false), the launch mail is delivered in clear and no mail error is
    logged.

The program's output and, on failure, the HOME's files go to ARTIFACTS (default: a new temporary
folder).
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from harness import Failure, ProgramHome, check, ok, run_scenario  # noqa: E402
from loopback_site import LoopbackSite  # noqa: E402
from loopback_smtp import LoopbackSmtp  # noqa: E402
from webdriver import wait_for  # noqa: E402

WAIT = 60.0
EXPECTED = "all fine"
MAIL_HOST = "127.0.0.2"
NO_STARTTLS = "Email error: the server does not offer STARTTLS"


class Scenario(ProgramHome):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.site = LoopbackSite({"/up": f"<html><body>{EXPECTED}</body></html>"})
        self.smtp = LoopbackSmtp(MAIL_HOST)
        self.process = None

    def write_config(self, use_tls):
        os.makedirs(self.data, exist_ok=True)
        config = {
            "settings": {
                "intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10,
                "emailSendTo": ["ops@example.org"], "emailSMTP_Host": MAIL_HOST, "emailSMTP_Port": str(self.smtp.port),
                "emailSMTP_UseSSL": False, "emailSMTP_UseTLS": use_tls, "emailSMTP_Username": "",
                "emailSMTP_Password": "", "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}],
            },
            "targets": [{"labelServer": "Loop01", "labelName": "Up Site", "url": self.site.url("/up"),
                         "expectedText": EXPECTED, "slowOffset": 100}],
        }
        with open(self.config_path, "w") as out:
            json.dump(config, out, indent=2)

    def terminate(self):
        self.process.terminate()
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 30 s of SIGTERM") from None
        check(status == 0, f"the program ended with status {status} after SIGTERM")

    def mail_errors(self):
        return [line for line in self.log_lines() if "Email error:" in line]

    def run(self):
        self.write_config(use_tls=True)
        self.process = self.launch()
        wait_for(lambda: self.mail_errors() or any(s["messages"] for s in self.smtp.ended_sessions()),
                 "the launch mail to fail or arrive", timeout=WAIT)
        error = self.mail_errors()
        check(len(error) == 1 and error[0].endswith(" " + NO_STARTTLS), f"the activity log's mail errors: {error}")
        sessions = wait_for(self.smtp.ended_sessions, "the refused session to end", timeout=WAIT)
        check([s["lines"] for s in sessions] == [["EHLO localhost", "QUIT"]] and not sessions[0]["messages"],
              f"under TLS the mail server saw {sessions}")
        self.terminate()
        ok(f"TLS to {MAIL_HOST} without STARTTLS: nothing sent in clear; logged {error[0]!r}")

        self.write_config(use_tls=False)
        self.process = self.launch()
        delivered = wait_for(lambda: len(self.smtp.ended_sessions()) > 1 and self.smtp.ended_sessions()[1],
                             "the launch mail under None", timeout=WAIT)
        check(delivered["lines"][0] == "EHLO localhost" and delivered["lines"][-1] == "QUIT",
              f"under None the mail server saw {delivered['lines']}")
        check(len(delivered["messages"]) == 1 and "\r\nSubject: Tallowick Launched\r\n" in delivered["messages"][0],
              f"under None the mail server received {delivered['messages']}")
        check(self.mail_errors() == error, f"a mail error under None: {self.mail_errors()}")
        self.terminate()
        ok(f"None to {MAIL_HOST}: the launch mail was delivered in clear, no mail error logged")

    def failure_details(self):
        print("mail sessions:", json.dumps(self.smtp.ended_sessions(), indent=1), file=sys.stderr)

    def stop(self):
        self.end(self.process)
        self.site.stop()
        self.smtp.stop()
        super().stop()


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    return run_scenario(argv, __file__, argv[1] if len(argv) > 1 else None, "tallowick-mail-",
                        lambda artifacts: Scenario(os.path.realpath(argv[0]), artifacts))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
