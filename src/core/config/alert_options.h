// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the stored alert options mean. config.json keeps each option as the user wrote it, even
// out of range; these pure functions say which values count, so the alert policy, the bridge and
// the tests read them alike. A value that does not count is treated as absent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace tallowick {

// The value of each option when it is within its range, else nullopt:
//   alertAfterFailures  1 to 10     checks in a row that must fail before a DOWN alert
//   recheckSeconds      0, 5 to 600 how soon a failed check is checked again (0: not at all)
//   alertAfterSuccesses 1 to 10     checks in a row that must pass before a RECOVERY alert
//   remindEveryMinutes  0 to 1440   how often an alert is repeated while DOWN (0: never)
std::optional<std::int64_t> validAlertAfterFailures(const Settings& settings);
std::optional<std::int64_t> validRecheckSeconds(const Settings& settings);
std::optional<std::int64_t> validAlertAfterSuccesses(const Settings& settings);
std::optional<std::int64_t> validRemindEveryMinutes(const Settings& settings);

// The options in force: each valid stored value, or its default when absent or out of range.
struct AlertOptions {
    std::int64_t alertAfterFailures = 1;
    std::int64_t recheckSeconds = 0;
    std::int64_t alertAfterSuccesses = 1;
    std::int64_t remindEveryMinutes = 0;
    bool sendLaunchMail = true;
    bool operator==(const AlertOptions&) const = default;
};
AlertOptions alertOptions(const Settings& settings);

// An RFC 3339 time ("2026-12-18T07:00:00Z", "2026-12-18T08:00:00.250+01:00") as milliseconds
// since 1970, UTC: a date from year 0000 to 9999, "T", a time with optional fractional seconds
// (digits past the millisecond are dropped), and "Z" or a numeric offset. T and Z may be lower
// case, as RFC 3339 allows; anything else (a blank for the T, a missing offset, a day the month
// does not have) is refused. A leap second counts as the first second of the next minute.
std::optional<std::int64_t> parseUtcTime(std::string_view rfc3339);

// "YYYY-MM-DDTHH:MM:SSZ" for a time in milliseconds since 1970 (the milliseconds are dropped,
// rounding towards the past).
std::string formatUtcTime(std::int64_t ms);

// The time a mute ends, when its text reads as a time; an empty or malformed text mutes nothing.
std::optional<std::int64_t> muteEnd(std::string_view mutedUntil);

// Clears every mute (the settings' and the targets') that ended at or before `nowMs`, so a save
// does not keep times that no longer mean anything. Mutes that do not read are left as written.
// Returns whether anything was cleared.
bool dropEndedMutes(FullConfig& config, std::int64_t nowMs);

// The days of a maintenance window, indexed Monday = 0: tokens Mon Tue Wed Thu Fri Sat Sun in any
// letter case, ranges "Mon-Fri" that may wrap ("Sat-Mon" is Saturday, Sunday and Monday), and
// comma-separated lists of both ("Mon,Wed,Fri-Sun"); blanks around tokens are allowed. nullopt
// when the text is none of these (empty included).
std::optional<std::array<bool, 7>> maintenanceDays(std::string_view days);

// The start of a maintenance window, "HH:MM" from 00:00 to 23:59, as minutes after midnight.
std::optional<std::int64_t> maintenanceStartMinutes(std::string_view start);

// The longest maintenance window: a day.
inline constexpr std::int64_t kMaintenanceMinutesMax = 1440;

// What is wrong with a window, in words for the user (the first problem found, days first), or
// nullopt when it reads.
std::optional<std::string> maintenanceProblem(const MaintenanceWindow& window);

}  // namespace tallowick
