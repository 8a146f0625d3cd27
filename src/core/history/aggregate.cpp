// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/aggregate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tallowick::history {

// Any code other than those of Up and Slow, an unknown one included, reads as Down.
Status storedStatus(std::int64_t code) {
    if (code == static_cast<std::int64_t>(Status::Up)) return Status::Up;
    if (code == static_cast<std::int64_t>(Status::Slow)) return Status::Slow;
    return Status::Down;
}

std::int64_t toMicros(double seconds) {
    // NaN, infinity, zero and negative times all become 0; the cap below keeps llround's result
    // within 64 bits. For example, 0.25 s gives 250000.
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    constexpr double kLargest = 9.0e12;  // about 104 days; nothing a check reports comes near
    return std::llround(std::min(seconds * 1e6, kLargest));
}

double fromMicros(std::int64_t micros) { return static_cast<double>(micros) / 1e6; }

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    // C++ division truncates toward zero, so an inexact quotient with differing signs is lowered
    // by one: -1 by 1000 gives -1, not 0. Times before the epoch thus still fall in the bucket
    // that starts before them.
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
    return quotient;
}

std::int64_t bucketSizeFor(std::int64_t fromMs, std::int64_t toMs, std::size_t maxBuckets) {
    static constexpr std::array<std::int64_t, 24> kSizes = {
        1'000,         2'000,         5'000,          10'000,         15'000,        30'000,
        60'000,        120'000,       300'000,        600'000,        900'000,       1'800'000,
        3'600'000,     7'200'000,     10'800'000,     21'600'000,     43'200'000,    86'400'000,
        172'800'000,   604'800'000,   1'209'600'000,  2'592'000'000,  7'776'000'000, 31'536'000'000};
    const std::int64_t span = toMs > fromMs ? toMs - fromMs : 0;
    const std::int64_t pieces = static_cast<std::int64_t>(std::max<std::size_t>(maxBuckets, 1));
    // The span divided by the bucket count, rounded up, is the smallest size that suffices. One
    // hour in 100 buckets needs 36,000 ms, and the first listed size not below that is 60,000. The
    // list must stay ascending for this.
    const std::int64_t least = span / pieces + (span % pieces != 0 ? 1 : 0);
    for (std::int64_t size : kSizes)
        if (size >= least) return size;
    // Centuries: whole multiples of the largest round size.
    return floorDiv(least + kSizes.back() - 1, kSizes.back()) * kSizes.back();
}

// Reorders the caller's values. With 4, 1, 3, 2 the middle index is 2: nth_element puts 3 there
// with nothing larger before it, so the largest of the front half, 2, is the other middle value
// and the result is 2.5.
std::optional<double> medianOf(std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return lower + (upper - lower) / 2;
}

// Expects samples in time order and a positive bucketMs: a bucket ends as soon as a sample's start
// differs, so unordered input would yield the same start twice. Stretches without samples get no
// bucket.
std::vector<Bucket> bucketsOf(std::span<const Sample> samples, std::int64_t bucketMs) {
    std::vector<Bucket> buckets;
    std::vector<double> times;
    auto close = [&] {
        if (buckets.empty()) return;
        Bucket& bucket = buckets.back();
        if (!times.empty()) {
            // low and high are iterators into times, so they must be read before medianOf shuffles
            // it. A bucket with only Down samples skips this and keeps its initial min, max and
            // median.
            auto [low, high] = std::minmax_element(times.begin(), times.end());
            bucket.min = *low;
            bucket.max = *high;
            bucket.median = medianOf(times);
        }
        times.clear();
    };
    for (const Sample& sample : samples) {
        const std::int64_t start = floorDiv(sample.atMs, bucketMs) * bucketMs;
        if (buckets.empty() || buckets.back().startMs != start) {
            close();
            buckets.emplace_back().startMs = start;
        }
        Bucket& bucket = buckets.back();
        ++bucket.checks;
        if (sample.status == Status::Down) {
            ++bucket.down;
            // A failed check counts, but its time stays out of min, max and median.
            continue;
        }
        if (sample.status == Status::Slow) ++bucket.slow;
        times.push_back(sample.seconds);
    }
    close();
    return buckets;
}

// Samples must be in time order. runningAtStart carries in an outage begun earlier, so further
// Down samples extend it and keep its start and message. Either Up or Slow ends it; one still open
// at the end is returned without endMs. The newest comes first.
std::vector<Incident> incidentsOf(std::span<const Sample> samples, std::optional<Incident> runningAtStart) {
    std::vector<Incident> incidents;
    std::optional<Incident> running = std::move(runningAtStart);
    for (const Sample& sample : samples) {
        const bool down = sample.status == Status::Down;
        if (down && !running) {
            running = Incident{.startMs = sample.atMs, .endMs = std::nullopt, .message = sample.message};
        } else if (!down && running) {
            running->endMs = sample.atMs;
            incidents.push_back(std::move(*running));
            // Moving from the value leaves the optional engaged; without the reset the next good
            // sample would add the incident again.
            running.reset();
        }
    }
    if (running) incidents.push_back(std::move(*running));
    std::reverse(incidents.begin(), incidents.end());
    return incidents;
}

Uptime uptimeOf(std::int64_t checks, std::int64_t down) {
    Uptime uptime{.ratio = std::nullopt, .checks = checks};
    // Without checks the ratio stays empty, which avoids dividing by zero.
    if (checks > 0) uptime.ratio = static_cast<double>(checks - down) / static_cast<double>(checks);
    return uptime;
}

PeriodSplit splitPeriod(std::int64_t firstMs, std::int64_t lastMs) {
    PeriodSplit split;
    if (firstMs > lastMs) return split;
    const std::int64_t firstHour = floorDiv(firstMs + kHourMs - 1, kHourMs);  // first hour starting inside
    const std::int64_t lastHour = floorDiv(lastMs + 1, kHourMs) - 1;         // last hour ending inside
    // No whole hour fits, so the head takes the entire range.
    if (firstHour > lastHour) {
        split.head = {firstMs, lastMs};
        return split;
    }
    split.firstHour = firstHour;
    split.lastHour = lastHour;
    split.head = {firstMs, firstHour * kHourMs - 1};
    split.tail = {(lastHour + 1) * kHourMs, lastMs};
    return split;
}

// Walks rows and hours together in one pass, so rows must ascend by hour. Each hour yields a
// point; one without a row has no mean and zero down.
std::vector<SparkPoint> sparkOf(std::span<const HourTotals> rows, std::int64_t firstHour, std::int64_t lastHour) {
    std::vector<SparkPoint> points;
    if (lastHour < firstHour) return points;
    points.reserve(static_cast<std::size_t>(lastHour - firstHour + 1));
    auto row = rows.begin();
    for (std::int64_t hour = firstHour; hour <= lastHour; ++hour) {
        SparkPoint point{.hourStartMs = hour * kHourMs, .meanSeconds = std::nullopt, .down = 0};
        while (row != rows.end() && row->hour < hour) ++row;
        if (row != rows.end() && row->hour == hour) {
            point.down = row->down;
            // The mean is over answered checks: 10 checks with 2 down and a sum of 4,000,000 give
            // 0.5 s.
            const std::int64_t answered = row->checks - row->down;
            if (answered > 0) point.meanSeconds = fromMicros(row->sumMicros) / static_cast<double>(answered);
        }
        points.push_back(point);
    }
    return points;
}

}  // namespace tallowick::history
