// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/alert_policy.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/redact.h"
#include "base/unix_time.h"

namespace tallowick {

// Decides from a target's successive check results which alert, if any, is due, and words it.
// decide and observe both update the per-key Memory in lastStates_: observe only records, marking
// a DOWN as already alerted, while decide moves the streaks on, picks at most one alert kind and
// builds its subject and body with the text helpers further down. confirming reads the same memory
// without changing it. Each decision rests on the state the previous result left, so the order of
// calls matters.
std::string_view alertKindText(Alert::Kind kind) {
    switch (kind) {
        case Alert::Kind::Down: return "DOWN";
        case Alert::Kind::Recovery: return "RECOVERY";
        case Alert::Kind::Slow: return "SLOW";
        case Alert::Kind::Reminder: return "STILL DOWN";
        case Alert::Kind::Certificate: return "CERTIFICATE";
    }
    return "";
}

// A result other than DOWN leaves only its status behind; no streak moves.
void AlertPolicy::observe(const CheckResult& result) {
    Memory& memory = lastStates_[result.key];
    memory.last = result.status;
    if (result.status != Status::Down) return;
    // The launch mail and notice told of it: its RECOVERY is owed, and its reminders count from
    // then.
    const std::int64_t at = unixMillis(result.endedAt);
    // Setting these as if decide had alerted makes the next DOWN a candidate for a reminder, not a
    // second DOWN alert, and lets a later UP send the RECOVERY.
    memory.downStreak = 1;
    memory.outageAlerted = true;
    memory.outageSinceMs = at;
    memory.lastDownAlertMs = at;
    memory.recoveryOwed = true;
    memory.notDownStreak = 0;
}

void AlertPolicy::forget() { lastStates_.clear(); }

// Looks the key up with find, so asking about an unknown target adds no entry to the memory.
std::optional<Confirming> AlertPolicy::confirming(const std::string& key, const AlertRules& rules) const {
    auto found = lastStates_.find(key);
    if (found == lastStates_.end()) return std::nullopt;
    const Memory& memory = found->second;
    // The streak is held against the rules passed now: a streak of 2 under a limit lowered from 5
    // to 2 is no longer confirming.
    if (memory.last != Status::Down || memory.outageAlerted || memory.downStreak >= rules.alertAfterFailures)
        return std::nullopt;
    return Confirming{memory.downStreak, rules.alertAfterFailures};
}

Decision AlertPolicy::decide(const CheckResult& result, const AlertRules& rules, const SilenceRules& silenceRules) {
    Memory& memory = lastStates_[result.key];
    const std::int64_t at = unixMillis(result.endedAt);
    // Read before the next line overwrites it; a target seen for the first time has no last status
    // and counts as not down.
    const bool wasDown = memory.last == Status::Down;
    memory.last = result.status;

    Decision decision;
    decision.silence = silenceAt(silenceRules, at);
    // Silence holds back only the alert and the re-check; the streaks and times below still move
    // on.
    const bool silenced = decision.silence.has_value();
    std::optional<Alert::Kind> kind;
    switch (result.status) {
        case Status::Slow:
            // Set only on the first result after a DOWN, so waiting for more successes does not
            // lengthen the outage: DOWN at 0 s, UP at 60 s and 120 s with alertAfterSuccesses 2
            // gives a downtime of 60 s.
            if (wasDown) memory.outageEndedMs = at;
            ++memory.notDownStreak;
            // Silenced, the third SLOW is not told; one still slow after the silence is.
            if (++memory.slowCount >= 3 && !memory.slowAlertSent && !silenced) {
                // Set only when the alert goes out, so a third SLOW under silence leaves it clear
                // and the fourth can still alert.
                memory.slowAlertSent = true;
                kind = Alert::Kind::Slow;
            }
            break;
        case Status::Up:
            if (wasDown) memory.outageEndedMs = at;
            ++memory.notDownStreak;
            // SLOW results count towards the streak but never send: with alertAfterSuccesses 2,
            // SLOW then UP recovers at the UP. The debt is cleared only on sending, so a silenced
            // UP leaves it owed.
            if (memory.recoveryOwed && memory.notDownStreak >= rules.alertAfterSuccesses && !silenced) {
                memory.recoveryOwed = false;
                kind = Alert::Kind::Recovery;
            }
            memory.slowCount = 0;
            memory.slowAlertSent = false;
            break;
        case Status::Down:
            if (!wasDown) {
                memory.slowCount = 0;
                memory.slowAlertSent = false;
                memory.downStreak = 0;
                // Within the successes a recovery waits for, a failure continues the outage that
                // was alerted; after them it is a new one.
                const bool continues = memory.recoveryOwed && memory.notDownStreak < rules.alertAfterSuccesses;
                // With alertAfterSuccesses 3, an alerted DOWN, one UP and another DOWN keep the
                // first start time and the alerted mark, since 1 < 3. A DOWN that was never
                // alerted owes no recovery, so the next one after an UP starts afresh.
                if (!continues) {
                    memory.outageAlerted = false;
                    memory.outageSinceMs = at;
                }
            }
            // Must follow the test above, which needs the length of the streak this DOWN breaks.
            memory.notDownStreak = 0;
            ++memory.downStreak;
            if (!memory.outageAlerted) {
                if (memory.downStreak < rules.alertAfterFailures) {
                    // With alertAfterFailures 3, the first two DOWN results report 1 of 3 and 2 of
                    // 3, and the third goes to the alert branch.
                    decision.confirming = Confirming{memory.downStreak, rules.alertAfterFailures};
                    if (rules.recheck.count() > 0 && !silenced)
                        decision.recheckAtMs = at + std::chrono::milliseconds(rules.recheck).count();
                } else if (!silenced) {
                    // While silenced, none of this is set, so the first DOWN after the silence
                    // comes back here and alerts.
                    memory.outageAlerted = true;
                    memory.recoveryOwed = true;
                    memory.lastDownAlertMs = at;
                    kind = Alert::Kind::Down;
                }
            } else if (rules.remindEvery.count() > 0 && !silenced &&
                       at - memory.lastDownAlertMs >= std::chrono::milliseconds(rules.remindEvery).count()) {
                // The next interval counts from the reminder sent, not from a fixed grid: with 30
                // minutes, an alert at 12:00 and a reminder at 12:31 put the next one at 13:01 or
                // later.
                memory.lastDownAlertMs = at;
                kind = Alert::Kind::Reminder;
            }
            break;
    }
    // Even without an alert the decision carries the silence, the confirmation and the re-check
    // time.
    if (!kind) return decision;

    // Indexed by the value of Kind, so the order must match the enum's first four members.
    // Certificate has no entry, and the switch above never chooses it.
    static constexpr std::string_view kSubjects[] = {"DOWN: ", "RECOVERY: ", "SLOW (3x): ", "STILL DOWN: "};
    decision.alert = Alert{*kind,
                           result.key,
                           result.labelServer,
                           result.labelName,
                           result.url,
                           result.message,
                           std::string(kSubjects[static_cast<int>(*kind)]) + result.labelServer + " " + result.labelName,
                           *kind == Alert::Kind::Reminder ? reminderMailBody(result, memory.outageSinceMs)
                                                          : alertMailBody(result)};
    if (*kind == Alert::Kind::Recovery) decision.alert->downForMs = memory.outageEndedMs - memory.outageSinceMs;
    return decision;
}

std::string alertMailBody(const CheckResult& result) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", result.seconds);
    return "Status: " + std::string(statusText(result.status)) + "\nTime: " + seconds +
           "s\nServer: " + result.labelServer + "\nName: " + result.labelName +
           "\nURL: " + redactUrlCredentials(result.url) + "\nMessage: " + result.message;
}

