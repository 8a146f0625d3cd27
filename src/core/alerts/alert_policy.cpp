#include "alerts/alert_policy.h"

#include <cstdio>

#include "base/redact.h"

namespace tallowick {

std::string_view alertKindText(Alert::Kind kind) {
    switch (kind) {
        case Alert::Kind::Down: return "DOWN";
        case Alert::Kind::Recovery: return "RECOVERY";
        case Alert::Kind::Slow: return "SLOW";
    }
    return "";
}

void AlertPolicy::observe(const CheckResult& result) { lastStates_[result.key].last = result.status; }

void AlertPolicy::forget() { lastStates_.clear(); }

std::optional<Alert> AlertPolicy::decide(const CheckResult& result) {
    Memory& memory = lastStates_[result.key];
    const bool wasDown = memory.last == Status::Down;
    memory.last = result.status;

    std::optional<Alert::Kind> kind;
    std::string subject;
    switch (result.status) {
        case Status::Slow:
            if (++memory.slowCount >= 3 && !memory.slowAlertSent) {
                memory.slowAlertSent = true;
                kind = Alert::Kind::Slow;
                subject = "SLOW (3x): ";
            }
            break;
        case Status::Up:
            if (wasDown) {
                kind = Alert::Kind::Recovery;
                subject = "RECOVERY: ";
            }
            memory.slowCount = 0;
            memory.slowAlertSent = false;
            break;
        case Status::Down:
            if (!wasDown) {
                kind = Alert::Kind::Down;
                subject = "DOWN: ";
                memory.slowCount = 0;
                memory.slowAlertSent = false;
            }
            break;
    }
    if (!kind) return std::nullopt;
    return Alert{*kind,
                 result.key,
                 result.labelServer,
                 result.labelName,
                 result.url,
                 result.message,
                 subject + result.labelServer + " " + result.labelName,
                 alertMailBody(result)};
}

std::string alertMailBody(const CheckResult& result) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", result.seconds);
    return "Status: " + std::string(statusText(result.status)) + "\nTime: " + seconds +
           "s\nServer: " + result.labelServer + "\nName: " + result.labelName +
           "\nURL: " + redactUrlCredentials(result.url) + "\nMessage: " + result.message;
}

std::string launchMailBody(std::size_t targetCount, const std::vector<std::string>& lines) {
    // One check line per line of the mail: a single line holding every result would pass the
    // 998-octet limit of a mail line with a few dozen targets.
    std::string list;
    for (const std::string& line : lines) list += line + "\n";
    if (lines.empty()) list = "[]";
    return "Monitoring started for " + std::to_string(targetCount) + " targets.\n\nFirst Batch Results:\n" + list;
}

}  // namespace tallowick
