// SPDX-License-Identifier: GPL-3.0-or-later
// The alert policy on its own: which sequences of results make which alerts, and the alerts'
// words. No App, no threads, no clock: each result carries the time it ended.

#include "alerts/alert_policy.h"

#include <gtest/gtest.h>

#include "check_results.h"
#include "base/unix_time.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::resultOf;
using Subjects = std::vector<std::string>;

const std::string kUrl = "https://shop.example.org/";
const auto kStart = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20'000));

constexpr Status Up = Status::Up, Slow = Status::Slow, Down = Status::Down;

struct Step {
    Status status;
    std::chrono::seconds at;  // after kStart
};

struct SequenceCase {
    std::vector<Step> steps;
    Subjects alerts;
    std::int64_t slowCount;
    bool slowAlertSent;
};

// A result every minute, in the order given.
std::vector<Step> everyMinute(std::initializer_list<Status> statuses) {
    std::vector<Step> steps;
    std::chrono::seconds at{0};
    for (Status status : statuses) {
        steps.push_back({status, at});
        at += 60s;
    }
    return steps;
}

TEST(AlertPolicy, StatusSequencesMakeTheseAlerts) {
    const std::string down = "DOWN: Srv001 Shop", up = "RECOVERY: Srv001 Shop", slow = "SLOW (3x): Srv001 Shop";
    const std::vector<SequenceCase> cases = {
        {everyMinute({Down}), {down}, 0, false},
        {everyMinute({Up}), {}, 0, false},
        {everyMinute({Slow}), {}, 1, false},
        {everyMinute({Up, Slow, Slow, Slow}), {slow}, 3, true},
        {everyMinute({Up, Slow, Slow, Slow, Slow}), {slow}, 4, true},
        {everyMinute({Slow, Slow, Slow, Slow, Up, Slow, Slow, Slow}), {slow, slow}, 3, true},
        // A SLOW between an alerted DOWN and the UP keeps the RECOVERY pending, never cancels it.
        {everyMinute({Down, Slow, Up}), {down, up}, 0, false},
        {everyMinute({Down, Slow, Slow, Slow, Up}), {down, slow, up}, 0, false},
        {everyMinute({Slow, Slow, Down, Slow, Slow}), {down}, 2, false},
        {everyMinute({Down, Down, Down}), {down}, 0, false},
        {everyMinute({Down, Up, Up, Down, Up}), {down, up, down, up}, 0, false},
        // SLOW counts whatever came before, DOWN included; DOWN after SLOW is a new DOWN.
        {everyMinute({Down, Slow, Slow, Slow, Down}), {down, slow, down}, 0, false},
        {everyMinute({Slow, Slow, Slow, Down, Down, Slow}), {slow, down}, 1, false},
        // Time plays no part in these rules: results seconds or days apart decide alike.
        {{{Down, 0s}, {Up, 1s}, {Down, 2s}}, {down, up, down}, 0, false},
        {{{Slow, 0s}, {Slow, 86'400s}, {Slow, 30 * 86'400s}}, {slow}, 3, true},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& step : c.steps) trace += std::string(statusText(step.status)) + "@" + std::to_string(step.at.count()) + " ";
        SCOPED_TRACE(trace);
        AlertPolicy policy;
        Subjects alerts;
        for (const auto& step : c.steps)
            if (auto alert = policy.decide(resultOf("Srv001", "Shop", kUrl, step.status, 1s, "", kStart + step.at)).alert)
                alerts.push_back(alert->subject);

        EXPECT_EQ(alerts, c.alerts);
        const auto& memory = policy.memory().at(targetKey("Srv001", "Shop", kUrl));
        EXPECT_EQ(memory.last, c.steps.back().status);
        EXPECT_EQ(memory.slowCount, c.slowCount);
        EXPECT_EQ(memory.slowAlertSent, c.slowAlertSent);
    }
}

