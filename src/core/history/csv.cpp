// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/csv.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/redact.h"
#include "history/aggregate.h"

namespace tallowick::history {

// Formats one check as one CSV line. writeCsvRow sends the target's fields and the message through
// csvCell, because they may hold commas, quotes or line breaks, and writes the time, status and
// numbers as they are. Times and certificate days both rest on floorDiv, so values below zero
// round down.
std::string isoTimeUtc(std::int64_t ms) {
    const std::int64_t seconds = floorDiv(ms, 1000);
    // For ms = -1 this gives second -1 and 999 ms, thus 1969-12-31T23:59:59.999Z; plain division
    // would leave negative milliseconds.
    const int millis = static_cast<int>(ms - seconds * 1000);
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

std::string csvCell(std::string_view text) {
    std::string cell;
    // What a spreadsheet would read as the start of a formula (a tab or a carriage return ahead of
    // one included) is made text by a leading apostrophe.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) cell += '\'';
    cell += text;
    // Tested after the apostrophe is added, so that it lands inside the quotes: =a,b becomes
    // "'=a,b".
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::int64_t certificateDaysLeft(std::int64_t atMs, std::int64_t notAfterMs) {
    return floorDiv(notAfterMs - atMs, 24 * kHourMs);
}

void writeCsvRow(std::ostream& out, std::int64_t atMs, std::string_view status, double seconds,
                 std::int64_t bytes, const TargetId& target, std::string_view message,
                 std::optional<std::int64_t> certNotAfterMs) {
    char number[64];
    // to_chars ignores the locale, so no decimal comma can split the cell, and it writes no NUL,
    // hence the length taken from end.
    auto end = std::to_chars(number, number + sizeof number, seconds).ptr;
    out << isoTimeUtc(atMs) << ',' << status << ',' << std::string_view(number, end - number) << ',' << bytes << ','
        << csvCell(target.labelServer) << ',' << csvCell(target.labelName) << ','
        << csvCell(redactUrlCredentials(target.url)) << ',' << csvCell(message) << ',';
    if (certNotAfterMs) out << certificateDaysLeft(atMs, *certNotAfterMs);
    out << "\r\n";
}

}  // namespace tallowick::history
