// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/silence.h"

#include <algorithm>
#include <ctime>

namespace tallowick {
namespace {

struct LocalDate {
    int year = 0, month = 0, day = 0;  // as struct tm counts them
    int weekday = 0;                   // Monday = 0
};

// The local date `offset` days from the one `at` falls on. Noon keeps a day's length from
// mattering.
LocalDate localDate(std::time_t at, int offset) {
    std::tm local{};
    localtime_r(&at, &local);
    local.tm_mday += offset;
    local.tm_hour = 12;
    local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    std::mktime(&local);
    return {local.tm_year, local.tm_mon, local.tm_mday, (local.tm_wday + 6) % 7};
}

// The moment the local clock shows `minute` after midnight of `date`, or, when it never does,
// the first minute after it that it shows; the earlier of two when it shows it twice.
std::optional<std::time_t> localMoment(const LocalDate& date, int minute) {
    // Clocks jump by at most a few hours; a day whose minute cannot be found that near is
    // treated as having no window.
    for (int wanted = minute; wanted < minute + 24 * 60; ++wanted) {
        std::optional<std::time_t> earliest;
        for (int dst : {0, 1}) {
            std::tm asked{};
            asked.tm_year = date.year;
            asked.tm_mon = date.month;
            asked.tm_mday = date.day + wanted / (24 * 60);
            asked.tm_hour = (wanted % (24 * 60)) / 60;
            asked.tm_min = wanted % 60;
            asked.tm_isdst = dst;
            std::tm normal = asked;
            const std::time_t at = std::mktime(&normal);
            if (at == static_cast<std::time_t>(-1)) continue;
            std::tm back{};
            localtime_r(&at, &back);
            // mktime normalises the day; compare with what it made of the date itself.
            std::tm day = asked;
            day.tm_hour = 12;
            day.tm_min = 0;
            day.tm_isdst = -1;
            std::mktime(&day);
            const bool shown = back.tm_year == day.tm_year && back.tm_mon == day.tm_mon &&
                               back.tm_mday == day.tm_mday && back.tm_hour == asked.tm_hour &&
                               back.tm_min == asked.tm_min && back.tm_isdst == dst;
            if (shown && (!earliest || at < *earliest)) earliest = at;
        }
        if (earliest) return earliest;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> maintenanceEnd(const std::vector<WeeklyWindow>& windows, std::int64_t atMs) {
    const std::time_t at = static_cast<std::time_t>(atMs / 1000 - (atMs % 1000 < 0 ? 1 : 0));
    std::optional<std::int64_t> end;
    // A window lasts at most a day, so only those that start today, yesterday or the day before
    // (a long day of a clock change) can hold `at`.
    for (int offset = -2; offset <= 0; ++offset) {
        const LocalDate date = localDate(at, offset);
        for (const WeeklyWindow& window : windows) {
            if (!window.days[static_cast<std::size_t>(date.weekday)] || window.minutes <= 0) continue;
            const std::optional<std::time_t> start = localMoment(date, window.startMinute);
            if (!start) continue;
            const std::int64_t startMs = static_cast<std::int64_t>(*start) * 1000;
            const std::int64_t endMs = startMs + static_cast<std::int64_t>(window.minutes) * 60'000;
            if (startMs <= atMs && atMs < endMs) end = std::max(end.value_or(endMs), endMs);
        }
    }
    return end;
}

std::optional<Silence> silenceAt(const SilenceRules& rules, std::int64_t atMs) {
    std::optional<std::int64_t> muted;
    for (const auto& until : {rules.mutedUntilMs, rules.targetMutedUntilMs})
        if (until && atMs < *until) muted = std::max(muted.value_or(*until), *until);
    const std::optional<std::int64_t> window = maintenanceEnd(rules.maintenance, atMs);
    auto named = [](std::int64_t until) -> std::optional<std::int64_t> {
        if (until >= kMutedForeverFromMs) return std::nullopt;
        return until;
    };
    if (muted && (!window || *muted >= *window)) return Silence{Silence::Kind::Muted, named(*muted)};
    if (window) return Silence{Silence::Kind::Maintenance, *window};
    return std::nullopt;
}

}  // namespace tallowick