TEST(AlertPolicy, AlertsNameTheTargetAndTheFailure) {
    AlertPolicy policy;
    auto down = policy.decide(resultOf("Srv001", "Shop", kUrl, Down, 1'234'567'890ns, "connection refused")).alert;
    auto up = policy.decide(resultOf("Srv001", "Shop", kUrl, Up, 1'234'567'890ns)).alert;
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->kind, Alert::Kind::Down);
    EXPECT_EQ(down->subject, "DOWN: Srv001 Shop");
    EXPECT_EQ(down->message, "connection refused");
    EXPECT_EQ(down->body,
              "Status: DOWN\nTime: 1.235s\nServer: Srv001\nName: Shop\nURL: https://shop.example.org/\n"
              "Message: connection refused");
    EXPECT_EQ(up->kind, Alert::Kind::Recovery);
    EXPECT_EQ(up->subject, "RECOVERY: Srv001 Shop");
    EXPECT_EQ(up->body, "Status: UP\nTime: 1.235s\nServer: Srv001\nName: Shop\nURL: https://shop.example.org/\nMessage: ");
}

TEST(AlertPolicy, AMailNeverCarriesThePasswordOfAnAddress) {
    AlertPolicy policy;
    auto alert = policy.decide(resultOf("S", "N", "https://ops:hunter2@shop.example.org:8443/status", Down, 1s, "x")).alert;
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->body.find("hunter2"), std::string::npos) << alert->body;
    EXPECT_NE(alert->body.find("\nURL: https://ops:***@shop.example.org:8443/status\n"), std::string::npos) << alert->body;
}

TEST(AlertPolicy, TimeLineRoundsToMilliseconds) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {1'234'567'890ns, "Time: 1.235s"},
        {0ns, "Time: 0.000s"},
        {999'500'000ns, "Time: 1.000s"},  // rounds up into the next second
        {10s + 4'000'000ns, "Time: 10.004s"},
    };
    for (const auto& [elapsed, line] : cases) {
        AlertPolicy policy;
        auto alert = policy.decide(resultOf("S", "N", kUrl, Down, elapsed)).alert;
        ASSERT_TRUE(alert);
        EXPECT_NE(alert->body.find("\n" + line + "\n"), std::string::npos) << alert->body;
    }
}

TEST(AlertPolicy, StateBelongsToTheTargetNotToItsAddress) {
    // Two targets on one address that look for different texts: one is UP, the other DOWN, batch
    // after batch. Keyed by address alone they would alert DOWN and RECOVERY at every batch.
    AlertPolicy policy;
    Subjects alerts;
    auto check = [&](const std::string& name, Status status) {
        if (auto alert = policy.decide(resultOf("Srv001", name, kUrl, status)).alert) alerts.push_back(alert->subject);
    };
    for (int batch = 0; batch < 4; ++batch) {
        check("Home", Up);
        check("Login", Down);
    }
    EXPECT_EQ(alerts, Subjects{"DOWN: Srv001 Login"});
    EXPECT_EQ(policy.memory().size(), 2u);

    // Targets equal in all three parts are one target as far as alerts go.
    alerts.clear();
    check("Home", Down);
    check("Home", Down);
    EXPECT_EQ(alerts, Subjects{"DOWN: Srv001 Home"});
}

TEST(AlertPolicy, ObservedAndForgottenResults) {
    // The first batch is observed, not alerted: a target DOWN at start alerts only at its recovery.
    AlertPolicy policy;
    policy.observe(resultOf("S", "N", kUrl, Down));
    EXPECT_FALSE(policy.decide(resultOf("S", "N", kUrl, Down)).alert);
    auto recovery = policy.decide(resultOf("S", "N", kUrl, Up)).alert;
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->kind, Alert::Kind::Recovery);

    // Forgotten, every target is new again: no RECOVERY for a DOWN from before.
    policy.decide(resultOf("S", "N", kUrl, Down));
    policy.forget();
    EXPECT_TRUE(policy.memory().empty());
    EXPECT_FALSE(policy.decide(resultOf("S", "N", kUrl, Up)).alert);
}

