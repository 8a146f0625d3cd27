// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <tuple>

#include "history/csv.h"
#include "history/history_store_impl.h"
#include "monitor/verdict.h"

namespace tallowick::history {
namespace {

// Answers the questions put to the stored history: the status board, one target's period, recent
// mails and the CSV export. Each public method takes a reader lease and works through that
// reader's prepared statements; those about targets first turn each TargetId into the file's id,
// and an unknown target is an ordinary empty answer. The helpers bind, step and copy the columns
// out by position, so their numbers must match the statements' column order. Any unexpected SQLite
// code is noted on the connection and ends the call with an error.
Error readFailure(sql::Db& db, int code) {
    db.noteFailure(code);
    return Error("history unavailable: " + db.failure().text);
}

// Reads one optional integer from a statement that gives at most one row.
Result<std::optional<std::int64_t>> oneInteger(Reader& r, sql::Stmt& stmt) {
    // The caller binds the parameters before the call. Having no row is not an error but an empty
    // optional, so callers check twice: first the Result, then the optional inside it.
    sql::StmtUse use(stmt);
    int code = stmt.step();
    if (code == SQLITE_ROW) return stmt.optionalInteger(0);
    if (code == SQLITE_DONE) return std::optional<std::int64_t>();
    return std::unexpected(readFailure(r.db, code));
}

Result<std::optional<std::int64_t>> targetIdOf(Reader& r, const TargetId& target) {
    r.targetId.bind(1, targetKey(target.labelServer, target.labelName, target.url));
    return oneInteger(r, r.targetId);
}

struct Counts {
    std::int64_t checks = 0, down = 0;
};

Result<Counts> totals(Reader& r, sql::Stmt& stmt, std::int64_t id, std::int64_t from, std::int64_t to) {
    // A period without whole hours or without an edge arrives as from > to and counts as zero,
    // without a query.
    if (from > to) return Counts{};
    sql::StmtUse use(stmt);
    stmt.bind(1, id).bind(2, from).bind(3, to);
    int code = stmt.step();
    // The statement must give a row even when nothing matches, so SQLITE_DONE is a failure here,
    // unlike in the other helpers.
    if (code != SQLITE_ROW) return std::unexpected(readFailure(r.db, code));
    return Counts{stmt.integer(0), stmt.integer(1)};
}

// Adds up three parts that don't overlap. For 10:20 to 13:10, hours 11 and 12 come from the hourly
// rows, while 10:20 up to 11:00 and 13:00 to 13:10 are counted from raw checks. This keeps a
// 30-day figure cheap and still exact at its edges.
Result<Uptime> uptimeOver(Reader& r, std::int64_t id, std::int64_t firstMs, std::int64_t lastMs) {
    PeriodSplit split = splitPeriod(firstMs, lastMs);
    Counts sum;
    // hoursTotal is bound with hour indexes, rawTotal with milliseconds. rawTotal serves twice,
    // which works because totals is done with it before it returns.
    for (auto [stmt, from, to] : {std::tuple{&r.hoursTotal, split.firstHour, split.lastHour},
                                  std::tuple{&r.rawTotal, split.head.fromMs, split.head.toMs},
                                  std::tuple{&r.rawTotal, split.tail.fromMs, split.tail.toMs}}) {
        Result<Counts> part = totals(r, *stmt, id, from, to);
        if (!part) return std::unexpected(part.error());
        sum.checks += part->checks;
        sum.down += part->down;
    }
    return uptimeOf(sum.checks, sum.down);
}

// The present state kept for a target, into `summary`; left as it is when none is kept.
Result<void> readPresentInto(Reader& r, std::int64_t id, TargetSummary& summary) {
    sql::StmtUse use(r.present);
    r.present.bind(1, id);
    int code = r.present.step();
    if (code == SQLITE_ROW) {
        summary.status = storedStatus(r.present.integer(0));
        summary.sinceMs = r.present.integer(1);
        summary.lastAtMs = r.present.integer(2);
        summary.lastSeconds = fromMicros(r.present.integer(3));
        summary.lastMessage = r.present.text(4);
        // The certificate's columns start at 5 and the next one read is 8, so a column added to
        // this statement shifts both numbers.
        summary.certificate = certificateIn(r.present, 5);
        summary.certificateAtMs = r.present.optionalInteger(8);
    } else if (code != SQLITE_DONE) {
        return std::unexpected(readFailure(r.db, code));
    }
    return {};
}

Result<std::vector<HourTotals>> sparkHours(Reader& r, std::int64_t id, std::int64_t firstHour, std::int64_t lastHour) {
    std::vector<HourTotals> rows;
    sql::StmtUse use(r.sparkRows);
    r.sparkRows.bind(1, id).bind(2, firstHour).bind(3, lastHour);
    int code;
    // The loop stops at any code but SQLITE_ROW, so the check after it is what tells the end of
    // the rows from a failure. On failure the rows gathered so far are dropped rather than passed
    // on as a complete answer.
    while ((code = r.sparkRows.step()) == SQLITE_ROW)
        rows.push_back(HourTotals{r.sparkRows.integer(0), r.sparkRows.integer(1), r.sparkRows.integer(2),
                                  r.sparkRows.integer(3)});
    if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    return rows;
}

// One status board row of a target the file knows (by its id).
Result<TargetSummary> summaryOf(Reader& r, std::int64_t id, std::int64_t nowMs, std::int64_t firstSparkHour,
                                std::int64_t lastSparkHour) {
    TargetSummary summary;
    if (Result<void> present = readPresentInto(r, id, summary); !present) return std::unexpected(present.error());
    for (auto [uptime, days] : {std::pair{&summary.day, 1}, std::pair{&summary.week, 7}, std::pair{&summary.month, 30}}) {
        // Both ends are inclusive, hence the + 1: one day runs from nowMs - 86,399,999 to nowMs,
        // which is exactly 86,400,000 ms.
        Result<Uptime> figure = uptimeOver(r, id, nowMs - days * kDayMs + 1, nowMs);
        if (!figure) return std::unexpected(figure.error());
        *uptime = *figure;
    }
    Result<std::vector<HourTotals>> hours = sparkHours(r, id, firstSparkHour, lastSparkHour);
    if (!hours) return std::unexpected(hours.error());
    summary.spark = sparkOf(*hours, firstSparkHour, lastSparkHour);
    r.firstAt.bind(1, id);
    Result<std::optional<std::int64_t>> first = oneInteger(r, r.firstAt);
    if (!first) return std::unexpected(first.error());
    summary.firstAtMs = *first;
    return summary;
}

// The incident a target was in at fromMs, if any, with its real start: the first check after its
// last working one.
Result<std::optional<Incident>> incidentRunningAt(Reader& r, std::int64_t id, std::int64_t fromMs) {
    // With UP at 100, DOWN at 200 and 300, and fromMs at 350, the last check before is DOWN, the
    // last working one is at 100 and the first after that is at 200. The incident therefore starts
    // at 200, not at 300 or 350.
    r.lastBefore.bind(1, id).bind(2, fromMs);
    Result<std::optional<std::int64_t>> lastStatus = oneInteger(r, r.lastBefore);
    if (!lastStatus) return std::unexpected(lastStatus.error());
    if (!*lastStatus || **lastStatus != std::int64_t(Status::Down)) return std::optional<Incident>();
    // These values stand when the target has no working check before fromMs: the search then
    // begins ahead of all its checks, and the incident starts at the first one kept. The sequence
    // number orders checks that share a millisecond.
    std::int64_t afterAt = std::numeric_limits<std::int64_t>::min(), afterSeq = -1;
    {
        sql::StmtUse use(r.lastUpBefore);
        r.lastUpBefore.bind(1, id).bind(2, fromMs);
        int code = r.lastUpBefore.step();
        if (code == SQLITE_ROW) {
            afterAt = r.lastUpBefore.integer(0);
            afterSeq = r.lastUpBefore.integer(1);
        } else if (code != SQLITE_DONE) {
            return std::unexpected(readFailure(r.db, code));
        }
    }
    // endMs stays empty because only checks before fromMs were looked at; incidentsOf gets this
    // incident together with the period's samples.
    sql::StmtUse use(r.firstAfter);
    r.firstAfter.bind(1, id).bind(2, afterAt).bind(3, afterSeq);
    int code = r.firstAfter.step();
    if (code == SQLITE_ROW)
        return std::optional<Incident>(
            Incident{.startMs = r.firstAfter.integer(0), .endMs = std::nullopt, .message = r.firstAfter.text(1)});
    if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    return std::optional<Incident>();
}

Result<std::vector<Sample>> samplesIn(Reader& r, std::int64_t id, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<Sample> samples;
    sql::StmtUse use(r.samples);
    r.samples.bind(1, id).bind(2, fromMs).bind(3, toMs);
    int code;
    while ((code = r.samples.step()) == SQLITE_ROW) {
        Sample sample{r.samples.integer(0), storedStatus(r.samples.integer(1)), fromMicros(r.samples.integer(2)), {}};
        // Only incidents use the message, so the text of other checks is not copied; a long period
        // can hold very many of them.
        if (sample.status == Status::Down) sample.message = r.samples.text(3);
        samples.push_back(std::move(sample));
    }
    if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    return samples;
}

Result<std::vector<MailRecord>> mailsAbout(Reader& r, std::int64_t id, const TargetId& target, std::int64_t fromMs,
                                           std::int64_t toMs) {
    std::vector<MailRecord> mails;
    sql::StmtUse use(r.mails);
    r.mails.bind(1, id).bind(2, fromMs).bind(3, toMs);
    int code;
    // The rows were chosen by the target's id, so each record gets the caller's target and this
    // one key, built once ahead of the loop.
    const std::string key = targetKey(target.labelServer, target.labelName, target.url);
    while ((code = r.mails.step()) == SQLITE_ROW)
        mails.push_back(MailRecord{r.mails.integer(0), r.mails.text(1), r.mails.text(2), r.mails.integer(3) != 0,
                                   r.mails.text(4), target, key});
    if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    return mails;
}

}  // namespace

using Impl = HistoryStore::Impl;

Result<std::vector<TargetSummary>> HistoryStore::status(const std::vector<TargetId>& targets, std::int64_t nowMs) {
    Result<Impl::ReaderLease> lease = impl_->reader();
    if (!lease) return std::unexpected(lease.error());
    Reader& r = *lease->reader;
    // The hour that holds the start of the last 24 hours is included whole. At 10:30 the points
    // run from yesterday's hour 10 to today's hour 10, which makes 25; only in the last
    // millisecond of an hour are there 24. The range is worked out once, so that all the targets
    // share the same hours.
    const std::int64_t firstSparkHour = floorDiv(nowMs - kDayMs + 1, kHourMs);
    const std::int64_t lastSparkHour = floorDiv(nowMs, kHourMs);
    std::vector<TargetSummary> summaries;
    summaries.reserve(targets.size());
    for (const TargetId& target : targets) {
        Result<std::optional<std::int64_t>> id = targetIdOf(r, target);
        if (!id) return std::unexpected(id.error());
        // An unknown target still gets a summary, with a sparkline of full length and no values,
        // so that the result at each index belongs to the target at that index.
        if (!*id) {
            TargetSummary unknown;
            unknown.spark = sparkOf({}, firstSparkHour, lastSparkHour);
            summaries.push_back(std::move(unknown));
            continue;
        }
        Result<TargetSummary> summary = summaryOf(r, **id, nowMs, firstSparkHour, lastSparkHour);
        // One failed read gives up the whole board; no partial list is returned.
        if (!summary) return std::unexpected(summary.error());
        summaries.push_back(std::move(*summary));
    }
    return summaries;
}

Result<TargetHistory> HistoryStore::history(const TargetId& target, std::int64_t fromMs, std::int64_t toMs,
                                            std::size_t maxBuckets) {
    if (toMs < fromMs) return fail("the period ends before it begins");
    TargetHistory result;
    result.fromMs = fromMs;
    result.toMs = toMs;
    result.bucketMs = bucketSizeFor(fromMs, toMs, maxBuckets);
    Result<Impl::ReaderLease> lease = impl_->reader();
    if (!lease) return std::unexpected(lease.error());
    Reader& r = *lease->reader;
    Result<std::optional<std::int64_t>> found = targetIdOf(r, target);
    if (!found) return std::unexpected(found.error());
    // The answer for an unknown target still carries the period and the bucket size, with empty
    // lists.
    if (!*found) return result;
    const std::int64_t id = **found;

    // An incident already going at fromMs keeps its real start.
    Result<std::optional<Incident>> running = incidentRunningAt(r, id, fromMs);
    if (!running) return std::unexpected(running.error());
    // The samples are read once and serve both buckets and incidents, so the two can't disagree
    // about a check that arrives meanwhile. The whole period is held in memory for this.
    Result<std::vector<Sample>> samples = samplesIn(r, id, fromMs, toMs);
    if (!samples) return std::unexpected(samples.error());
    result.buckets = bucketsOf(*samples, result.bucketMs);
    result.incidents = incidentsOf(*samples, std::move(*running));

    Result<std::vector<MailRecord>> mails = mailsAbout(r, id, target, fromMs, toMs);
    if (!mails) return std::unexpected(mails.error());
    result.mails = std::move(*mails);
    // Asked without the period, so firstAtMs may lie well before fromMs.
    r.firstAt.bind(1, id);
    Result<std::optional<std::int64_t>> first = oneInteger(r, r.firstAt);
    if (!first) return std::unexpected(first.error());
    result.firstAtMs = *first;
    return result;
}

Result<std::vector<MailRecord>> HistoryStore::recentMails(std::size_t limit) {
    Result<Impl::ReaderLease> lease = impl_->reader();
    if (!lease) return std::unexpected(lease.error());
    Reader& r = *lease->reader;
    std::vector<MailRecord> mails;
    sql::StmtUse use(r.recentMails);
    // The cap keeps the conversion to a signed number exact: the largest size_t would otherwise
    // turn into -1.
    r.recentMails.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, 1'000'000)));
    int code;
    while ((code = r.recentMails.step()) == SQLITE_ROW) {
        MailRecord mail{r.recentMails.integer(0), r.recentMails.text(1), r.recentMails.text(2),
                        r.recentMails.integer(3) != 0, r.recentMails.text(4), std::nullopt, std::nullopt};
        // Column 5 decides for the target as a whole: when it is NULL, both targetKey and target
        // stay empty, otherwise both are set.
        if (!r.recentMails.isNull(5)) {
            mail.targetKey = r.recentMails.text(5);
            mail.target = TargetId{r.recentMails.text(6), r.recentMails.text(7), r.recentMails.text(8)};
        }
        mails.push_back(std::move(mail));
    }
    if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    return mails;
}

