// The alert policy on its own: which sequences of results make which alerts, and the alerts'
// words. No App, no threads, no clock: each result carries the time it ended.

#include "alerts/alert_policy.h"

#include <gtest/gtest.h>

#include "check_results.h"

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
        // RECOVERY only for UP directly after DOWN.
        {everyMinute({Down, Slow, Up}), {down}, 0, false},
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
            if (auto alert = policy.decide(resultOf("Srv001", "Shop", kUrl, step.status, 1s, "", kStart + step.at)))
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
    auto down = policy.decide(resultOf("Srv001", "Shop", kUrl, Down, 1'234'567'890ns, "connection refused"));
    auto up = policy.decide(resultOf("Srv001", "Shop", kUrl, Up, 1'234'567'890ns));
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
    auto alert = policy.decide(resultOf("S", "N", "https://ops:hunter2@shop.example.org:8443/status", Down, 1s, "x"));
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
        auto alert = policy.decide(resultOf("S", "N", kUrl, Down, elapsed));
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
        if (auto alert = policy.decide(resultOf("Srv001", name, kUrl, status))) alerts.push_back(alert->subject);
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
    EXPECT_FALSE(policy.decide(resultOf("S", "N", kUrl, Down)));
    auto recovery = policy.decide(resultOf("S", "N", kUrl, Up));
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->kind, Alert::Kind::Recovery);

    // Forgotten, every target is new again: no RECOVERY for a DOWN from before.
    policy.decide(resultOf("S", "N", kUrl, Down));
    policy.forget();
    EXPECT_TRUE(policy.memory().empty());
    EXPECT_FALSE(policy.decide(resultOf("S", "N", kUrl, Up)));
}

TEST(AlertPolicy, LaunchMailListsOneCheckLineToAMailLine) {
    EXPECT_EQ(launchMailBody(2, {"10:00:00 UP a", "10:00:01 DOWN b"}),
              "Monitoring started for 2 targets.\n\nFirst Batch Results:\n10:00:00 UP a\n10:00:01 DOWN b\n");
    EXPECT_EQ(launchMailBody(0, {}), "Monitoring started for 0 targets.\n\nFirst Batch Results:\n[]");
}

}  // namespace
}  // namespace tallowick
