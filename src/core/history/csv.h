// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The history's CSV export: one row per check, RFC 4180 quoting, and text that a spreadsheet
// would take for a formula made inert.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "history/types.h"

namespace tallowick::history {

// 2026-12-17T08:15:00.123Z
std::string isoTimeUtc(std::int64_t ms);

// A cell as written: quoted when it holds a comma, quote, CR or LF; a leading ' when it starts
// with = + - or @.
std::string csvCell(std::string_view text);

inline constexpr std::string_view kCsvHeader =
    "time,status,seconds,bytes,server,name,url,message,certDaysLeft\r\n";

// Whole days from `atMs` to `notAfterMs`, rounded down: negative once the certificate has expired,
// so a certificate that ran out an hour ago reads -1, never 0.
std::int64_t certificateDaysLeft(std::int64_t atMs, std::int64_t notAfterMs);

// The url cell carries the address with its password as ***: an export is a file to hand on.
// certDaysLeft is empty where the check read no certificate.
void writeCsvRow(std::ostream& out, std::int64_t atMs, std::string_view status, double seconds,
                 std::int64_t bytes, const TargetId& target, std::string_view message,
                 std::optional<std::int64_t> certNotAfterMs);

}  // namespace tallowick::history
