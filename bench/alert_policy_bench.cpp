// SPDX-License-Identifier: GPL-3.0-or-later
// What confirming a failure buys and costs, on the alert policy alone with simulated time: the
// alerts a target that fails once in ten checks at random makes over 200 checks, and how much
// later a true outage is alerted. Prints a markdown table.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "alerts/alert_policy.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr auto kInterval = 60s;
constexpr int kChecks = 200;
constexpr int kRuns = 2000;

CheckResult resultAt(Clock::time_point at, Status status) {
    CheckResult result;
    result.labelServer = "Srv";
    result.labelName = "Flaky";
    result.url = "https://flaky.example/";
    result.key = targetKey(result.labelServer, result.labelName, result.url);
    result.status = status;
    result.endedAt = at;
    return result;
}

// One run of batches every interval; a re-check asked for is made at its time, before the next
// batch. `failsAt(t)` says whether a check at t fails. Returns the alerts made and when the first
// DOWN alert came.
struct Run {
    int alerts = 0;
    std::optional<Clock::time_point> firstDown;
};

template <class Fails>
Run simulate(const AlertRules& rules, Fails&& failsAt) {
    AlertPolicy policy;
    Run run;
    const Clock::time_point start{std::chrono::hours(24 * 20'000)};
    auto check = [&](Clock::time_point at) {
        const Decision decision = policy.decide(resultAt(at, failsAt(at) ? Status::Down : Status::Up), rules);
        if (decision.alert) {
            ++run.alerts;
            if (decision.alert->kind == Alert::Kind::Down && !run.firstDown) run.firstDown = at;
        }
        return decision.recheckAtMs;
    };
    policy.observe(resultAt(start, Status::Up));  // the launch batch
    for (int n = 1; n <= kChecks; ++n) {
        const Clock::time_point batch = start + n * kInterval;
        std::optional<std::int64_t> recheck = check(batch);
        while (recheck) {
            const Clock::time_point at{std::chrono::milliseconds(*recheck)};
            if (at >= batch + kInterval) break;  // the next batch confirms instead
            recheck = check(at);
        }
    }
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace
}  // namespace tallowick

int main() {
    using namespace tallowick;
    struct Setup {
        const char* name;
        AlertRules rules;
    };
    const Setup setups[] = {
        {"defaults (alert at the first failure)", {}},
        {"alertAfterFailures 3, recheckSeconds 20", {.alertAfterFailures = 3, .recheck = 20s}},
        {"alertAfterFailures 3, no re-check", {.alertAfterFailures = 3}},
    };
    std::printf("| Rules | Alerts, flaky target (1 in 10 checks fails), 200 checks: mean per run | Runs with any alert "
                "| Delay of a true DOWN alert after the outage's first failed check: median |\n|---|---|---|---|\n");
    for (const Setup& setup : setups) {
        std::mt19937_64 random(20261217);
        std::bernoulli_distribution fails(0.1);
        std::vector<double> alerts;
        int alerted = 0;
        for (int n = 0; n < kRuns; ++n) {
            const Run run = simulate(setup.rules, [&](auto) { return fails(random); });
            alerts.push_back(run.alerts);
            alerted += run.alerts > 0;
        }
        // A true outage: down from a random moment within the run for an hour.
        std::vector<double> delays;
        std::uniform_int_distribution<int> startMinute(10, kChecks - 80);
        for (int n = 0; n < kRuns; ++n) {
            const auto outageStart = std::chrono::system_clock::time_point{std::chrono::hours(24 * 20'000)} +
                                     std::chrono::minutes(startMinute(random)) + std::chrono::seconds(random() % 60);
            const auto outageEnd = outageStart + std::chrono::hours(1);
            std::optional<std::chrono::system_clock::time_point> firstFailed;
            const Run run = simulate(setup.rules, [&](auto at) {
                const bool down = at >= outageStart && at < outageEnd;
                if (down && !firstFailed) firstFailed = at;
                return down;
            });
            if (run.firstDown && firstFailed)
                delays.push_back(std::chrono::duration<double>(*run.firstDown - *firstFailed).count());
        }
        double mean = 0;
        for (double value : alerts) mean += value;
        mean /= static_cast<double>(alerts.size());
        std::printf("| %s | %.1f | %d of %d | %.0f s |\n", setup.name, mean, alerted, kRuns, median(delays));
    }
    return 0;
}
