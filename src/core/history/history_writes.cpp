// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/redact.h"
#include "history/history_store_impl.h"
#include "monitor/verdict.h"

namespace tallowick::history {
namespace {

// Writes check results and mails to the history database, and empties it, each job in one
// transaction. writeBatch turns each record's target into a row id, inserts the result, adds it to
// an in-memory hour total and works out the target's present state; the totals and states are
// written once, after the last record. New ids and states wait in local maps and join targetIds
// and presentRows only after COMMIT, so a rollback leaves nothing false in those caches.
bool newerCertificate(const CheckRecord& record, std::optional<std::int64_t> keptAt) {
    return record.certificate && (!keptAt || *keptAt <= record.endedAtMs);
}

// Counts one check into its hour of the roll-up.
void foldIntoHour(HourDelta& hour, Status status, std::int64_t micros) {
    ++hour.checks;
    // A DOWN check is counted but adds no time: UP at 200,000, SLOW at 600,000 and one DOWN give
    // checks 3, sum 800,000, min 200,000 and max 600,000.
    if (status == Status::Down) {
        ++hour.down;
        return;
    }
    if (status == Status::Slow) ++hour.slow;
    hour.sum += micros;
    hour.min = std::min(hour.min.value_or(micros), micros);
    hour.max = std::max(hour.max.value_or(micros), micros);
}

// The present state after `record`, given the one before it; none when the record changes nothing
// (an older result changes the present only by a certificate read after the one kept).
std::optional<PresentRow> presentAfter(const std::optional<PresentRow>& before, const CheckRecord& record,
                                       std::int64_t micros, std::string message) {
    // Equal end times do not count as older. With lastAt 1000 and certAt 400, a record ended at
    // 900 that read a certificate replaces only the certificate and its time; without one it gives
    // nullopt.
    const bool older = before && before->lastAt > record.endedAtMs;
    if (older && !newerCertificate(record, before->certAt)) return std::nullopt;
    PresentRow row = older ? *before
                           : PresentRow{record.status, record.endedAtMs, record.endedAtMs, micros, std::move(message),
                                        before ? before->certificate : std::nullopt,
                                        before ? before->certAt : std::nullopt};
    // An unchanged status keeps its start: UP since 100 and UP again at 200 stays since 100, while
    // DOWN at 300 starts at 300.
    if (!older && before && before->status == record.status) row.since = before->since;
    // A check that read no certificate (the server never answered) keeps the last reading.
    if (newerCertificate(record, row.certAt)) {
        row.certificate = record.certificate;
        row.certAt = record.endedAtMs;
    }
    return row;
}

}  // namespace

using Impl = HistoryStore::Impl;

std::optional<std::int64_t> Impl::targetIdOf(const TargetId& target, std::map<TargetId, std::int64_t>& made) {
    if (auto known = targetIds.find(target); known != targetIds.end()) return known->second;
    // Ids made in this transaction are tried before the table: the query would find the
    // uncommitted row and put its id into targetIds, where it would outlive a rollback.
    if (auto fresh = made.find(target); fresh != made.end()) return fresh->second;
    const std::string key = targetKey(target.labelServer, target.labelName, target.url);
    {
        sql::StmtUse use(findTarget);
        findTarget.bind(1, key);
        int code = findTarget.step();
        if (code == SQLITE_ROW) {
            std::int64_t id = findTarget.integer(0);
            targetIds.emplace(target, id);
            return id;
        }
        if (code != SQLITE_DONE) {
            db.noteFailure(code);
            return std::nullopt;
        }
    }
    addTarget.bind(1, key).bind(2, target.labelServer).bind(3, target.labelName);
    addTarget.bind(4, redactUrlCredentials(target.url));
    if (int code = addTarget.run(); code != SQLITE_DONE) {
        db.noteFailure(code);
        return std::nullopt;
    }
    std::int64_t id = sqlite3_last_insert_rowid(db.handle());
    made.emplace(target, id);
    return id;
}

// The outer optional is empty when the read failed, the inner one when the target has no stored
// state yet. A row read here is not cached; writeBatch fills presentRows after its commit.
std::optional<std::optional<PresentRow>> Impl::presentOf(std::int64_t id) {
    if (auto known = presentRows.find(id); known != presentRows.end()) return std::optional<PresentRow>(known->second);
    sql::StmtUse use(readPresent);
    readPresent.bind(1, id);
    int code = readPresent.step();
    if (code == SQLITE_DONE) return std::optional<PresentRow>();
    if (code != SQLITE_ROW) {
        db.noteFailure(code);
        return std::nullopt;
    }
    return std::optional<PresentRow>(PresentRow{storedStatus(readPresent.integer(0)), readPresent.integer(1),
                                                readPresent.integer(2), readPresent.integer(3),
                                                readPresent.text(4), certificateIn(readPresent, 5),
                                                readPresent.optionalInteger(8)});
}

bool Impl::insertResult(std::int64_t id, const CheckRecord& record, std::int64_t micros, const std::string& message) {
    // A second check of one target ending in the same millisecond hits SQLITE_CONSTRAINT at seq 0
    // and lands at seq 1. The limit on seq ends the loop if the constraint keeps failing. run()
    // clears the bindings, so each try binds everything again.
    for (std::int64_t seq = 0;; ++seq) {
        addResult.bind(1, id).bind(2, record.endedAtMs).bind(3, seq).bind(4, std::int64_t(record.status));
        addResult.bind(5, micros).bind(6, record.bytes).bindTextOrNull(7, message);
        if (record.certificate) addResult.bind(8, record.certificate->notAfterMs);
        int code = addResult.run();
        if (code == SQLITE_DONE) return true;
        if (code != SQLITE_CONSTRAINT || seq >= 10000) {
            db.noteFailure(code);
            return false;
        }
    }
}

bool Impl::writeHours(const HourDeltas& hours) {
    for (const auto& [key, delta] : hours) {
        addHour.bind(1, key.first).bind(2, key.second).bind(3, delta.checks).bind(4, delta.down);
        addHour.bind(5, delta.slow).bind(8, delta.sum);
        // foldIntoHour sets min and max together, so one test covers both. An hour with only DOWN
        // checks leaves parameters 6 and 7 unbound, which SQLite treats as NULL.
        if (delta.min) addHour.bind(6, *delta.min).bind(7, *delta.max);
        if (int code = addHour.run(); code != SQLITE_DONE) {
            db.noteFailure(code);
            return false;
        }
    }
    return true;
}

bool Impl::writePresentRows(const std::map<std::int64_t, PresentRow>& rows) {
    for (const auto& [id, row] : rows) {
        writePresent.bind(1, id).bind(2, std::int64_t(row.status)).bind(3, row.since).bind(4, row.lastAt);
        writePresent.bind(5, row.lastMicros).bindTextOrNull(6, row.lastMessage);
        // Without a certificate, parameters 7 to 10 stay NULL.
        if (row.certificate) {
            writePresent.bind(7, row.certificate->notAfterMs).bindTextOrNull(8, row.certificate->subject);
            writePresent.bindTextOrNull(9, row.certificate->issuer).bind(10, *row.certAt);
        }
        if (int code = writePresent.run(); code != SQLITE_DONE) {
            db.noteFailure(code);
            return false;
        }
    }
    return true;
}

Outcome Impl::writeBatch(std::vector<CheckRecord>& records) {
    // IMMEDIATE takes the write lock now, so a busy database shows before any record is handled.
    // No transaction is open if this fails, hence failed() and not rollback().
    if (!db.exec("BEGIN IMMEDIATE")) return failed();
    std::map<TargetId, std::int64_t> madeIds;
    std::map<std::int64_t, PresentRow> newPresent;
    HourDeltas hours;
    for (const CheckRecord& record : records) {
        std::optional<std::int64_t> id = targetIdOf(record.target, madeIds);
        if (!id) return rollback();
        const std::int64_t micros = toMicros(record.seconds);
        // The monitor redacts its messages; a message that quotes an address some other way
        // still never puts its password on disk.
        std::string message = redactUrlCredentials(record.message);
        if (!insertResult(*id, record, micros, message)) return rollback();
        // An end time of 7,200,005 ms falls in hour 2. Checks of one target and hour share an
        // entry, so the batch writes that hour once.
        foldIntoHour(hours[{*id, floorDiv(record.endedAtMs, kHourMs)}], record.status, micros);

        std::optional<PresentRow> before;
        // A state pending from this batch comes first, since presentOf does not see it; two
        // records of one target thus build on each other.
        if (auto pending = newPresent.find(*id); pending != newPresent.end()) {
            before = pending->second;
        } else {
            auto stored = presentOf(*id);
            if (!stored) return rollback();
            before = *stored;
        }
        if (std::optional<PresentRow> after = presentAfter(before, record, micros, std::move(message)))
            newPresent[*id] = std::move(*after);
    }
    if (!writeHours(hours) || !writePresentRows(newPresent) || !db.exec("COMMIT")) return rollback();
    targetIds.merge(madeIds);
    for (auto& [id, row] : newPresent) presentRows[id] = std::move(row);
    return Outcome::Done;
}

Outcome Impl::writeMail(const MailRecord& mail) {
    if (!db.exec("BEGIN IMMEDIATE")) return failed();
    std::map<TargetId, std::int64_t> madeIds;
    std::optional<std::int64_t> id;
    // A mail about a target not stored yet adds the target's row in the same transaction; a mail
    // without a target leaves parameter 6 NULL.
    if (mail.target) {
        id = targetIdOf(*mail.target, madeIds);
        if (!id) return rollback();
    }
    addMail.bind(1, mail.atMs).bind(2, mail.subject).bind(3, mail.recipients).bind(4, std::int64_t(mail.sent));
    addMail.bindTextOrNull(5, redactUrlCredentials(mail.error));
    if (id) addMail.bind(6, *id);
    if (int code = addMail.run(); code != SQLITE_DONE) {
        db.noteFailure(code);
        return rollback();
    }
    if (!db.exec("COMMIT")) return rollback();
    targetIds.merge(madeIds);
    return Outcome::Done;
}

Outcome Impl::clearAll() {
    if (!db.exec("BEGIN IMMEDIATE")) return failed();
    // targets goes last because the other four tables refer to its ids.
    if (!db.exec("DELETE FROM results; DELETE FROM hours; DELETE FROM present; DELETE FROM mails;"
                 " DELETE FROM targets;"))
        return rollback();
    if (!db.exec("COMMIT")) return rollback();
    // Ids kept past this point would file later results under rows that are gone. The caches are
    // cleared only after COMMIT, because a rollback keeps those rows.
    targetIds.clear();
    presentRows.clear();
    // Give the pages back to the file system; a checkpoint first, so the WAL can shrink too.
    db.exec("PRAGMA incremental_vacuum");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::lock_guard lock(mu);
    current.dropped = 0;
    setOk();
    ++stateVersion;
    return Outcome::Done;
}

}  // namespace tallowick::history