TEST(AlertPolicy, LaunchMailListsOneCheckLineToAMailLine) {
    EXPECT_EQ(launchMailBody(2, {"10:00:00 UP a", "10:00:01 DOWN b"}),
              "Monitoring started for 2 targets.\n\nFirst Batch Results:\n10:00:00 UP a\n10:00:01 DOWN b\n");
    EXPECT_EQ(launchMailBody(0, {}), "Monitoring started for 0 targets.\n\nFirst Batch Results:\n[]");
}


// The rules beyond the defaults, over results at given minutes. Each case is a run of one target;
// an expected entry is "minute kind" for every alert, so a wrong time shows as plainly as a
// wrong kind.
struct Timed {
    Status status;
    int minute;
};
struct RulesCase {
    const char* name;
    AlertRules rules;
    std::vector<Timed> steps;
    Subjects alerts;
    SilenceRules silence = {};
    bool launchBatch = false;  // the first step is the launch batch's, observed
};

std::chrono::system_clock::time_point minuteAt(int minute) { return kStart + std::chrono::minutes(minute); }
std::int64_t msAt(int minute) { return unixMillis(minuteAt(minute)); }

Subjects run(const RulesCase& c, std::vector<Decision>* decisions = nullptr) {
    AlertPolicy policy;
    Subjects alerts;
    for (std::size_t n = 0; n < c.steps.size(); ++n) {
        const Timed& step = c.steps[n];
        const CheckResult result = resultOf("S", "N", kUrl, step.status, 1s, "refused", minuteAt(step.minute));
        if (n == 0 && c.launchBatch) {
            policy.observe(result);
            continue;
        }
        Decision decision = policy.decide(result, c.rules, c.silence);
        if (decision.alert)
            alerts.push_back(std::to_string(step.minute) + " " + std::string(alertKindText(decision.alert->kind)));
        if (decisions) decisions->push_back(std::move(decision));
    }
    return alerts;
}

TEST(AlertPolicy, ConfirmationRecoveriesAndReminders) {
    const AlertRules three{.alertAfterFailures = 3};
    const AlertRules twoUp{.alertAfterSuccesses = 2};
    const AlertRules remind{.remindEvery = 30min};
    const std::vector<RulesCase> cases = {
        {"three failures alert at the third", three, {{Down, 0}, {Down, 1}, {Down, 2}, {Down, 3}}, {"2 DOWN"}},
        {"a failure short of three owes nothing, not even a recovery", three,
         {{Down, 0}, {Down, 1}, {Up, 2}, {Down, 3}, {Slow, 4}, {Up, 5}}, {}},
        {"confirmed, it recovers at the first UP", three, {{Down, 0}, {Down, 1}, {Down, 2}, {Up, 3}}, {"2 DOWN", "3 RECOVERY"}},
        {"two successes: the second UP recovers", twoUp, {{Down, 0}, {Up, 1}, {Up, 2}}, {"0 DOWN", "2 RECOVERY"}},
        {"two successes: a SLOW counts, the UP after it recovers", twoUp, {{Down, 0}, {Slow, 1}, {Up, 2}},
         {"0 DOWN", "2 RECOVERY"}},
        {"two successes: a failure within them continues the outage", twoUp,
         {{Down, 0}, {Up, 1}, {Down, 2}, {Up, 3}, {Up, 4}}, {"0 DOWN", "4 RECOVERY"}},
        {"two successes: a failure after them is a new outage", twoUp,
         {{Down, 0}, {Slow, 1}, {Slow, 2}, {Down, 3}, {Up, 4}, {Up, 5}}, {"0 DOWN", "3 DOWN", "5 RECOVERY"}},
        {"defaults: DOWN after SLOW is a new DOWN, one RECOVERY ends both", {},
         {{Down, 0}, {Slow, 1}, {Down, 2}, {Up, 3}}, {"0 DOWN", "2 DOWN", "3 RECOVERY"}},
        {"launch DOWN counts as alerted", three, {{Down, 0}, {Down, 1}, {Down, 2}, {Down, 3}, {Up, 4}}, {"4 RECOVERY"},
         {}, true},
        {"launch UP: a later DOWN is confirmed as any", three, {{Up, 0}, {Down, 1}, {Down, 2}, {Down, 3}}, {"3 DOWN"}, {},
         true},
        {"reminders every 30 min from the DOWN alert", remind,
         {{Down, 0}, {Down, 10}, {Down, 29}, {Down, 30}, {Down, 45}, {Down, 61}, {Down, 90}, {Up, 95}},
         {"0 DOWN", "30 STILL DOWN", "61 STILL DOWN", "95 RECOVERY"}},
        {"reminders count from the launch report", remind, {{Down, 0}, {Down, 20}, {Down, 31}}, {"31 STILL DOWN"}, {},
         true},
        {"no reminder for an outage not yet confirmed", {.alertAfterFailures = 3, .remindEvery = 1min},
         {{Down, 0}, {Down, 5}, {Down, 10}, {Down, 12}}, {"10 DOWN", "12 STILL DOWN"}},
    };
    for (const RulesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), c.alerts);
    }
}

