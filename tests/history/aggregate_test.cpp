// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/aggregate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "history/csv.h"

namespace tallowick::history {
namespace {

// Times in these tests are whole milliseconds.
constexpr std::int64_t kMinute = 60'000;
// Divided by 3'600'000 it gives exactly 500'000, so it also starts a bucket of every size used
// here that divides an hour.
constexpr std::int64_t kT0 = 1'800'000'000'000;  // an hour boundary

Sample up(std::int64_t at, double seconds) { return {at, Status::Up, seconds, ""}; }
Sample slow(std::int64_t at, double seconds) { return {at, Status::Slow, seconds, ""}; }
// The 9.9 seconds are longer than any answered check below, so a DOWN check that slipped into the
// statistics would show up as the maximum.
Sample down(std::int64_t at, std::string message = "refused") { return {at, Status::Down, 9.9, message}; }

// The size is a round step no smaller than the span divided by the limit. Seven days over 1000
// buckets is 604.8 s, just above 10 minutes, so the answer is 15 minutes.
TEST(HistoryAggregate, BucketSizeIsRoundAndBoundsTheCount) {
    struct Case {
        std::int64_t span;
        std::size_t maxBuckets;
        std::int64_t expected;
    };
    const Case cases[] = {
        {0, 1000, 1'000},                          // an empty period still has a size
        {1'000'000, 1000, 1'000},                  // exactly 1 s each
        {1'000'001, 1000, 2'000},                  // a hair over: the next round size
        {24 * 60 * kMinute, 1000, 2 * kMinute},    // a day: 86.4 s -> 2 min
        {7 * 24 * 60 * kMinute, 1000, 15 * kMinute},
        {30LL * 24 * 60 * kMinute, 1000, 60 * kMinute},
        {90LL * 24 * 60 * kMinute, 1000, 3 * 60 * kMinute},
        {60 * kMinute, 0, 60 * kMinute},           // no limit given: one bucket
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        std::int64_t size = bucketSizeFor(kT0, kT0 + c.span, c.maxBuckets);
        EXPECT_EQ(size, c.expected);
        // A limit of 0 is treated as 1, here as in the function.
        EXPECT_LE(c.span / size, static_cast<std::int64_t>(std::max<std::size_t>(c.maxBuckets, 1)));
    }
}

TEST(HistoryAggregate, BucketsAreAlignedHoldOnlyChecksAndTakeStatsOverAnsweredChecks) {
    const std::int64_t size = 5 * kMinute;
    // The first sample lies 1 ms before kT0 and must fall into the bucket that starts five minutes
    // earlier.
    const std::vector<Sample> samples = {
        up(kT0 - 1, 0.5),                                                     // the bucket before kT0
        up(kT0, 0.3), slow(kT0 + 1 * kMinute, 2.0), down(kT0 + 2 * kMinute),  // odd count of answered
        up(kT0 + 3 * kMinute, 0.1),
        // kT0 + 5 min holds nothing
        up(kT0 + 10 * kMinute, 0.4), up(kT0 + 11 * kMinute, 0.2),  // even: mean of the middle two
        down(kT0 + 15 * kMinute),                                  // DOWN only: no statistics
    };
    // In the bucket at kT0 the answered times are 0.3, 2.0 and 0.1, so the median is 0.3 out of 4
    // checks, and the slow one counts as answered. The empty five minutes after it get no bucket
    // at all, which leaves four.
    const std::vector<Bucket> expected = {
        {kT0 - size, 1, 0, 0, 0.5, 0.5, 0.5},
        {kT0, 4, 1, 1, 0.1, 0.3, 2.0},
        {kT0 + 10 * kMinute, 2, 0, 0, 0.2, 0.30000000000000004, 0.4},
        {kT0 + 15 * kMinute, 1, 1, 0, std::nullopt, std::nullopt, std::nullopt},
    };
    std::vector<Bucket> buckets = bucketsOf(samples, size);
    // Fatal, because the loop indexes both lists by the same number.
    ASSERT_EQ(buckets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buckets[i].startMs, expected[i].startMs);
        EXPECT_EQ(buckets[i].checks, expected[i].checks);
        EXPECT_EQ(buckets[i].down, expected[i].down);
        EXPECT_EQ(buckets[i].slow, expected[i].slow);
        // Minimum and maximum are sample values taken over unchanged, so they are compared
        // exactly; two empty values are equal.
        EXPECT_EQ(buckets[i].min, expected[i].min);
        // Fatal, because the median is dereferenced next.
        ASSERT_EQ(buckets[i].median.has_value(), expected[i].median.has_value());
        if (expected[i].median) {
            // The median of an even count is calculated, (0.2 + 0.4) / 2, so it is allowed the
            // last few bits of rounding.
            EXPECT_DOUBLE_EQ(*buckets[i].median, *expected[i].median);
        }
        EXPECT_EQ(buckets[i].max, expected[i].max);
    }
}

// An incident keeps the time and message of its first DOWN, and a slow answer ends it as well as a
// quick one. With DOWN at 2 and 3 and a slow answer at 4, it runs from 2 to 4 with the message
// "first"; the DOWN at 5 opens another that has no end yet.
TEST(HistoryAggregate, IncidentsRunFromTheFirstDownToTheNextAnsweredCheck) {
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        // An incident begun before the period. DOWN samples at the start of the period continue it
        // and do not open a second one, so its start of -50 and its message survive.
        std::optional<Incident> runningAtStart;
        std::vector<Incident> expected;  // newest first
    };
    const std::vector<Case> cases = {
        {"no checks", {}, std::nullopt, {}},
        {"all up", {up(1, 0.1), slow(2, 3)}, std::nullopt, {}},
        {"one ended, one ongoing",
         {up(1, 0.1), down(2, "first"), down(3, "second"), slow(4, 2), down(5, "again")},
         std::nullopt,
         {{5, std::nullopt, "again"}, {2, 4, "first"}}},
        {"history starts DOWN, DOWN only", {down(1, "never up"), down(2)}, std::nullopt, {{1, std::nullopt, "never up"}}},
        {"running before the period ends inside it",
         {down(10), down(11), up(12, 0.1)},
         Incident{-50, std::nullopt, "earlier"},
         {{-50, 12, "earlier"}}},
        {"running before the period and still going", {down(10)}, Incident{-50, std::nullopt, "earlier"},
         {{-50, std::nullopt, "earlier"}}},
        {"running before an empty period", {}, Incident{-50, std::nullopt, "earlier"}, {{-50, std::nullopt, "earlier"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(incidentsOf(c.samples, c.runningAtStart), c.expected);
    }
}

// No checks gives no figure, which differs from 0.0, the figure for checks that were all DOWN.
// Otherwise it is the share that was not DOWN: 1 of 4 gives 0.75.
TEST(HistoryAggregate, UptimeHasNoFigureWithoutChecks) {
    EXPECT_EQ(uptimeOf(0, 0), (Uptime{std::nullopt, 0}));
    EXPECT_EQ(uptimeOf(4, 1), (Uptime{0.75, 4}));
    EXPECT_EQ(uptimeOf(3, 3), (Uptime{0.0, 3}));
    EXPECT_EQ(uptimeOf(2, 0), (Uptime{1.0, 2}));
}

// Only hours wholly inside the period count as whole; the rest goes to a head before them and a
// tail after. From kT0 + 5 to kT0 + 3 h + 7, hour k is cut at its start and k + 3 at its end,
// which leaves k + 1 and k + 2 whole.
TEST(HistoryAggregate, PeriodSplitsIntoWholeHoursAndRawEdges) {
    const std::int64_t h = kHourMs;
    struct Case {
        // Both ends are inclusive, so three full hours end at kT0 + 3 h - 1.
        std::int64_t first, last;
        std::int64_t firstHour, lastHour;
        // An empty range is written with its end one below its start, as in 0 and -1; the same
        // holds for the hours.
        std::int64_t headFrom, headTo, tailFrom, tailTo;
    };
    // The number of the hour counted from the epoch. Earlier hours are negative and rounded down:
    // the millisecond -1 lies in hour -1, where plain integer division would give 0.
    const std::int64_t k = kT0 / h;
    const Case cases[] = {
        // aligned both ends: no raw edges
        {kT0, kT0 + 3 * h - 1, k, k + 2, kT0, kT0 - 1, kT0 + 3 * h, kT0 + 3 * h - 1},
        // ragged both ends
        {kT0 + 5, kT0 + 3 * h + 7, k + 1, k + 2, kT0 + 5, kT0 + h - 1, kT0 + 3 * h, kT0 + 3 * h + 7},
        // inside one hour: all raw
        {kT0 + 5, kT0 + 50, 0, -1, kT0 + 5, kT0 + 50, 0, -1},
        // a day back from a ragged now, as status() asks: 23 whole hours
        {kT0 + 1 + 30 * 60'000 - 24 * h, kT0 + 30 * 60'000, k - 23, k - 1, kT0 + 1 + 30 * 60'000 - 24 * h,
         kT0 - 23 * h - 1, kT0, kT0 + 30 * 60'000},
        // before the epoch
        {-h - 5, -1, -1, -1, -h - 5, -h - 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        PeriodSplit split = splitPeriod(c.first, c.last);
        EXPECT_EQ(split.firstHour, c.firstHour);
        EXPECT_EQ(split.lastHour, c.lastHour);
        EXPECT_EQ(split.head.fromMs, c.headFrom);
        EXPECT_EQ(split.head.toMs, c.headTo);
        EXPECT_EQ(split.tail.fromMs, c.tailFrom);
        EXPECT_EQ(split.tail.toMs, c.tailTo);
        // The parts cover the period exactly once.
        std::int64_t covered = std::max<std::int64_t>(0, split.head.toMs - split.head.fromMs + 1) +
                               std::max<std::int64_t>(0, split.tail.toMs - split.tail.fromMs + 1) +
                               std::max<std::int64_t>(0, split.lastHour - split.firstHour + 1) * h;
        // The sum alone would miss an overlap offset by a gap of the same length; the fields
        // checked above pin down the places.
        EXPECT_EQ(covered, c.last - c.first + 1);
    }
}

// Each row holds an hour, its checks, its DOWN checks and the summed microseconds of the answered
// ones. Hour k gives 3'000'000 over 4 - 1 checks, or 1.0 s. Hour k + 1 has no row but still gets a
// point, and the row at k - 5 lies outside the range and is left out.
TEST(HistoryAggregate, SparkHasAPointPerHourAndMeansOverAnsweredChecks) {
    const std::int64_t k = kT0 / kHourMs;
    const std::vector<HourTotals> rows = {{k - 5, 9, 9, 0}, {k, 4, 1, 3'000'000}, {k + 2, 2, 0, 500'000}};
    std::vector<SparkPoint> spark = sparkOf(rows, k, k + 2);
    EXPECT_EQ(spark, (std::vector<SparkPoint>{{kT0, 1.0, 1},
                                              {kT0 + kHourMs, std::nullopt, 0},
                                              {kT0 + 2 * kHourMs, 0.25, 0}}));
    // Three checks, all DOWN: no answered check to divide by, so no mean, but the DOWN count
    // stays.
    EXPECT_EQ(sparkOf(std::vector<HourTotals>{{k, 3, 3, 0}}, k, k), (std::vector<SparkPoint>{{kT0, std::nullopt, 3}}));
}

TEST(HistoryAggregate, MicrosecondsKeepSecondsExactEnough) {
    // None has more than six decimals, so whole microseconds can hold each of them and the round
    // trip may be compared exactly.
    for (double seconds : {0.0, 0.123, 0.25, 1.5, 9.999999, 123.456789}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(fromMicros(toMicros(seconds)), seconds);
    }
    // Values that are no duration become 0. Converting NaN or infinity to an integer is undefined
    // in C++, so they have to be caught before the conversion.
    EXPECT_EQ(toMicros(-1), 0);
    EXPECT_EQ(toMicros(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(toMicros(std::numeric_limits<double>::infinity()), 0);
}

// The apostrophe goes in front of the text first and the CSV quoting follows, so it ends up inside
// the quotes. A tab or carriage return ahead of the sign does not hide it, and -5 gets the
// apostrophe too.
TEST(HistoryCsv, CellsAreQuotedAndFormulasMadeInert) {
    struct Case {
        const char* text;
        const char* cell;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"=1+2", "'=1+2"},
        {"+33 1", "'+33 1"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"\t=1+2", "'\t=1+2"},
        {"\r=1+2", "\"'\r=1+2\""},
        {"a=b", "a=b"},  // only a leading sign matters
        {"a\t=b", "a\t=b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csvCell(c.text), c.cell);
    }
}

TEST(HistoryCsv, TimesAreUtcWithMilliseconds) {
    EXPECT_EQ(isoTimeUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoTimeUtc(1'797'495'300'123), "2026-12-17T08:15:00.123Z");
    // One millisecond before the epoch belongs to the previous second, so the milliseconds read
    // 999 and are never negative.
    EXPECT_EQ(isoTimeUtc(-1), "1969-12-31T23:59:59.999Z");

    std::ostringstream out;
    writeCsvRow(out, 1'797'495'300'123, "DOWN", 0.25, 512, TargetId{"Web, main", "=cmd", "https://x/?a=1,2"}, "",
                std::nullopt);
    // Target names go through the same quoting as other text. An empty message and a missing
    // certificate still leave their cells, so the row keeps nine columns, and it ends in CRLF.
    EXPECT_EQ(out.str(), "2026-12-17T08:15:00.123Z,DOWN,0.25,512,\"Web, main\",'=cmd,\"https://x/?a=1,2\",,\r\n");
}

// Rounding goes down, not towards zero: 1.5 days past expiry is -2, where integer division would
// give -1. So 0 means less than a day left, and a certificate that expired 1 ms ago already shows
// -1.
TEST(HistoryCsv, CertificateDaysLeftAreWholeDaysRoundedDown) {
    constexpr std::int64_t kAt = 1'797'495'300'123;
    constexpr std::int64_t kDay = 24 * kHourMs;
    struct Case {
        const char* name;
        std::optional<std::int64_t> notAfter;
        const char* cell;
    };
    const Case cases[] = {
        {"10.5 days ahead", kAt + 10 * kDay + kDay / 2, "10"},
        {"exactly 10 days ahead", kAt + 10 * kDay, "10"},
        {"1 ms short of 10 days", kAt + 10 * kDay - 1, "9"},
        {"expiring later the same day", kAt + 1, "0"},
        {"expiring at the check's time", kAt, "0"},
        {"expired 1 ms before", kAt - 1, "-1"},
        {"expired 1.5 days before", kAt - kDay - kDay / 2, "-2"},
        {"expired exactly 2 days before", kAt - 2 * kDay, "-2"},
        {"no certificate read", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        writeCsvRow(out, kAt, "UP", 0.5, 10, TargetId{"s", "n", "https://x/"}, "", c.notAfter);
        EXPECT_EQ(out.str(), std::string("2026-12-17T08:15:00.123Z,UP,0.5,10,s,n,https://x/,,") + c.cell + "\r\n");
    }
}

}  // namespace
}  // namespace tallowick::history
