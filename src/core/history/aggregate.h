// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The definitions behind the history's figures, apart from any storage: stored statuses, buckets
// with their median, incidents, uptime, the sparkline and how a period splits into whole hours
// (read from the hourly roll-up) and the partial hours at its edges (read from the raw rows).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/types.h"
#include "monitor/status.h"

namespace tallowick::history {

inline constexpr std::int64_t kHourMs = 3'600'000;

// Statuses are stored as Status's numbers, so that a row spends no bytes on its status (SQLite
// keeps 0 and 1 in the record header). A number no program wrote reads as DOWN.
Status storedStatus(std::int64_t code);

// Seconds are kept as whole microseconds, which SQLite stores in 3 or 4 bytes rather than 8.
std::int64_t toMicros(double seconds);
double fromMicros(std::int64_t micros);

// Floor division, so times before the epoch fall into the right hour and bucket.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor);

struct Sample {
    std::int64_t atMs = 0;
    Status status = Status::Up;
    double seconds = 0;
    std::string message;  // needed for DOWN checks only
};

// A round size (1 s, 2 s, 5 s, ... 1 min, 5 min, 15 min, 1 h, ... 1 day, 1 week, ...) that cuts
// [from, to] into at most about maxBuckets pieces.
std::int64_t bucketSizeFor(std::int64_t fromMs, std::int64_t toMs, std::size_t maxBuckets);

std::optional<double> medianOf(std::vector<double>& values);  // reorders values

// Samples in time order into buckets aligned to multiples of bucketMs since the epoch; only
// buckets holding checks appear.
std::vector<Bucket> bucketsOf(std::span<const Sample> samples, std::int64_t bucketMs);

// Incidents among samples in time order, newest first. `runningAtStart` is the incident that was
// already going before the first sample (with its real start), if any.
std::vector<Incident> incidentsOf(std::span<const Sample> samples, std::optional<Incident> runningAtStart);

Uptime uptimeOf(std::int64_t checks, std::int64_t down);

// The period [firstMs, lastMs] (both inclusive) as whole hours [firstHour, lastHour] (hour
// indexes, empty when firstHour > lastHour) and the raw edges around them.
struct PeriodSplit {
    std::int64_t firstHour = 0, lastHour = -1;
    struct Range {
        std::int64_t fromMs, toMs;  // inclusive; empty when fromMs > toMs
    };
    Range head{0, -1}, tail{0, -1};
};
PeriodSplit splitPeriod(std::int64_t firstMs, std::int64_t lastMs);

// One roll-up row as the sparkline needs it.
struct HourTotals {
    std::int64_t hour = 0;  // index: hourStartMs / kHourMs
    std::int64_t checks = 0, down = 0;
    std::int64_t sumMicros = 0;  // over UP and SLOW checks
};
// One point per hour from firstHour to lastHour; hours without a row have no mean and no DOWN.
std::vector<SparkPoint> sparkOf(std::span<const HourTotals> rows, std::int64_t firstHour, std::int64_t lastHour);

}  // namespace tallowick::history
