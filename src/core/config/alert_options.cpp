// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/alert_options.h"

#include <cstdio>

namespace tallowick {
namespace {

// Decides which stored alert options, mute times and maintenance windows count, and gives each as
// a plain number, a set of days or a message. A refused text or number comes back as nullopt, and
// alertOptions then puts the default in its place. The time and window parsers share one cursor,
// `at`, which digits and expect move along the text, so their calls must follow the order of the
// text. Times cross between calendar dates and day counts through daysFromCivil and civilFromDays.
// Nothing is kept between calls, and dropEndedMutes alone changes its argument.
std::optional<std::int64_t> within(const std::optional<std::int64_t>& value, std::int64_t min, std::int64_t max) {
    if (value && *value >= min && *value <= max) return value;
    return std::nullopt;
}

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is taken to start in March, so January and February belong to the year before and a
    // leap day falls at the very end, where it shifts no other month.
    year -= month <= 2;
    // Division truncates towards zero, so a negative year is first lowered by 399 to round down:
    // January of year 0 becomes year -1, era -1, with yearOfEra 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // With March as 0, (153 * m + 2) / 5 gives the days before month m: 31 for April, 61 for May.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. 719468 is the count from 0000-03-01 to 1970-01-01, so
    // that 1970-01-01 (era 4, dayOfEra 135080) gives 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

// The inverse of daysFromCivil and bound to the same March-based year and 719468 shift; change one
// and the other must follow. Day 0 gives era 4, yearOfEra 369, dayOfYear 306, and so 1970-01-01.
CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, becomes
    // 145999 and so year 399; a plain division would give 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February were counted to the year before, so they get that year back here.
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table; parseUtcTime checks the month before it calls
// this.
unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` decimal digits at `at`, moving past them.
std::optional<unsigned> digits(std::string_view text, std::size_t& at, std::size_t count) {
    // The subtraction relies on `at` never being past the end, or it would wrap round to a huge
    // size. `at` moves only after every digit has been read, so a failed read leaves it where it
    // was.
    if (text.size() - at < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += count;
    return value;
}

// Leaves `at` alone on a mismatch, which lets callers try another character or treat the part as
// optional, as parseUtcTime does with the fraction.
bool expect(std::string_view text, std::size_t& at, char wanted) {
    if (at >= text.size() || text[at] != wanted) return false;
    ++at;
    return true;
}

bool expectEither(std::string_view text, std::size_t& at, char upper, char lower) {
    return expect(text, at, upper) || expect(text, at, lower);
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Gives Monday as 0 to Sunday as 6, the index used by maintenanceDays. Only three-letter names
// match, so "Monday" is refused.
std::optional<int> weekday(std::string_view token) {
    static constexpr std::string_view kNames[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    token = trimBlanks(token);
    if (token.size() != 3) return std::nullopt;
    std::string lower(token);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (int day = 0; day < 7; ++day)
        if (lower == kNames[day]) return day;
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> validAlertAfterFailures(const Settings& settings) {
    return within(settings.alertAfterFailures, 1, 10);
}

std::optional<std::int64_t> validRecheckSeconds(const Settings& settings) {
    // Zero lies outside 5 to 600 and has to be let through first. An absent value does not equal 0
    // and goes on to `within`, which returns nullopt for it, as it does for 1 to 4.
    if (settings.recheckSeconds == 0) return 0;
    return within(settings.recheckSeconds, 5, 600);
}

std::optional<std::int64_t> validAlertAfterSuccesses(const Settings& settings) {
    return within(settings.alertAfterSuccesses, 1, 10);
}

std::optional<std::int64_t> validRemindEveryMinutes(const Settings& settings) {
    return within(settings.remindEveryMinutes, 0, 1440);
}

AlertOptions alertOptions(const Settings& settings) {
    // The defaults come from the member initialisers of AlertOptions, so they are changed there
    // and nowhere else.
    const AlertOptions defaults;
    return AlertOptions{
        .alertAfterFailures = validAlertAfterFailures(settings).value_or(defaults.alertAfterFailures),
        .recheckSeconds = validRecheckSeconds(settings).value_or(defaults.recheckSeconds),
        .alertAfterSuccesses = validAlertAfterSuccesses(settings).value_or(defaults.alertAfterSuccesses),
        .remindEveryMinutes = validRemindEveryMinutes(settings).value_or(defaults.remindEveryMinutes),
        .sendLaunchMail = settings.sendLaunchMail.value_or(defaults.sendLaunchMail),
    };
}

std::optional<std::int64_t> parseUtcTime(std::string_view text) {
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !expect(text, at, '-')) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || *month < 1 || *month > 12 || !expect(text, at, '-')) return std::nullopt;
    const auto day = digits(text, at, 2);
    // The month has been checked by now, as daysInMonth requires. 2026-02-29 is refused,
    // 2028-02-29 passes.
    if (!day || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    if (!expectEither(text, at, 'T', 't')) return std::nullopt;
    const auto hour = digits(text, at, 2);
    if (!hour || *hour > 23 || !expect(text, at, ':')) return std::nullopt;
    const auto minute = digits(text, at, 2);
    if (!minute || *minute > 59 || !expect(text, at, ':')) return std::nullopt;
    const auto second = digits(text, at, 2);
    if (!second || *second > 60) return std::nullopt;

    std::int64_t millis = 0;
    if (expect(text, at, '.')) {
        std::size_t count = 0;
        // Steps over every digit but counts only the first three, so a long fraction cannot
        // overflow `millis`: ".1239" gives 123.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++count)
            if (count < 3) millis = millis * 10 + (text[at] - '0');
        if (count == 0) return std::nullopt;
        // Pads a short fraction to milliseconds: ".25" is read as 25 and becomes 250.
        for (; count < 3; ++count) millis *= 10;
    }

    std::int64_t offsetMinutes = 0;
    if (!expectEither(text, at, 'Z', 'z')) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
        const int sign = text[at++] == '-' ? -1 : 1;
        const auto offsetHours = digits(text, at, 2);
        if (!offsetHours || *offsetHours > 23 || !expect(text, at, ':')) return std::nullopt;
        const auto offsetMins = digits(text, at, 2);
        if (!offsetMins || *offsetMins > 59) return std::nullopt;
        // The sign covers hours and minutes together: "-03:30" is -210, not -180 + 30.
        offsetMinutes = sign * static_cast<std::int64_t>(*offsetHours * 60 + *offsetMins);
    }
    if (at != text.size()) return std::nullopt;

    // Local time is ahead of UTC by the offset, so the offset is subtracted: 08:00 at +01:00 gives
    // 07:00 UTC.
    const std::int64_t seconds = daysFromCivil(*year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 +
                                 *second - offsetMinutes * 60;
    return seconds * kMsPerSecond + millis;
}

std::string formatUtcTime(std::int64_t ms) {
    std::int64_t seconds = ms / kMsPerSecond;
    // Division rounds towards zero, so times before 1970 need a step down: -1 ms gives second -1,
    // not 0.
    if (ms % kMsPerSecond < 0) --seconds;
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t ofDay = seconds % kSecondsPerDay;
    // The same correction for days: second -1 becomes day -1 with 86399 seconds, printed as
    // 1969-12-31T23:59:59Z.
    if (ofDay < 0) {
        ofDay += kSecondsPerDay;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<long long>(ofDay / 3600), static_cast<long long>(ofDay / 60 % 60),
                  static_cast<long long>(ofDay % 60));
    return text;
}

std::optional<std::int64_t> muteEnd(std::string_view mutedUntil) {
    if (mutedUntil.empty()) return std::nullopt;
    return parseUtcTime(mutedUntil);
}

bool dropEndedMutes(FullConfig& config, std::int64_t nowMs) {
    bool dropped = false;
    // Takes the text by reference, so clearing it changes `config` itself.
    auto drop = [&](std::string& mutedUntil) {
        const auto end = muteEnd(mutedUntil);
        if (!end || *end > nowMs) return;
        mutedUntil.clear();
        dropped = true;
    };
    drop(config.settings.mutedUntil);
    if (config.targets)
        for (Target& target : *config.targets) drop(target.mutedUntil);
    return dropped;
}

std::optional<std::array<bool, 7>> maintenanceDays(std::string_view days) {
    std::array<bool, 7> chosen{};
    if (trimBlanks(days).empty()) return std::nullopt;
    std::size_t from = 0;
    while (true) {
        // Each round handles the piece up to the next comma. An empty piece, as in "Mon,", is no
        // weekday and refuses the whole text.
        const std::size_t comma = days.find(',', from);
        const std::string_view piece = days.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        const std::size_t dash = piece.find('-');
        if (dash == std::string_view::npos) {
            const auto day = weekday(piece);
            if (!day) return std::nullopt;
            chosen[*day] = true;
        } else {
            const auto first = weekday(piece.substr(0, dash));
            const auto last = weekday(piece.substr(dash + 1));
            if (!first || !last) return std::nullopt;
            // Marks the day before testing for the last one, so "Mon-Mon" is a single day, and the
            // modulo carries a range past Sunday: Sat-Mon visits 5, 6, 0.
            for (int day = *first;; day = (day + 1) % 7) {
                chosen[day] = true;
                if (day == *last) break;
            }
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return chosen;
}

std::optional<std::int64_t> maintenanceStartMinutes(std::string_view start) {
    std::size_t at = 0;
    const auto hour = digits(start, at, 2);
    if (!hour || *hour > 23 || !expect(start, at, ':')) return std::nullopt;
    const auto minute = digits(start, at, 2);
    // Both fields need two digits and nothing may follow, so "7:30" and "07:30:00" are refused
    // while "07:30" gives 450.
    if (!minute || *minute > 59 || at != start.size()) return std::nullopt;
    return *hour * 60 + *minute;
}

std::optional<std::string> maintenanceProblem(const MaintenanceWindow& window) {
    if (!maintenanceDays(window.days)) return "days must be Mon\u2026Sun, ranges like Mon-Fri, or commas";
    // Tests whether a value is present, not the value itself, so midnight, which is 0 minutes,
    // passes.
    if (!maintenanceStartMinutes(window.start)) return "start must be HH:MM";
    if (window.minutes < 1 || window.minutes > kMaintenanceMinutesMax) return "minutes must be 1\u20131440";
    return std::nullopt;
}

}  // namespace tallowick
