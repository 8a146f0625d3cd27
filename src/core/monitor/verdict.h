// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A check's verdict: what one exchange with a target means (UP, SLOW or DOWN, and why), as the
// one record every part that hears of a check is handed: the activity log and the page (through
// its line), the present state, the alert policy, the history and the desktop notices.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "monitor/http_probe.h"
#include "monitor/status.h"

namespace tallowick {

// The key of a target: a digest of its server label, name label and address together, so two
// targets on one address with other labels never share an alert state, a row or a history. It
// names the target to the page, the desktop (notification ids) and the history file, none of
// which may see a password in the address: 32 hex digits of SHA-256 over the three as a JSON
// array, so no label can run into the next.
std::string targetKey(std::string_view labelServer, std::string_view labelName, std::string_view url);

// A check's elapsed time in seconds: the whole seconds plus the remaining nanoseconds, so a long
// duration loses no precision on the way to a double.
double elapsedSeconds(std::chrono::nanoseconds elapsed);

struct CheckResult {
    std::string key;  // targetKey of the target
    std::string labelServer;
    std::string labelName;
    std::string url;
    Status status = Status::Up;
    // The exchange's elapsed time, converted once: it decides SLOW and is what the line, the
    // page, the mails and the history show.
    double seconds = 0;
    std::uint64_t bodyBytes = 0;
    std::string message;  // why it is DOWN; empty for UP and SLOW
    bool responded = false;  // an HTTP response arrived (a DOWN without one is a transport failure)
    std::chrono::system_clock::time_point endedAt{};  // when the exchange ended, body included
    std::string line;  // the check line, as the activity log and the page show it
    bool recheck = false;  // a re-check between batches, made to confirm a failure
    std::optional<CertificateReading> certificate;  // what the address's own certificate said
};

// The final statuses an acceptStatus text accepts: comma-separated codes 100-599 or ranges "a-b",
// blanks allowed around items ("200-299, 301, 404"). Fails with the reason a text does not parse.
struct StatusRange {
    int first = 0, last = 0;
    bool operator==(const StatusRange&) const = default;
};
Result<std::vector<StatusRange>> parseAcceptStatus(std::string_view text);

// Judges one ended exchange. `slowThreshold`: the settings' SLOW threshold in seconds, which the
// target's slowOffset moves. The first failing rule gives the message, in this order: no answer;
// a status outside acceptStatus (or, without one and with no text to look for, an error status a
// working server would not send this client); the text that must not appear found; the expected
// text missing; then SLOW or UP by the time.
CheckResult judge(const Target& target, const ProbeResult& probe, double slowThreshold);

}  // namespace tallowick
