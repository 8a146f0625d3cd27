// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/alert_options.h"

namespace tallowick {
namespace {

using Days = std::array<bool, 7>;

// Pointers to the field and to its valid function let one loop test all four options. A value in
// range comes back unchanged, and one outside gives nullopt, just as an absent one does, so
// callers cannot tell the two apart.
TEST(AlertOptions, EachOptionCountsOnlyWithinItsRange) {
    using Field = std::optional<std::int64_t> Settings::*;
    using Valid = std::optional<std::int64_t> (*)(const Settings&);
    struct Case {
        const char* name;
        Field field;
        Valid valid;
        std::vector<std::int64_t> accepted, refused;
    };
    // The values sit on both sides of each limit. The re-check range has a gap: 0 is accepted, 1
    // to 4 are not, and 5 to 600 are.
    const Case cases[] = {
        {"failures", &Settings::alertAfterFailures, validAlertAfterFailures, {1, 2, 10}, {0, 11, -1, INT64_MIN}},
        {"re-check", &Settings::recheckSeconds, validRecheckSeconds, {0, 5, 60, 600}, {1, 4, 601, -5}},
        {"successes", &Settings::alertAfterSuccesses, validAlertAfterSuccesses, {1, 10}, {0, 11, INT64_MAX}},
        {"reminders", &Settings::remindEveryMinutes, validRemindEveryMinutes, {0, 1, 1440}, {-1, 1441}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        // Must run before the loops, while the field is still unset.
        EXPECT_EQ(c.valid(settings), std::nullopt) << "absent";
        for (std::int64_t value : c.accepted) {
            settings.*c.field = value;
            EXPECT_EQ(c.valid(settings), value);
        }
        for (std::int64_t value : c.refused) {
            settings.*c.field = value;
            EXPECT_EQ(c.valid(settings), std::nullopt) << value;
        }
    }
}

// Compares the whole struct in the order failures, re-check, successes, reminders, launch mail.
// Values out of range are replaced by the default rather than moved to the nearest limit: 50
// successes become 1, not 10.
TEST(AlertOptions, TakeTheDefaultsForWhatIsAbsentOrOutOfRange) {
    EXPECT_EQ(alertOptions(Settings{}), (AlertOptions{1, 0, 1, 0, true}));

    Settings set;
    set.alertAfterFailures = 3;
    set.recheckSeconds = 30;
    set.alertAfterSuccesses = 2;
    set.remindEveryMinutes = 60;
    set.sendLaunchMail = false;
    EXPECT_EQ(alertOptions(set), (AlertOptions{3, 30, 2, 60, false}));

    Settings wrong;
    wrong.alertAfterFailures = 0;
    wrong.recheckSeconds = 3;
    wrong.alertAfterSuccesses = 50;
    wrong.remindEveryMinutes = 2000;
    wrong.sendLaunchMail = true;
    EXPECT_EQ(alertOptions(wrong), (AlertOptions{1, 0, 1, 0, true}));
}

// The offset is subtracted to reach UTC: 08:00 at +01:00 and 01:30 at -05:30 are both 07:00Z.
// Digits beyond the millisecond are cut, not rounded, so .123987 adds 123. Times before 1970 are
// negative, and years run from 0000 to 9999.
TEST(UtcTime, ReadsRfc3339TimesWithAnyOffset) {
    constexpr std::int64_t k20261218T07 = 1797577200000;  // 2026-12-18T07:00:00Z
    struct Case {
        const char* text;
        std::int64_t ms;
    };
    const Case cases[] = {
        {"2026-12-18T07:00:00Z", k20261218T07},
        {"2026-12-18t07:00:00z", k20261218T07},
        {"2026-12-18T08:00:00+01:00", k20261218T07},
        {"2026-12-18T01:30:00-05:30", k20261218T07},
        {"2026-12-18T07:00:00-00:00", k20261218T07},
        {"2026-12-18T07:00:00.5Z", k20261218T07 + 500},
        {"2026-12-18T07:00:00.25Z", k20261218T07 + 250},
        {"2026-12-18T07:00:00.123987Z", k20261218T07 + 123},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2024-02-29T12:00:00Z", 1709208000000},
        {"2016-12-31T23:59:60Z", 1483228800000},  // a leap second: the next minute's first second
        {"9999-12-31T23:59:59Z", 253402300799000},
        {"0000-01-01T00:00:00Z", -62167219200000},
    };
    for (const Case& c : cases) EXPECT_EQ(parseUtcTime(c.text), c.ms) << c.text;
}

// The whole text must match, with real calendar dates. 1900 is divisible by 100 but not by 400, so
// it has no 29 February, while 2024 above does. Second 60 is read above as a leap second; 61 is
// refused.
TEST(UtcTime, RefusesWhatIsNotAnRfc3339Time) {
    for (const char* text : {
             "",
             "2026-12-18",
             "2026-12-18T07:00:00",          // no offset
             "2026-12-18 07:00:00Z",         // a blank for the T
             "2026-12-18T07:00Z",            // no seconds
             "2026-12-18T07:00:00.Z",        // a point without digits
             "2026-12-18T07:00:00+0100",     // an offset without its colon
             "2026-12-18T07:00:00+01",       //
             "2026-12-18T07:00:00Z ",        // anything after it
             " 2026-12-18T07:00:00Z",        //
             "26-12-18T07:00:00Z",           //
             "2026-13-01T00:00:00Z",         // no 13th month
             "2026-00-10T00:00:00Z",         //
             "2026-02-29T00:00:00Z",         // not a leap year
             "1900-02-29T00:00:00Z",         //
             "2026-04-31T00:00:00Z",         //
             "2026-12-18T24:00:00Z",         //
             "2026-12-18T07:60:00Z",         //
             "2026-12-18T07:00:61Z",         //
             "2026-12-18T07:00:00+24:00",    //
             "+2026-12-18T07:00:00Z",        //
             "1797577200000",                //
             "2026-12-18T07:00:00\xEF\xBC\xBA",  // a full-width Z
         })
        EXPECT_EQ(parseUtcTime(text), std::nullopt) << text;
}

// Milliseconds are dropped toward the past, not toward zero: -1 becomes 23:59:59 on the day before
// 1970, not midnight.
TEST(UtcTime, FormatsSecondsInUtcAndReadsBack) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797577200999, "2026-12-18T07:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1709208000000, "2024-02-29T12:00:00Z"},
        {253402300799000, "9999-12-31T23:59:59Z"},
        {-62167219200000, "0000-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatUtcTime(c.ms), c.text) << c.ms;
        // The % operator keeps the sign in C++, so the remainder is shifted to 0 to 999 first. For
        // -1 it is (-1 + 1000) % 1000 = 999, and -1 - 999 = -1000, the start of that second.
        EXPECT_EQ(parseUtcTime(formatUtcTime(c.ms)), c.ms - (c.ms % 1000 + 1000) % 1000) << c.ms;
    }
}

// A mute is over when its end is at or before now. endsNow is written with +01:00 and equals
// 07:00Z, so it is dropped, while future ends one second later and stays. Dropping empties the
// string and leaves the target in the list. Text that cannot be read as a time is kept as it is.
TEST(Mutes, EndedOnesAreDroppedAndTheRestKept) {
    const std::int64_t now = *parseUtcTime("2026-12-18T07:00:00Z");
    FullConfig config;
    config.settings.mutedUntil = "2026-12-18T06:59:59Z";
    Target ended, endsNow, future, forever, unreadable, none;
    ended.mutedUntil = "2000-01-01T00:00:00Z";
    endsNow.mutedUntil = "2026-12-18T08:00:00+01:00";
    future.mutedUntil = "2026-12-18T07:00:01Z";
    forever.mutedUntil = "9999-12-31T23:59:59Z";
    unreadable.mutedUntil = "tomorrow";
    config.targets = std::vector<Target>{ended, endsNow, future, forever, unreadable, none};

    // The result tells whether anything changed; the second call below finds nothing left to clear
    // and returns false.
    EXPECT_TRUE(dropEndedMutes(config, now));
    EXPECT_EQ(config.settings.mutedUntil, "");
    std::vector<std::string> left;
    for (const Target& target : *config.targets) left.push_back(target.mutedUntil);
    EXPECT_EQ(left, (std::vector<std::string>{"", "", "2026-12-18T07:00:01Z", "9999-12-31T23:59:59Z", "tomorrow", ""}));
    EXPECT_FALSE(dropEndedMutes(config, now)) << "nothing more to drop";

    // The list of targets is optional, so a config without one must be handled too.
    FullConfig noTargets;
    EXPECT_FALSE(dropEndedMutes(noTargets, now));
    // Empty and unreadable text look the same here: neither has an end.
    EXPECT_EQ(muteEnd(""), std::nullopt);
    EXPECT_EQ(muteEnd("tomorrow"), std::nullopt);
}

// Index 0 is Monday and 6 is Sunday, so arguments must lie in 0 to 6. The braces set all seven
// days to false before the listed ones are switched on.
Days days(std::initializer_list<int> on) {
    Days result{};
    for (int day : on) result[day] = true;
    return result;
}

// A range runs forward from its first day and passes from Sunday to Monday when needed: Sat-Mon
// gives 5, 6, 0. Sun-Sat therefore covers the whole week, and Wed-Wed a single day. Case and
// blanks around names, dashes and commas do not matter, and a day named twice counts once. One bad
// item refuses the whole text.
TEST(MaintenanceDays, ReadsTokensRangesThatMayWrapAndLists) {
    struct Case {
        const char* text;
        std::optional<Days> expected;
    };
    const Case cases[] = {
        {"Mon", days({0})},
        {"sun", days({6})},
        {"MON-fri", days({0, 1, 2, 3, 4})},
        {"Sat-Mon", days({5, 6, 0})},
        {"Sun-Sat", days({6, 0, 1, 2, 3, 4, 5})},
        {"Wed-Wed", days({2})},
        {"Mon,Wed,Fri-Sun", days({0, 2, 4, 5, 6})},
        {" Mon , Tue - Wed ", days({0, 1, 2})},
        {"Fri-Mon,Mon", days({4, 5, 6, 0})},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"Monday", std::nullopt},
        {"Mo", std::nullopt},
        {"Mon-", std::nullopt},
        {"-Fri", std::nullopt},
        {"Mon-Fri-Sat", std::nullopt},
        {"Mon,,Tue", std::nullopt},
        {"Mon,", std::nullopt},
        {"Mon Tue", std::nullopt},
        {"Mon;Tue", std::nullopt},
        {"1-5", std::nullopt},
        {"*", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(maintenanceDays(c.text), c.expected) << '"' << c.text << '"';
}

// One problem is reported per window, and the days come first: the last row is wrong in all three
// fields but gets the message about days. Length is judged apart from the start, so 23:59 with
// 1440 minutes is valid although it runs into the next day.
TEST(MaintenanceWindows, NameTheirFirstProblem) {
    // The messages are compared in full, including the ellipsis here and the en dash in the
    // minutes text, so a plain "..." or "-" would fail. Inside this test the name hides the days()
    // helper.
    const std::string days = "days must be Mon\u2026Sun, ranges like Mon-Fri, or commas";
    const std::string start = "start must be HH:MM";
    const std::string minutes = "minutes must be 1\u20131440";
    struct Case {
        MaintenanceWindow window;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {{"Mon-Fri", "02:00", 60}, std::nullopt},
        {{"Sat-Mon", "00:00", 1}, std::nullopt},
        {{"sun", "23:59", 1440}, std::nullopt},
        {{"Mon-Fri", "02:00", 0}, minutes},
        {{"Mon-Fri", "02:00", 1441}, minutes},
        {{"Mon-Fri", "02:00", -60}, minutes},
        {{"Mon-Fri", "2:00", 60}, start},
        {{"Mon-Fri", "24:00", 60}, start},
        {{"Mon-Fri", "02:60", 60}, start},
        {{"Mon-Fri", "02:00:00", 60}, start},
        {{"Mon-Fri", "", 60}, start},
        {{"Weekdays", "02:00", 60}, days},
        {{"", "", 0}, days},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.days + " " + c.window.start + " " + std::to_string(c.window.minutes));
        EXPECT_EQ(maintenanceProblem(c.window), c.problem);
    }
    // Minutes since midnight: 2 * 60 + 30 = 150, and 23 * 60 + 59 = 1439, the largest a valid
    // start can give.
    EXPECT_EQ(maintenanceStartMinutes("02:30"), 150);
    EXPECT_EQ(maintenanceStartMinutes("23:59"), 1439);
}

}  // namespace
}  // namespace tallowick
