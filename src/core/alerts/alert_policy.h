#pragma once

// When a check's result is worth an alert, and what the alert says. A plain class: the caller
// serialises calls, hands in results in the order they happened, and sends what comes out; the
// time an alert is decided at is the result's own (CheckResult::endedAt).
//
// The rules, per target (its targetKey):
//   DOWN after anything but DOWN (or after nothing)  →  "DOWN: server name"
//   UP directly after DOWN                           →  "RECOVERY: server name"
//   the third SLOW in a row since the last UP or DOWN, once until the next UP or DOWN
//                                                    →  "SLOW (3x): server name"
// The memory starts empty with every run: a target DOWN at start alerts at its first DOWN after
// the first batch, whatever an earlier run saw.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "monitor/status.h"
#include "monitor/verdict.h"

namespace tallowick {

struct Alert {
    enum class Kind { Down, Recovery, Slow };
    Kind kind = Kind::Down;
    std::string key;  // targetKey of the target
    std::string labelServer;
    std::string labelName;
    std::string url;
    std::string message;  // the check's message (empty for UP and SLOW)
    std::string subject;  // the mail's subject, also the desktop notice's title
    std::string body;     // the mail's body
};

// "DOWN", "RECOVERY" or "SLOW".
std::string_view alertKindText(Alert::Kind kind);

class AlertPolicy {
public:
    // The alert owed after `result`, if any. The result is remembered either way.
    std::optional<Alert> decide(const CheckResult& result);
    // Remembers `result` without alerting: the first batch after start-up reports the targets
    // DOWN at start in one notice and one mail of its own.
    void observe(const CheckResult& result);
    // Forgets every target: each is new again.
    void forget();

    // What the policy remembers of a target, for tests and the bridge.
    struct Memory {
        std::optional<Status> last;
        std::int64_t slowCount = 0;
        bool slowAlertSent = false;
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

}  // namespace tallowick