// Switches units at a full minute: 59,999 ms gives "59 s" and 60,000 ms gives "1 min". A negative
// span gives "0 s".
std::string downtimeText(std::int64_t ms) {
    if (ms < 60'000) return std::to_string(std::max<std::int64_t>(ms, 0) / 1000) + " s";
    return durationText(ms);
}

// Whole minutes are split and the remainder dropped: 93,900,000 ms is 1565 minutes, so 1 day, 26 %
// 24 = 2 hours and 5 minutes, "1 d 2 h 5 min".
std::string durationText(std::int64_t ms) {
    const std::int64_t minutes = std::max<std::int64_t>(ms, 0) / 60'000;
    const std::int64_t days = minutes / (24 * 60), hours = minutes / 60 % 24, rest = minutes % 60;
    std::string text;
    auto part = [&text](std::int64_t count, const char* unit) {
        if (!text.empty()) text += ' ';
        text += std::to_string(count) + " " + unit;
    };
    if (days) part(days, "d");
    if (hours) part(hours, "h");
    // The empty check makes a span under a minute read "0 min" instead of nothing, while 120
    // minutes stays "2 h".
    if (rest || text.empty()) part(rest, "min");
    return text;
}

std::string reminderMailBody(const CheckResult& result, std::int64_t sinceMs) {
    const std::time_t since = static_cast<std::time_t>(sinceMs / 1000);
    std::tm local{};
    localtime_r(&since, &local);
    char sinceText[32];
    std::strftime(sinceText, sizeof sinceText, "%Y-%m-%d %H:%M", &local);
    return "Status: DOWN\nSince: " + std::string(sinceText) +
           "\nFor: " + durationText(unixMillis(result.endedAt) - sinceMs) + "\nServer: " + result.labelServer +
           "\nName: " + result.labelName + "\nURL: " + redactUrlCredentials(result.url) +
           "\nMessage: " + result.message;
}

// The count in the heading is the caller's and need not equal the number of lines.
std::string launchMailBody(std::size_t targetCount, const std::vector<std::string>& lines) {
    // One check line per line of the mail: a single line holding every result would pass the
    // 998-octet limit of a mail line with a few dozen targets.
    std::string list;
    for (const std::string& line : lines) list += line + "\n";
    if (lines.empty()) list = "[]";
    return "Monitoring started for " + std::to_string(targetCount) + " targets.\n\nFirst Batch Results:\n" + list;
}

}  // namespace tallowick
