// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When a check's result is worth an alert, and what the alert says. A plain class: the caller
// serialises calls, hands in results in the order they happened, and sends what comes out; the
// time an alert is decided at is the result's own (CheckResult::endedAt).
//
// The rules, per target (its targetKey), with the rules' defaults:
//   DOWN after anything but DOWN (or after nothing)  →  "DOWN: server name"
//   UP after an alerted DOWN, any SLOW between       →  "RECOVERY: server name"
//   the third SLOW in a row since the last UP or DOWN, once until the next UP or DOWN
//                                                    →  "SLOW (3x): server name"
// What the rules add:
//   - a DOWN alert waits for alertAfterFailures DOWN results in a row (the target is
//     "confirming" meanwhile, and may ask for a quick re-check);
//   - a RECOVERY waits for alertAfterSuccesses results in a row that are not DOWN, and goes out at
//     the first UP then. A DOWN within them continues the outage: no second DOWN alert, no
//     RECOVERY yet;
//   - while a target is silenced (muted or in maintenance) it owes no alert; a DOWN never alerted
//     is alerted, and a RECOVERY still owed is sent, at its first result after the silence;
//   - every remindEvery while a target stays DOWN after its DOWN alert: "STILL DOWN: server name".
// The memory starts empty with every run: a target DOWN at start alerts at its first DOWN after
// the first batch, whatever an earlier run saw.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "alerts/silence.h"
#include "monitor/status.h"
#include "monitor/verdict.h"

namespace tallowick {

struct Alert {
    enum class Kind { Down, Recovery, Slow, Reminder, Certificate };
    Kind kind = Kind::Down;
    std::string key;  // targetKey of the target
    std::string labelServer;
    std::string labelName;
    std::string url;
    std::string message;  // the check's message (empty for UP and SLOW); a certificate's expiry
    std::string subject;  // the mail's subject, also the desktop notice's title
    std::string body;     // the mail's body
    std::optional<std::int64_t> downForMs;  // RECOVERY: from the first DOWN to the first result after
};

// "DOWN", "RECOVERY", "SLOW", "STILL DOWN" or "CERTIFICATE".
std::string_view alertKindText(Alert::Kind kind);

// The settings' side of the rules, already checked: a value out of its range means its default.
struct AlertRules {
    int alertAfterFailures = 1;
    int alertAfterSuccesses = 1;
    std::chrono::seconds recheck{0};     // 0: confirm at the batches' pace
    std::chrono::minutes remindEvery{0};  // 0: no reminders
};

// A DOWN target whose alert waits for more failures: the count-th of `of`.
struct Confirming {
    int count = 0;
    int of = 0;
    bool operator==(const Confirming&) const = default;
};

// What the page shows of a target's alerting beside its status.
struct AlertView {
    std::optional<Confirming> confirming;
    std::optional<Silence> silence;
};

struct Decision {
    std::optional<Alert> alert;
    std::optional<std::int64_t> recheckAtMs;  // check the target again then, without the batch
    std::optional<Confirming> confirming;
    std::optional<Silence> silence;
};

class AlertPolicy {
public:
    // What `result` makes under these rules. The result is remembered either way.
    Decision decide(const CheckResult& result, const AlertRules& rules = {}, const SilenceRules& silence = {});
    // Remembers `result` without alerting: the first batch after start-up reports the targets
    // DOWN at start in one notice and one mail of its own, so a DOWN there counts as alerted.
    void observe(const CheckResult& result);
    // Forgets every target: each is new again.
    void forget();
    // The target's confirmation in progress, for the board.
    std::optional<Confirming> confirming(const std::string& key, const AlertRules& rules) const;

    // What the policy remembers of a target, for tests and the bridge.
    struct Memory {
        std::optional<Status> last;
        std::int64_t slowCount = 0;
        bool slowAlertSent = false;
        int downStreak = 0;            // DOWN results in a row
        bool outageAlerted = false;    // this run of DOWN results has had its DOWN alert
        std::int64_t outageSinceMs = 0;
        std::int64_t outageEndedMs = 0;    // the first result that was not DOWN, after the latest DOWN
        std::int64_t lastDownAlertMs = 0;  // the DOWN alert or the latest reminder
        bool recoveryOwed = false;     // a DOWN was alerted and its RECOVERY has not gone out
        int notDownStreak = 0;         // results in a row that were not DOWN, since then
    };
    const std::map<std::string, Memory>& memory() const { return lastStates_; }

private:
    std::map<std::string, Memory> lastStates_;  // by targetKey
};

// The body of an alert's mail for `result`; the address shows no password.
std::string alertMailBody(const CheckResult& result);
// The mail after the first batch: its check lines, one to a mail line.
std::string launchMailBody(std::size_t targetCount, const std::vector<std::string>& lines);
inline constexpr std::string_view kLaunchMailSubject = "Tallowick Launched";
// The body of a reminder: since when the target is DOWN (local time) and for how long.
std::string reminderMailBody(const CheckResult& result, std::int64_t sinceMs);
// How long a target was down: "59 s" under a minute, else as durationText.
std::string downtimeText(std::int64_t ms);
// "2 h 5 min": days, hours and minutes, the parts that are 0 left out ("0 min" under a minute).
std::string durationText(std::int64_t ms);

}  // namespace tallowick