Result<std::size_t> HistoryStore::exportCsv(const TargetId& target, std::int64_t fromMs, std::int64_t toMs,
                                            std::ostream& out) {
    Result<Impl::ReaderLease> lease = impl_->reader();
    if (!lease) return std::unexpected(lease.error());
    Reader& r = *lease->reader;
    Result<std::optional<std::int64_t>> found = targetIdOf(r, target);
    if (!found) return std::unexpected(found.error());
    // Written only after the lease and the lookup have succeeded, so those errors leave the stream
    // untouched. An unknown target gives a file with just the header and a count of 0.
    out << kCsvHeader;
    std::size_t rows = 0;
    if (*found) {
        sql::StmtUse use(r.csvRows);
        r.csvRows.bind(1, **found).bind(2, fromMs).bind(3, toMs);
        int code;
        // Rows go straight to the stream instead of being gathered, so the length of the period
        // doesn't cost memory. If a read fails midway, the rows before it are already written, and
        // the caller has to treat the output as incomplete.
        while ((code = r.csvRows.step()) == SQLITE_ROW) {
            writeCsvRow(out, r.csvRows.integer(0), statusText(storedStatus(r.csvRows.integer(1))),
                        fromMicros(r.csvRows.integer(2)), r.csvRows.integer(3), target, r.csvRows.text(4),
                        r.csvRows.optionalInteger(5));
            ++rows;
        }
        if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    }
    // Flushed before the test because a full disk may show only when buffered data is written out.
    // An error in an earlier row is caught here too, as a stream keeps its failed state.
    out.flush();
    if (!out) return fail("the CSV file could not be written");
    return rows;
}

}  // namespace tallowick::history
