// SPDX-License-Identifier: GPL-3.0-or-later
// The present state on its own: what the summary counts, and how a target's status and its
// "since" carry over from an earlier run through the history's copy.

#include "monitor/present_state.h"

#include <gtest/gtest.h>

#include "check_results.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::resultOf;

// A fixed instant, 20,000 days after the epoch, so every expected "since" is an exact offset from
// it and never depends on the real clock.
const auto kT0 = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20'000));

std::int64_t ms(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Server label, name and URL must be built just as in target() below: a result belongs to a
// configured target only when their keys agree.
CheckResult at(const std::string& name, Status status, std::chrono::system_clock::time_point when) {
    return resultOf("S", name, "https://" + name + ".example/", status, 1s, "", when);
}

Target target(const std::string& name, bool paused = false) {
    Target t{.labelServer = "S", .labelName = name, .url = "https://" + name + ".example/"};
    t.paused.on = paused;
    return t;
}

TEST(PresentState, TheSummaryCountsConfiguredTargetsCheckedThisRunOnce) {
    PresentState present;
    // "a" is listed twice yet must count once. Nothing has been checked yet, so only the paused
    // target shows in the summary.
    present.configure({target("a"), target("b"), target("a"), target("p", true)});
    EXPECT_EQ(present.summary(), (StatusSummary{.paused = 1}));
    EXPECT_EQ(windowTitle(present.summary()), "Tallowick");

    present.record(at("a", Status::Up, kT0));
    present.record(at("b", Status::Slow, kT0));
    present.record(at("p", Status::Down, kT0));      // paused: not counted
    present.record(at("gone", Status::Down, kT0));   // not configured: not counted
    EXPECT_EQ(present.summary(), (StatusSummary{.slow = 1, .up = 1, .paused = 1}));
    // The title names problems only: the one UP and the one paused target leave no trace in it.
    EXPECT_EQ(windowTitle(present.summary()), "Tallowick \u2014 1 SLOW");

    // The new status replaces the old one, so "a" moves from up to down and up falls back to 0.
    present.record(at("a", Status::Down, kT0 + 1min));
    present.record(at("a", Status::Down, kT0 + 2min));  // the same run: counted once
    EXPECT_EQ(present.summary(), (StatusSummary{.down = 1, .slow = 1, .paused = 1}));
    // "b" is still SLOW, but a DOWN target takes the title over.
    EXPECT_EQ(windowTitle(present.summary()), "Tallowick \u2014 1 DOWN");

    // A new configuration recounts what this run has seen of the targets it names.
    present.configure({target("b"), target("gone")});
    // "gone" was recorded while not configured, and that result was kept, so it counts as down
    // once it is named. "a" was DOWN too but drops out with its target.
    EXPECT_EQ(present.summary(), (StatusSummary{.down = 1, .slow = 1}));
}

TEST(PresentState, SinceRunsFromTheFirstResultOfAStatusAcrossRuns) {
    const Present persisted{Status::Down, ms(kT0 - 1h), ms(kT0 - 1min), 2.5, "refused"};
    const std::vector<std::string> keys = {at("a", Status::Up, kT0).key};
    // A recall may land before or after this run's first result, and both orders must give the
    // same row.
    enum class Order { RecalledOnly, RecalledThenChecked, CheckedThenRecalled };
    struct Case {
        const char* name;
        Order order;  // whether this run's result came before the board recalled the history's copy
        Status now;
        std::optional<Status> status;
        std::int64_t since;
    };
    // An unchanged status keeps the persisted start, an hour before kT0; a changed one starts at
    // this run's result, kT0. With no result yet, the recalled row stands as it is.
    const std::vector<Case> cases = {
        {"recalled only", Order::RecalledOnly, Status::Up, Status::Down, ms(kT0 - 1h)},
        {"recalled, then still DOWN", Order::RecalledThenChecked, Status::Down, Status::Down, ms(kT0 - 1h)},
        {"recalled, then UP", Order::RecalledThenChecked, Status::Up, Status::Up, ms(kT0)},
        {"still DOWN, then recalled", Order::CheckedThenRecalled, Status::Down, Status::Down, ms(kT0 - 1h)},
        {"UP, then recalled", Order::CheckedThenRecalled, Status::Up, Status::Up, ms(kT0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentState present;
        present.configure({target("a")});
        const bool recordIt = c.order != Order::RecalledOnly;
        if (c.order == Order::CheckedThenRecalled) present.record(at("a", c.now, kT0));
        // The key still wants its history copy even when this run has already recorded a result;
        // one recall settles it.
        EXPECT_TRUE(present.recalls(keys[0]));
        present.recall(keys[0], persisted);
        EXPECT_FALSE(present.recalls(keys[0]));
        if (c.order == Order::RecalledThenChecked) present.record(at("a", c.now, kT0));
        const Present row = present.rows(keys)[0];
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.sinceMs, c.since);
        // A recalled status is never counted: only this run's results are.
        EXPECT_EQ(present.summary().down + present.summary().up, recordIt ? 1 : 0);
    }
}

TEST(PresentState, ClearedHistoryLeavesThisRunsOwn) {
    PresentState present;
    const std::string a = at("a", Status::Up, kT0).key, b = at("b", Status::Up, kT0).key;
    present.configure({target("a"), target("b")});
    present.recall(a, {Status::Down, ms(kT0 - 1h), ms(kT0 - 1min), 1, "x"});
    present.recall(b, {Status::Up, ms(kT0 - 1h), ms(kT0 - 1min), 1, ""});
    present.record(at("a", Status::Down, kT0));
    // Makes sure the start really came from the recalled copy, or the check after forgetting would
    // prove nothing.
    ASSERT_EQ(present.rows({a})[0].sinceMs, ms(kT0 - 1h));

    // "a" falls back to this run's own first DOWN at kT0. "b" had only its recalled status, so it
    // is left with none.
    present.forgetRecalled();
    const auto rows = present.rows({a, b});
    EXPECT_EQ(rows[0].status, Status::Down);
    EXPECT_EQ(rows[0].sinceMs, ms(kT0));
    EXPECT_EQ(rows[1].status, std::nullopt);
}

TEST(PresentState, PausedTargetsKeepWhenThisRunPausedThem) {
    PresentState present;
    const std::string a = at("a", Status::Up, kT0).key;
    // The pause is noted before the configuration that carries it, and its time must survive
    // configure().
    present.notePaused(a, true, 1234);
    present.configure({target("a", true)});
    EXPECT_TRUE(present.rows({a})[0].paused);
    EXPECT_EQ(present.rows({a})[0].pausedAtMs, 1234);
    // Resuming clears the pause time; 5678 is not kept in its place.
    present.notePaused(a, false, 5678);
    present.configure({target("a")});
    EXPECT_FALSE(present.rows({a})[0].paused);
    EXPECT_EQ(present.rows({a})[0].pausedAtMs, std::nullopt);
}

}  // namespace
}  // namespace tallowick
