// SPDX-License-Identifier: GPL-3.0-or-later
// Mutes and weekly maintenance windows, in a time zone with clock changes (Berlin's rules, given as
// a POSIX TZ text so no zone file is needed): 2026-03-29 02:00 → 03:00, 2026-10-25 03:00 → 02:00.

#include "alerts/silence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tallowick {
namespace {

// Checks, at fixed UTC moments, whether an alert is silenced and until when. The fixture sets the
// process's time zone for each test and puts the old one back afterwards, so windows given in
// local time can be compared with ends given in UTC. Both tests are tables: the first asks about
// maintenance windows alone, with midnight and the two clock changes, the second about windows and
// mutes combined.
class BerlinTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        // In POSIX notation the sign is reversed, so CET-1 is one hour ahead of UTC. Summer time
        // runs from the last Sunday in March, at the default hour of 2, to the last Sunday in
        // October at 3. The new value takes effect through tzset.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        // A variable that was not set before is removed again rather than left empty, which is why
        // the saved value is optional.
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Milliseconds at a UTC moment.
std::int64_t utc(int year, int month, int day, int hour, int minute) {
    // Years count from 1900 and months from 0 in std::tm. timegm reads the fields as UTC whatever
    // TZ says, so the expected values do not depend on the zone being tested.
    std::tm moment{};
    moment.tm_year = year - 1900;
    moment.tm_mon = month - 1;
    moment.tm_mday = day;
    moment.tm_hour = hour;
    moment.tm_min = minute;
    return static_cast<std::int64_t>(timegm(&moment)) * 1000;
}

// Days are indexed from Monday as 0, and the start is kept as minutes after local midnight: 23:30
// becomes 1410. The length is separate, so a window can run into the next day.
WeeklyWindow window(std::initializer_list<int> days, int hour, int minute, int minutes) {
    WeeklyWindow made;
    for (int day : days) made.days[static_cast<std::size_t>(day)] = true;
    made.startMinute = hour * 60 + minute;
    made.minutes = minutes;
    return made;
}

constexpr int Mon = 0, Tue = 1, Fri = 4, Sat = 5, Sun = 6;

TEST_F(BerlinTime, MaintenanceWindowsInLocalTime) {
    struct Case {
        const char* name;
        WeeklyWindow window;
        std::int64_t at;
        std::optional<std::int64_t> end;
    };
    // The plain 2 and 3 are Wednesday and Thursday. At 02:00 local time this window covers 01:00
    // to 02:00 UTC in winter.
    const WeeklyWindow weekdays = window({Mon, Tue, 2, 3, Fri}, 2, 0, 60);
    const WeeklyWindow fridayLate = window({Fri}, 23, 30, 60);
    const WeeklyWindow wrapped = window({Sat, Sun, Mon}, 1, 0, 120);  // "Sat-Mon"
    const Case cases[] = {
        // 2026-12-15 is a Tuesday; in winter Berlin is UTC+1.
        {"inside", weekdays, utc(2026, 12, 15, 1, 30), utc(2026, 12, 15, 2, 0)},
        {"at its start", weekdays, utc(2026, 12, 15, 1, 0), utc(2026, 12, 15, 2, 0)},
        {"at its end", weekdays, utc(2026, 12, 15, 2, 0), std::nullopt},
        {"on a day it skips", weekdays, utc(2026, 12, 19, 1, 30), std::nullopt},
        // Friday 23:30 for an hour: Saturday 00:15 belongs to Friday's window.
        {"past midnight", fridayLate, utc(2026, 12, 18, 23, 15), utc(2026, 12, 18, 23, 30)},
        {"past midnight, ended", fridayLate, utc(2026, 12, 18, 23, 30), std::nullopt},
        {"wrapped days: Sunday", wrapped, utc(2026, 12, 20, 0, 30), utc(2026, 12, 20, 2, 0)},
        {"wrapped days: Monday", wrapped, utc(2026, 12, 21, 1, 59), utc(2026, 12, 21, 2, 0)},
        {"wrapped days: not Tuesday", wrapped, utc(2026, 12, 22, 0, 30), std::nullopt},
        // 02:30 does not exist on 2026-03-29: the window starts at 03:00 CEST (01:00 UTC).
        {"start the clock skips", window({Sun}, 2, 30, 60), utc(2026, 3, 29, 0, 59), std::nullopt},
        {"start the clock skips, moved", window({Sun}, 2, 30, 60), utc(2026, 3, 29, 1, 0), utc(2026, 3, 29, 2, 0)},
        // 02:30 happens twice on 2026-10-25: the first (CEST, 00:30 UTC) starts it.
        {"start the clock repeats", window({Sun}, 2, 30, 30), utc(2026, 10, 25, 0, 45), utc(2026, 10, 25, 1, 0)},
        {"start the clock repeats, second time", window({Sun}, 2, 30, 30), utc(2026, 10, 25, 1, 45), std::nullopt},
        // 1440 minutes are 1440 minutes on the short day too: the window ends at 01:00 on Monday.
        {"a day long window lasts 1440 minutes", window({Sun}, 0, 0, 1440), utc(2026, 3, 29, 22, 30),
         utc(2026, 3, 29, 23, 0)},
    };
    // The start belongs to the window and the end does not. For the day-long one, Sunday 00:00 CET
    // is 23:00 UTC on Saturday, and 1440 minutes later it is 23:00 UTC on Sunday.
    for (const Case& c : cases) EXPECT_EQ(maintenanceEnd({c.window}, c.at), c.end) << c.name;
    EXPECT_EQ(maintenanceEnd({}, utc(2026, 12, 15, 1, 30)), std::nullopt);
}

TEST_F(BerlinTime, TheSilenceInForceNamesItsKindAndEnd) {
    // This is 02:30 in Berlin on a Tuesday, halfway through the window below.
    const std::int64_t at = utc(2026, 12, 15, 1, 30);
    const WeeklyWindow tuesday = window({Tue}, 2, 0, 60);  // ends 02:00 UTC
    struct Case {
        const char* name;
        SilenceRules rules;
        std::optional<Silence> silence;
    };
    // Where several silences apply, the one that ends last is named. A mute counts only while its
    // end lies after the moment asked about, and one at or beyond the forever mark is reported
    // without an end.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"a mute that has ended", {.targetMutedUntilMs = at}, std::nullopt},
        {"the target's mute", {.targetMutedUntilMs = at + 1}, Silence{Silence::Kind::Muted, at + 1}},
        {"every target's mute", {.mutedUntilMs = at + 5}, Silence{Silence::Kind::Muted, at + 5}},
        {"the later of two mutes", {.mutedUntilMs = at + 5, .targetMutedUntilMs = at + 9},
         Silence{Silence::Kind::Muted, at + 9}},
        {"until unmuted", {.targetMutedUntilMs = kMutedForeverFromMs + 86'399'000}, Silence{Silence::Kind::Muted, std::nullopt}},
        {"maintenance", {.maintenance = {tuesday}}, Silence{Silence::Kind::Maintenance, utc(2026, 12, 15, 2, 0)}},
        {"a window that outlasts the mute", {.targetMutedUntilMs = at + 60'000, .maintenance = {tuesday}},
         Silence{Silence::Kind::Maintenance, utc(2026, 12, 15, 2, 0)}},
        {"a mute that outlasts the window", {.targetMutedUntilMs = utc(2026, 12, 15, 7, 0), .maintenance = {tuesday}},
         Silence{Silence::Kind::Muted, utc(2026, 12, 15, 7, 0)}},
    };
    for (const Case& c : cases) EXPECT_EQ(silenceAt(c.rules, at), c.silence) << c.name;
}

}  // namespace
}  // namespace tallowick
