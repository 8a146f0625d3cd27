#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A mail the server refused is still delivered after the program is restarted.

    outbox_test.py PROGRAM [ARTIFACTS]

The mail server (loopback_smtp.py) on 127.0.0.2 refuses every mail at first (451 to MAIL FROM).
The program starts, checks one loopback site and mails its launch mail, which is refused: the
activity log says "Email error: ..." once. The program is ended while the mail waits in its outbox.
The server then accepts mail, and the program is started again with the launch mail turned off:
the waiting mail is delivered at its first retry (30 s after the failure), exactly once, and no
further mail error is logged.
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

from harness import Failure, ProgramHome, check, ok, run_scenario  # noqa: E402
from loopback_site import LoopbackSite  # noqa: E402
from loopback_smtp import LoopbackSmtp  # noqa: E402
from webdriver import wait_for  # noqa: E402

WAIT = 60.0
RETRY_WAIT = 120.0  # the first retry is 30 s after the failure; a loaded machine gets slack
EXPECTED = "all fine"
MAIL_HOST = "127.0.0.2"


class Scenario(ProgramHome):
    def __init__(self, program, artifacts):
        super().__init__(program, artifacts)
        self.site = LoopbackSite({"/up": f"<html><body>{EXPECTED}</body></html>"})
        self.smtp = LoopbackSmtp(MAIL_HOST)
        self.smtp.refuse_with = "451 4.3.0 Queue full, try again later"
        self.process = None

    def write_config(self, launch_mail):
        os.makedirs(self.data, exist_ok=True)
        config = {
            "settings": {
                "intervalSeconds": 3600, "logFileKeepDays": 10, "logViewerChecksMax": 10,
                "emailSendTo": ["ops@example.org"], "emailSMTP_Host": MAIL_HOST, "emailSMTP_Port": str(self.smtp.port),
                "emailSMTP_UseSSL": False, "emailSMTP_UseTLS": False, "emailSMTP_Username": "",
                "emailSMTP_Password": "", "timing": [{"label": "Slow", "seconds": 2, "color": "#701a75"}],
                "sendLaunchMail": launch_mail,
            },
            "targets": [{"labelServer": "Loop01", "labelName": "Up Site", "url": self.site.url("/up"),
                         "expectedText": EXPECTED, "slowOffset": 100}],
        }
        with open(self.config_path, "w") as out:
            json.dump(config, out, indent=2)

    def mail_errors(self):
        return [line for line in self.log_lines() if "Email error:" in line]

    def delivered(self):
        return [m for s in self.smtp.ended_sessions() for m in s["messages"]]

    def run(self):
        self.write_config(launch_mail=True)
        self.process = self.launch()
        errors = wait_for(self.mail_errors, "the refused launch mail's error line", timeout=WAIT)
        check(len(errors) == 1 and "451 4.3.0 Queue full" in errors[0], f"the mail errors: {errors}")
        outbox = os.path.join(self.home, ".local", "share", "Tallowick", "outbox.sqlite3")
        check(os.path.exists(outbox), f"no outbox at {outbox}")
        check(os.stat(outbox).st_mode & 0o777 == 0o600, f"the outbox's mode is {oct(os.stat(outbox).st_mode & 0o777)}")
        failed_at = time.monotonic()
        self.end(self.process)
        ok(f"the refused launch mail was logged once and kept in {outbox}")

        self.smtp.refuse_with = None
        self.write_config(launch_mail=False)
        self.process = self.launch()
        messages = wait_for(self.delivered, "the waiting mail to be delivered after the restart", timeout=RETRY_WAIT)
        waited = time.monotonic() - failed_at
        check(len(messages) == 1 and "\r\nSubject: Tallowick Launched\r\n" in messages[0],
              f"the server received {messages}")
        check(waited >= 29, f"delivered {waited:.0f} s after the failure, before its retry was due")
        check(self.mail_errors() == errors, f"mail errors after the restart: {self.mail_errors()}")
        self.end(self.process)
        check(len(self.delivered()) == 1, f"delivered more than once: {self.delivered()}")
        ok(f"after a restart the waiting mail was delivered once, {waited:.0f} s after it was refused")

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
    return run_scenario(argv, __file__, argv[1] if len(argv) > 1 else None, "tallowick-outbox-",
                        lambda artifacts: Scenario(os.path.realpath(argv[0]), artifacts))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