TEST(AlertPolicy, ConfirmationAsksForRechecksUntilTheAlertIsOwed) {
    const RulesCase c{"", {.alertAfterFailures = 3, .recheck = 20s}, {{Down, 0}, {Down, 1}, {Down, 2}, {Down, 3}, {Up, 4}, {Down, 5}}, {}};
    std::vector<Decision> decisions;
    EXPECT_EQ(run(c, &decisions), (Subjects{"2 DOWN", "4 RECOVERY"}));
    ASSERT_EQ(decisions.size(), 6u);
    EXPECT_EQ(decisions[0].recheckAtMs, msAt(0) + 20'000);
    EXPECT_EQ(decisions[0].confirming, (Confirming{1, 3}));
    EXPECT_EQ(decisions[1].recheckAtMs, msAt(1) + 20'000);
    EXPECT_EQ(decisions[1].confirming, (Confirming{2, 3}));
    for (int n : {2, 3, 4}) {
        EXPECT_FALSE(decisions[n].recheckAtMs) << n;
        EXPECT_FALSE(decisions[n].confirming) << n;
    }
    EXPECT_EQ(decisions[5].recheckAtMs, msAt(5) + 20'000);  // a new outage confirms anew

    // Without a re-check interval, or with nothing to confirm, the batches set the pace.
    for (const AlertRules& rules : {AlertRules{.alertAfterFailures = 3}, AlertRules{.recheck = 20s}}) {
        std::vector<Decision> paced;
        run({"", rules, {{Down, 0}, {Down, 1}}, {}}, &paced);
        EXPECT_FALSE(paced[0].recheckAtMs || paced[1].recheckAtMs);
    }
}

TEST(AlertPolicy, SilencedTargetsOweNothingUntilTheSilenceEnds) {
    const AlertRules none{};
    const SilenceRules mutedTo10{.targetMutedUntilMs = msAt(10)};
    const SilenceRules allMutedTo10{.mutedUntilMs = msAt(10)};
    const std::vector<RulesCase> cases = {
        {"a DOWN while muted is alerted at the first result after the mute", none,
         {{Up, 0}, {Down, 5}, {Down, 9}, {Down, 10}, {Up, 11}}, {"10 DOWN", "11 RECOVERY"}, mutedTo10},
        {"the mute of every target silences this one too", none, {{Up, 0}, {Down, 5}, {Down, 10}}, {"10 DOWN"},
         allMutedTo10},
        {"an outage over within the mute owes nothing", none, {{Up, 0}, {Down, 5}, {Up, 8}, {Up, 12}}, {}, mutedTo10},
        // The launch batch told of the DOWN at 0 before the mute was set.
        {"a RECOVERY owed when the mute began goes out after it", none, {{Down, 0}, {Up, 5}, {Up, 12}}, {"12 RECOVERY"},
         mutedTo10, true},
        {"no reminder while muted; one due is sent after", {.remindEvery = 5min},
         {{Down, 0}, {Down, 5}, {Down, 9}, {Down, 10}}, {"10 STILL DOWN"}, mutedTo10, true},
        {"no third-SLOW alert while muted; still slow after, it is told", none,
         {{Slow, 0}, {Slow, 1}, {Slow, 2}, {Slow, 12}}, {"12 SLOW"}, mutedTo10},
        {"confirmation counts through the mute", {.alertAfterFailures = 3}, {{Down, 8}, {Down, 9}, {Down, 10}},
         {"10 DOWN"}, mutedTo10},
    };
    for (const RulesCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), c.alerts);
    }

    // A muted target in confirmation asks for no re-check: nothing could come of it.
    std::vector<Decision> decisions;
    run({"", {.alertAfterFailures = 3, .recheck = 20s}, {{Down, 5}}, {}, mutedTo10}, &decisions);
    EXPECT_FALSE(decisions[0].recheckAtMs);
    EXPECT_EQ(decisions[0].silence, (Silence{Silence::Kind::Muted, msAt(10)}));
}

TEST(AlertPolicy, ARecoveryKnowsHowLongTheTargetWasDown) {
    // From the first DOWN to the first result that was not DOWN, whatever the successes waited for.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        AlertRules rules;
        std::int64_t downForMs;
    };
    const std::vector<Case> cases = {
        {"straight back", {{Down, 0s}, {Up, 59s}}, {}, 59'000},
        {"through SLOW", {{Down, 0s}, {Down, 60s}, {Slow, 120s}, {Up, 180s}}, {}, 120'000},
        {"two successes asked for", {{Down, 0s}, {Up, 60s}, {Up, 120s}}, {.alertAfterSuccesses = 2}, 60'000},
        {"a failure between the successes continues it",
         {{Down, 0s}, {Up, 60s}, {Down, 120s}, {Up, 180s}, {Up, 240s}}, {.alertAfterSuccesses = 2}, 180'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AlertPolicy policy;
        std::optional<Alert> recovery;
        for (const Step& step : c.steps) {
            const CheckResult result = resultOf("Srv", "Shop", kUrl, step.status, 1s, "", kStart + step.at);
            if (auto decided = policy.decide(result, c.rules).alert; decided && decided->kind == Alert::Kind::Recovery)
                recovery = decided;
        }
        ASSERT_TRUE(recovery);
        EXPECT_EQ(recovery->downForMs, c.downForMs);
    }
}

TEST(AlertPolicy, ARemindersWordsSayHowLongTheTargetIsDown) {
    AlertPolicy policy;
    const AlertRules rules{.remindEvery = 60min};
    policy.decide(resultOf("Srv001", "Shop", "https://ops:hunter2@shop.example.org/", Down, 1s, "refused", minuteAt(0)),
                  rules);
    const auto reminder =
        policy.decide(resultOf("Srv001", "Shop", "https://ops:hunter2@shop.example.org/", Down, 1s, "timeout",
                               minuteAt(125)),
                      rules)
            .alert;
    ASSERT_TRUE(reminder);
    EXPECT_EQ(reminder->kind, Alert::Kind::Reminder);
    EXPECT_EQ(reminder->subject, "STILL DOWN: Srv001 Shop");
    const std::time_t since = std::chrono::system_clock::to_time_t(minuteAt(0));
    std::tm local{};
    localtime_r(&since, &local);
    char sinceText[32];
    std::strftime(sinceText, sizeof sinceText, "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(reminder->body, "Status: DOWN\nSince: " + std::string(sinceText) +
                                  "\nFor: 2 h 5 min\nServer: Srv001\nName: Shop\nURL: https://ops:***@shop.example.org/\n"
                                  "Message: timeout");

    const std::pair<std::int64_t, const char*> durations[] = {
        {0, "0 min"}, {59'999, "0 min"}, {60'000, "1 min"}, {3'600'000, "1 h"},
        {7'500'000, "2 h 5 min"}, {86'400'000 + 60'000, "1 d 1 min"}, {3 * 86'400'000LL + 7'200'000, "3 d 2 h"},
    };
    for (const auto& [ms, text] : durations) EXPECT_EQ(durationText(ms), text) << ms;
}
}  // namespace
}  // namespace tallowick
