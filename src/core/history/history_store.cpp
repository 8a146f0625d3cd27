// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "base/files.h"
#include "base/redact.h"
#include "history/aggregate.h"
#include "history/csv.h"
#include "history/history_file.h"
#include "history/schema.h"
#include "history/sqlite.h"
#include "monitor/verdict.h"

namespace tallowick::history {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::chrono::seconds kDrainLimit{2};            // the destructor's wait for queued results
constexpr std::chrono::seconds kFirstOpenWait{30};        // a query's wait for the file to be opened
constexpr std::chrono::seconds kClearWait{60};
constexpr std::chrono::minutes kIdleTick{1};              // re-checks whether pruning is due
constexpr std::int64_t kPruneRowsPerStep = 4000;
constexpr std::size_t kMailQueueLimit = 1000;

const char* const kPausedText = "paused: the history file is in use";

std::string behindText(std::uint64_t dropped) {
    return "history is behind: " + std::to_string(dropped) + " results were not stored";
}

std::int64_t systemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How a write or an open ended. NotAFile: something that is no regular file stands at the path,
// unopened.
enum class Outcome { Done, Busy, Damaged, NotAFile, Failed };

Outcome classify(const sql::Failure& failure) {
    if (failure.busy()) return Outcome::Busy;
    if (failure.damaged()) return Outcome::Damaged;
    return Outcome::Failed;
}

struct BatchItem {
    std::vector<CheckRecord> records;
};
struct MailItem {
    MailRecord mail;
};
struct BarrierItem {};
struct ClearItem {
    std::shared_ptr<std::promise<Result<void>>> done;
};

struct Item {
    std::uint64_t seq = 0;
    std::variant<BatchItem, MailItem, BarrierItem, ClearItem> work;
    std::size_t results() const {
        auto* batch = std::get_if<BatchItem>(&work);
        return batch ? batch->records.size() : 0;
    }
};

struct PresentRow {
    Status status;
    std::int64_t since, lastAt, lastMicros;
    std::string lastMessage;
    std::optional<CertificateRecord> certificate;
    std::optional<std::int64_t> certAt;
};

// A target's present state, as the writer and the readers select it.
constexpr const char* kReadPresent =
    "SELECT status, since, lastAt, lastMicros, lastMessage, certNotAfter, certSubject, certIssuer, certAt"
    " FROM present WHERE target = ?1";

// The certificate in columns first (notAfter), first + 1 (subject) and first + 2 (issuer) of the
// current row; none when notAfter is NULL.
std::optional<CertificateRecord> certificateIn(const sql::Stmt& stmt, int first) {
    if (stmt.isNull(first)) return std::nullopt;
    return CertificateRecord{stmt.integer(first), stmt.text(first + 1), stmt.text(first + 2)};
}

// A read connection with its statements, prepared once.
struct Reader {
    sql::Db db;
    std::uint64_t generation = 0;
    sql::Stmt targetId, present, hoursTotal, rawTotal, sparkRows, firstAt, lastBefore, lastUpBefore, firstAfter,
        samples, mails, recentMails, csvRows;
};

}  // namespace

struct HistoryStore::Impl {
    HistoryOptions options;

    mutable std::mutex mu;
    std::condition_variable wake;  // the writer: work, a state to deliver, stopping
    std::condition_variable done;  // flush and clear: progress
    std::deque<Item> queue;
    std::size_t queuedResults = 0, queuedMails = 0;
    std::uint64_t nextSeq = 1, doneSeq = 0;
    StoreState current;
    std::uint64_t stateVersion = 0, deliveredVersion = 0;
    bool firstOpenDone = false;
    bool stopping = false;
    SteadyClock::time_point drainDeadline;
    std::uint64_t generation = 1;  // grows when the file is replaced; readers on an older one reopen

    std::mutex readersMu;
    std::vector<std::unique_ptr<Reader>> idleReaders;

    // The writer thread's own.
    sql::Db db;
    sql::Stmt findTarget, addTarget, addResult, addHour, readPresent, writePresent, addMail, pruneTargetAfter,
        pruneLimit, pruneResults, pruneHours, pruneMails;
    std::map<TargetId, std::int64_t> targetIds;
    std::map<std::int64_t, PresentRow> presentRows;
    std::int64_t prunedHour = std::numeric_limits<std::int64_t>::min();  // roll-up hours before it are gone
    std::int64_t pruneCursor = 0;                                        // the next target id to prune
    std::string notAFileKind;  // what the last open found at the path, when it was no file: "a FIFO"

    std::jthread writer;

    explicit Impl(HistoryOptions given) : options(std::move(given)) {
        if (!options.nowMs) options.nowMs = systemNowMs;
        if (options.queueLimit == 0) options.queueLimit = 1;
    }

    std::int64_t now() const { return options.nowMs(); }

    // --- state, under mu ---------------------------------------------------------------------

    void setState(StoreState::Kind kind, std::string text) {
        if (current.kind == kind && current.text == text) return;
        current.kind = kind;
        current.text = std::move(text);
        ++stateVersion;
        wake.notify_all();
    }

    // Back to Ok after a pause or a failure; the count of lost results is the news, if any.
    void setOk() { setState(StoreState::Kind::Ok, current.dropped ? behindText(current.dropped) : std::string()); }

    void countDropped(std::size_t results) {
        if (results == 0) return;
        current.dropped += results;
        if (current.kind == StoreState::Kind::Ok) current.text = behindText(current.dropped);
        ++stateVersion;
        wake.notify_all();
    }

    // Everything queued is lost (the store cannot be written).
    void dropQueued(const std::string& why) {
        std::size_t lost = 0;
        for (Item& item : queue) {
            lost += item.results();
            if (auto* clear = std::get_if<ClearItem>(&item.work)) clear->done->set_value(fail(why));
            doneSeq = item.seq;
        }
        queue.clear();
        queuedResults = queuedMails = 0;
        countDropped(lost);
        done.notify_all();
    }

    // --- the writer ----------------------------------------------------------------------------

    void run() {
        Outcome opened = openStore();
        std::unique_lock lock(mu);
        firstOpenDone = true;
        done.notify_all();
        SteadyClock::time_point nextAttempt = SteadyClock::now() + options.retryEvery;
        bool open = opened == Outcome::Done;
        // Opens or recovers the file without the lock held; the next try, if it failed, waits.
        auto settle = [&](auto attempt) {
            lock.unlock();
            opened = attempt();
            lock.lock();
            open = opened == Outcome::Done;
            nextAttempt = SteadyClock::now() + options.retryEvery;
        };
        for (;;) {
            if (deliveredVersion != stateVersion) {
                StoreState snapshot = current;
                deliveredVersion = stateVersion;
                lock.unlock();
                deliver(snapshot);
                lock.lock();
                continue;
            }
            if (stopping && (queue.empty() || !open || SteadyClock::now() >= drainDeadline)) break;
            if (!open) {
                if (stopping) break;
                if (SteadyClock::now() < nextAttempt) {
                    wake.wait_until(lock, nextAttempt, [&] { return stopping || deliveredVersion != stateVersion; });
                    continue;
                }
                settle([&] { return openStore(); });
                continue;
            }
            if (!queue.empty()) {
                Item& item = queue.front();  // deque references survive push_back
                lock.unlock();
                Outcome outcome = perform(item);
                lock.lock();
                if (outcome == Outcome::Done) {
                    queuedResults -= item.results();
                    if (std::holds_alternative<MailItem>(item.work)) --queuedMails;
                    doneSeq = item.seq;
                    queue.pop_front();
                    done.notify_all();
                    if (current.kind != StoreState::Kind::Ok) setOk();
                    continue;
                }
                settle([&] { return recover(outcome); });
                continue;
            }
            if (pruneDue()) {
                lock.unlock();
                Outcome outcome = pruneStep();
                lock.lock();
                if (outcome != Outcome::Done) settle([&] { return recover(outcome); });
                continue;
            }
            if (stopping) break;
            wake.wait_for(lock, kIdleTick,
                          [&] { return stopping || !queue.empty() || deliveredVersion != stateVersion; });
        }
        lock.unlock();
        closeWriter();
    }

    void deliver(const StoreState& snapshot) {
        if (!options.onStateChange) return;
        try {
            options.onStateChange(snapshot);
        } catch (...) {
            // The listener's failure is its own; the store carries on.
        }
    }

    // After a failed write or prune: a busy file pauses, a damaged one is replaced, anything else
    // makes the store unavailable and drops what is queued. Gives how the file stands afterwards.
    Outcome recover(Outcome outcome) {
        if (outcome == Outcome::Busy) {
            closeWriter();
            std::lock_guard lock(mu);
            setState(StoreState::Kind::Paused, kPausedText);
            return Outcome::Busy;
        }
        if (outcome == Outcome::Damaged) {
            closeWriter();
            return openStore();
        }
        std::string why = "history unavailable: " + db.failure().text;
        closeWriter();
        std::lock_guard lock(mu);
        setState(StoreState::Kind::Unavailable, why);
        dropQueued(why);
        return Outcome::Failed;
    }

    void closeWriter() {
        for (sql::Stmt* stmt : {&findTarget, &addTarget, &addResult, &addHour, &readPresent, &writePresent, &addMail,
                                &pruneTargetAfter, &pruneLimit, &pruneResults, &pruneHours, &pruneMails})
            *stmt = sql::Stmt();
        db.close();
        targetIds.clear();
        presentRows.clear();
    }

    void unavailable(std::string why) {
        closeWriter();
        std::lock_guard lock(mu);
        setState(StoreState::Kind::Unavailable, why);
        dropQueued(why);
    }

    // Opens the file, checks it, moves a damaged one (or whatever is no file) aside, and brings the
    // schema up to date.
    Outcome openStore() {
        Outcome outcome = openOnce();
        if (outcome != Outcome::Damaged && outcome != Outcome::NotAFile) return outcome;
        closeWriter();
        const bool damaged = outcome == Outcome::Damaged;
        Result<std::string> moved = moveAside();
        if (!moved) {
            unavailable(damaged ? "history unavailable: a damaged history file could not be moved aside: " +
                                      moved.error().message
                                : "history unavailable: " + options.path + " is " + notAFileKind +
                                      ", not a file, and could not be moved aside: " + moved.error().message);
            return Outcome::Failed;
        }
        {
            std::lock_guard lock(mu);
            ++generation;
        }
        const std::string movedText =
            damaged ? "a damaged history file was moved aside as " + *moved
                    : options.path + " was " + notAFileKind + ", not a file; it was moved aside as " + *moved;
        outcome = openOnce();
        if (outcome == Outcome::Done) {
            std::lock_guard lock(mu);
            setState(StoreState::Kind::Ok, movedText + "; a new one was started");
        } else if (outcome == Outcome::Damaged) {
            unavailable("history unavailable: the new history file is damaged too: " + db.failure().text);
            return Outcome::Failed;
        } else if (outcome == Outcome::NotAFile) {
            unavailable("history unavailable: " + options.path + " is " + notAFileKind + ", not a file, again after " +
                        *moved + " was moved aside");
            return Outcome::Failed;
        }
        return outcome;
    }

    Outcome openOnce() {
        const std::filesystem::path file(options.path);
        if (file.has_parent_path()) {
            if (Result<void> made = createFolders(file.parent_path().string()); !made) {
                unavailable("history unavailable: " + made.error().message);
                return Outcome::Failed;
            }
        }
        // Judged before SQLite opens it: a FIFO or a device is never opened at all, and closing a
        // connection to a file that is plainly no database would delete the -wal and -shm beside
        // it, which are moved aside too.
        const FileCheck checked = prepareDatabaseFile(options.path);
        switch (checked.kind) {
        case FileCheck::Kind::Ready:
            break;
        case FileCheck::Kind::Damaged:
            db.noteFailure(SQLITE_NOTADB, checked.text);
            return Outcome::Damaged;
        case FileCheck::Kind::NotAFile:
            notAFileKind = checked.text;
            return Outcome::NotAFile;
        case FileCheck::Kind::Failed:
            unavailable("history unavailable: " + checked.text);
            return Outcome::Failed;
        }
        if (!db.open(options.path, sql::Db::Mode::ReadWrite, options.busyTimeout)) return openFailed();

        std::optional<std::int64_t> version = db.queryInteger("PRAGMA user_version");
        if (!version) return openFailed();
        if (*version > kSchemaVersion) {
            unavailable("history unavailable: the history file was written by a newer version of Tallowick (schema " +
                        std::to_string(*version) + "); it was left unchanged");
            return Outcome::Failed;
        }
        // quick_check reads the whole file (seconds for months of history); an up-to-date file
        // can be read meanwhile. Should it fail, the file is moved aside and readers reopen.
        if (*version == kSchemaVersion) {
            std::lock_guard lock(mu);
            firstOpenDone = true;
            done.notify_all();
        }
        sql::Stmt check(db, "PRAGMA quick_check");
        if (!check.ok()) return openFailed();
        int code = check.step();
        if (code != SQLITE_ROW) {
            db.noteFailure(code);
            return openFailed();
        }
        if (check.text(0) != "ok") {
            db.noteFailure(SQLITE_CORRUPT, "quick_check: " + check.text(0));
            check = sql::Stmt();
            return Outcome::Damaged;
        }
        check = sql::Stmt();

        if (!migrate(db, static_cast<int>(*version))) return openFailed();
        sql::Stmt journal(db, "PRAGMA journal_mode = WAL");
        if (!journal.ok()) return openFailed();
        code = journal.step();
        if (code != SQLITE_ROW) {
            db.noteFailure(code);
            return openFailed();
        }
        journal = sql::Stmt();
        if (!db.exec("PRAGMA synchronous = NORMAL")) return openFailed();
        if (!prepareWriter()) return openFailed();
        std::lock_guard lock(mu);
        if (current.kind != StoreState::Kind::Ok) setOk();
        return Outcome::Done;
    }

    Outcome openFailed() {
        Outcome outcome = classify(db.failure());
        if (outcome == Outcome::Busy) {
            closeWriter();
            std::lock_guard lock(mu);
            setState(StoreState::Kind::Paused, kPausedText);
            return outcome;
        }
        if (outcome == Outcome::Damaged) return outcome;
        unavailable("history unavailable: " + db.failure().text + " (" + options.path + ")");
        return Outcome::Failed;
    }

    bool prepareWriter() {
        struct Def {
            sql::Stmt* stmt;
            const char* text;
        };
        const Def defs[] = {
            {&findTarget, "SELECT id FROM targets WHERE key = ?1"},
            {&addTarget, "INSERT INTO targets(key, server, name, url) VALUES(?1, ?2, ?3, ?4)"},
            {&addResult,
             "INSERT INTO results(target, at, seq, status, micros, bytes, message, certNotAfter)"
             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"},
            {&addHour,
             "INSERT INTO hours(target, hour, checks, down, slow, minMicros, maxMicros, sumMicros)"
             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(target, hour) DO UPDATE SET"
             " checks = checks + excluded.checks, down = down + excluded.down, slow = slow + excluded.slow,"
             " minMicros = CASE WHEN minMicros IS NULL OR excluded.minMicros < minMicros"
             "                  THEN coalesce(excluded.minMicros, minMicros) ELSE minMicros END,"
             " maxMicros = CASE WHEN maxMicros IS NULL OR excluded.maxMicros > maxMicros"
             "                  THEN coalesce(excluded.maxMicros, maxMicros) ELSE maxMicros END,"
             " sumMicros = sumMicros + excluded.sumMicros"},
            {&readPresent, kReadPresent},
            {&writePresent,
             "INSERT OR REPLACE INTO present(target, status, since, lastAt, lastMicros, lastMessage,"
             " certNotAfter, certSubject, certIssuer, certAt) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"},
            {&addMail,
             "INSERT INTO mails(at, subject, recipients, sent, error, target) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"},
            {&pruneTargetAfter, "SELECT id FROM targets WHERE id >= ?1 ORDER BY id LIMIT 1"},
            {&pruneLimit, "SELECT at FROM results WHERE target = ?1 AND at < ?2 ORDER BY at LIMIT 1 OFFSET ?3"},
            {&pruneResults, "DELETE FROM results WHERE target = ?1 AND at < ?2"},
            {&pruneHours, "DELETE FROM hours WHERE target = ?1 AND hour < ?2"},
            {&pruneMails, "DELETE FROM mails WHERE id IN (SELECT id FROM mails WHERE at < ?1 ORDER BY at LIMIT ?2)"},
        };
        for (const Def& def : defs) {
            *def.stmt = sql::Stmt(db, def.text);
            if (!def.stmt->ok()) return false;
        }
        return true;
    }

    Result<std::string> moveAside() { return moveDatabaseAside(options.path, now()); }

    // --- writing -------------------------------------------------------------------------------

    Outcome perform(Item& item) {
        if (auto* batch = std::get_if<BatchItem>(&item.work)) return writeBatch(batch->records);
        if (auto* mail = std::get_if<MailItem>(&item.work)) return writeMail(mail->mail);
        if (auto* clear = std::get_if<ClearItem>(&item.work)) {
            Outcome outcome = clearAll();
            if (outcome == Outcome::Done)
                clear->done->set_value({});
            else if (outcome != Outcome::Busy)
                clear->done->set_value(fail("history could not be cleared: " + db.failure().text));
            else {
                // A file in use: the caller hears it now rather than after the pause.
                clear->done->set_value(fail(kPausedText));
                return Outcome::Done;
            }
            return outcome == Outcome::Damaged ? outcome : Outcome::Done;
        }
        // A barrier: flush() also waits for pruning that is already due.
        while (pruneDue()) {
            Outcome outcome = pruneStep();
            if (outcome != Outcome::Done) return outcome;
        }
        return Outcome::Done;
    }

    Outcome failed() { return classify(db.failure()); }

    Outcome rollback() {
        Outcome outcome = failed();
        sql::Failure failure = db.failure();
        db.exec("ROLLBACK");
        db.noteFailure(failure.code, failure.text);
        return outcome;
    }

    // The id of a target, made when new; `made` collects ids that exist only once the transaction commits.
    std::optional<std::int64_t> targetIdOf(const TargetId& target, std::map<TargetId, std::int64_t>& made) {
        if (auto known = targetIds.find(target); known != targetIds.end()) return known->second;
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

    std::optional<std::optional<PresentRow>> presentOf(std::int64_t id) {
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

    static bool newerCertificate(const CheckRecord& record, std::optional<std::int64_t> keptAt) {
        return record.certificate && (!keptAt || *keptAt <= record.endedAtMs);
    }

    struct HourDelta {
        std::int64_t checks = 0, down = 0, slow = 0, sum = 0;
        std::optional<std::int64_t> min, max;
    };

    Outcome writeBatch(std::vector<CheckRecord>& records) {
        if (!db.exec("BEGIN IMMEDIATE")) return failed();
        std::map<TargetId, std::int64_t> madeIds;
        std::map<std::int64_t, PresentRow> newPresent;
        std::map<std::pair<std::int64_t, std::int64_t>, HourDelta> hours;
        for (const CheckRecord& record : records) {
            const Status status = record.status;
            std::optional<std::int64_t> id = targetIdOf(record.target, madeIds);
            if (!id) return rollback();
            const std::int64_t micros = toMicros(record.seconds);
            // The monitor redacts its messages; a message that quotes an address some other way
            // still never puts its password on disk.
            std::string message = redactUrlCredentials(record.message);
            for (std::int64_t seq = 0;; ++seq) {
                addResult.bind(1, *id).bind(2, record.endedAtMs).bind(3, seq).bind(4, std::int64_t(status));
                addResult.bind(5, micros).bind(6, record.bytes).bindTextOrNull(7, message);
                if (record.certificate) addResult.bind(8, record.certificate->notAfterMs);
                int code = addResult.run();
                if (code == SQLITE_DONE) break;
                if (code != SQLITE_CONSTRAINT || seq >= 10000) {
                    db.noteFailure(code);
                    return rollback();
                }
            }
            HourDelta& hour = hours[{*id, floorDiv(record.endedAtMs, kHourMs)}];
            ++hour.checks;
            if (status == Status::Down) {
                ++hour.down;
            } else {
                if (status == Status::Slow) ++hour.slow;
                hour.sum += micros;
                hour.min = std::min(hour.min.value_or(micros), micros);
                hour.max = std::max(hour.max.value_or(micros), micros);
            }

            std::optional<PresentRow> before;
            if (auto pending = newPresent.find(*id); pending != newPresent.end()) {
                before = pending->second;
            } else {
                auto stored = presentOf(*id);
                if (!stored) return rollback();
                before = *stored;
            }
            // An older result changes the present only by a certificate read after the one kept.
            const bool older = before && before->lastAt > record.endedAtMs;
            if (older && !newerCertificate(record, before->certAt)) continue;
            PresentRow row = older ? *before
                                   : PresentRow{status, record.endedAtMs, record.endedAtMs, micros, std::move(message),
                                                before ? before->certificate : std::nullopt,
                                                before ? before->certAt : std::nullopt};
            if (!older && before && before->status == status) row.since = before->since;
            // A check that read no certificate (the server never answered) keeps the last reading.
            if (newerCertificate(record, row.certAt)) {
                row.certificate = record.certificate;
                row.certAt = record.endedAtMs;
            }
            newPresent[*id] = std::move(row);
        }
        for (const auto& [key, delta] : hours) {
            addHour.bind(1, key.first).bind(2, key.second).bind(3, delta.checks).bind(4, delta.down);
            addHour.bind(5, delta.slow).bind(8, delta.sum);
            if (delta.min) addHour.bind(6, *delta.min).bind(7, *delta.max);
            if (int code = addHour.run(); code != SQLITE_DONE) {
                db.noteFailure(code);
                return rollback();
            }
        }
        for (const auto& [id, row] : newPresent) {
            writePresent.bind(1, id).bind(2, std::int64_t(row.status)).bind(3, row.since).bind(4, row.lastAt);
            writePresent.bind(5, row.lastMicros).bindTextOrNull(6, row.lastMessage);
            if (row.certificate) {
                writePresent.bind(7, row.certificate->notAfterMs).bindTextOrNull(8, row.certificate->subject);
                writePresent.bindTextOrNull(9, row.certificate->issuer).bind(10, *row.certAt);
            }
            if (int code = writePresent.run(); code != SQLITE_DONE) {
                db.noteFailure(code);
                return rollback();
            }
        }
        if (!db.exec("COMMIT")) return rollback();
        targetIds.merge(madeIds);
        for (auto& [id, row] : newPresent) presentRows[id] = std::move(row);
        return Outcome::Done;
    }

    Outcome writeMail(const MailRecord& mail) {
        if (!db.exec("BEGIN IMMEDIATE")) return failed();
        std::map<TargetId, std::int64_t> madeIds;
        std::optional<std::int64_t> id;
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

    Outcome clearAll() {
        if (!db.exec("BEGIN IMMEDIATE")) return failed();
        if (!db.exec("DELETE FROM results; DELETE FROM hours; DELETE FROM present; DELETE FROM mails;"
                     " DELETE FROM targets;"))
            return rollback();
        if (!db.exec("COMMIT")) return rollback();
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

    // --- pruning: small deletes between batches ------------------------------------------------

    std::int64_t pruneCutoffHour() const {
        return floorDiv(now() - options.keepDays * kDayMs, kHourMs);
    }

    bool pruneDue() const { return db.isOpen() && pruneCutoffHour() > prunedHour; }

    // Deletes at most about kPruneRowsPerStep results in one transaction, target by target, then
    // old mails; when nothing old is left the cutoff counts as done.
    Outcome pruneStep() {
        const std::int64_t cutoffHour = pruneCutoffHour();
        const std::int64_t cutoffMs = cutoffHour * kHourMs;
        if (!db.exec("BEGIN IMMEDIATE")) return failed();
        std::int64_t budget = kPruneRowsPerStep;
        bool finished = false;
        while (budget > 0) {
            std::optional<std::int64_t> target;
            {
                sql::StmtUse use(pruneTargetAfter);
                pruneTargetAfter.bind(1, pruneCursor);
                int code = pruneTargetAfter.step();
                if (code == SQLITE_ROW)
                    target = pruneTargetAfter.integer(0);
                else if (code != SQLITE_DONE) {
                    db.noteFailure(code);
                    return rollback();
                }
            }
            if (!target) {
                pruneMails.bind(1, cutoffMs).bind(2, budget);
                if (int code = pruneMails.run(); code != SQLITE_DONE) {
                    db.noteFailure(code);
                    return rollback();
                }
                if (sqlite3_changes(db.handle()) < budget) finished = true;
                break;
            }
            std::int64_t limitMs = cutoffMs;
            bool targetDone = true;
            {
                sql::StmtUse use(pruneLimit);
                pruneLimit.bind(1, *target).bind(2, cutoffMs).bind(3, budget);
                int code = pruneLimit.step();
                if (code == SQLITE_ROW) {
                    limitMs = pruneLimit.integer(0);
                    targetDone = false;
                } else if (code != SQLITE_DONE) {
                    db.noteFailure(code);
                    return rollback();
                }
            }
            pruneResults.bind(1, *target).bind(2, limitMs);
            if (int code = pruneResults.run(); code != SQLITE_DONE) {
                db.noteFailure(code);
                return rollback();
            }
            std::int64_t deleted = sqlite3_changes(db.handle());
            if (!targetDone && deleted == 0) {  // thousands of rows in one ms: take them all
                pruneResults.bind(1, *target).bind(2, limitMs + 1);
                if (int code = pruneResults.run(); code != SQLITE_DONE) {
                    db.noteFailure(code);
                    return rollback();
                }
                deleted = sqlite3_changes(db.handle());
            }
            budget -= std::max<std::int64_t>(deleted, 1);
            if (targetDone) {
                pruneHours.bind(1, *target).bind(2, cutoffHour);
                if (int code = pruneHours.run(); code != SQLITE_DONE) {
                    db.noteFailure(code);
                    return rollback();
                }
                pruneCursor = *target + 1;
            }
        }
        if (!db.exec("COMMIT")) return rollback();
        if (finished) {
            prunedHour = cutoffHour;
            pruneCursor = 0;
        }
        return Outcome::Done;
    }

    // --- reading -------------------------------------------------------------------------------

    struct ReaderLease {
        Impl* owner;
        std::unique_ptr<Reader> reader;
        ReaderLease(Impl* impl, std::unique_ptr<Reader> r) : owner(impl), reader(std::move(r)) {}
        ReaderLease(ReaderLease&&) = default;
        ~ReaderLease() {
            if (!reader) return;
            reader->db.exec("ROLLBACK");  // ends the read transaction, if one is open
            std::lock_guard lock(owner->readersMu);
            owner->idleReaders.push_back(std::move(reader));
        }
        Reader* operator->() { return reader.get(); }
    };

    Result<ReaderLease> reader() {
        std::uint64_t wanted;
        {
            std::unique_lock lock(mu);
            done.wait_for(lock, kFirstOpenWait, [&] { return firstOpenDone; });
            if (!firstOpenDone) return fail("the history file is still being opened");
            if (current.kind == StoreState::Kind::Unavailable) return fail(current.text);
            wanted = generation;
        }
        std::unique_ptr<Reader> found;
        {
            std::lock_guard lock(readersMu);
            while (!idleReaders.empty() && !found) {
                std::unique_ptr<Reader> candidate = std::move(idleReaders.back());
                idleReaders.pop_back();
                if (candidate->generation == wanted) found = std::move(candidate);
            }
        }
        if (!found) {
            // A reader opens the file for reading only, which would wait for ever on a FIFO put
            // in its place since the writer judged it.
            if (std::optional<std::string> kind = notAFile(options.path))
                return fail("history unavailable: " + options.path + " is " + *kind + ", not a file");
            found = std::make_unique<Reader>();
            found->generation = wanted;
            if (!found->db.open(options.path, sql::Db::Mode::ReadOnly, options.busyTimeout))
                return fail("history unavailable: " + found->db.failure().text);
            std::optional<std::int64_t> version = found->db.queryInteger("PRAGMA user_version");
            if (!version) return fail("history unavailable: " + found->db.failure().text);
            if (*version != kSchemaVersion) return fail("the history file is not ready");
            if (!prepareReader(*found)) return fail("history unavailable: " + found->db.failure().text);
        }
        if (!found->db.exec("BEGIN")) return fail("history unavailable: " + found->db.failure().text);
        return ReaderLease(this, std::move(found));
    }

    static bool prepareReader(Reader& r) {
        struct Def {
            sql::Stmt* stmt;
            const char* text;
        };
        const Def defs[] = {
            {&r.targetId, "SELECT id FROM targets WHERE key = ?1"},
            {&r.present, kReadPresent},
            {&r.hoursTotal,
             "SELECT coalesce(sum(checks), 0), coalesce(sum(down), 0) FROM hours"
             " WHERE target = ?1 AND hour BETWEEN ?2 AND ?3"},
            {&r.rawTotal,
             "SELECT count(*), coalesce(sum(status = 2), 0) FROM results WHERE target = ?1 AND at BETWEEN ?2 AND ?3"},
            {&r.sparkRows,
             "SELECT hour, checks, down, sumMicros FROM hours WHERE target = ?1 AND hour BETWEEN ?2 AND ?3 ORDER BY hour"},
            {&r.firstAt, "SELECT at FROM results WHERE target = ?1 ORDER BY at LIMIT 1"},
            {&r.lastBefore, "SELECT status FROM results WHERE target = ?1 AND at < ?2 ORDER BY at DESC, seq DESC LIMIT 1"},
            {&r.lastUpBefore,
             "SELECT at, seq FROM results WHERE target = ?1 AND at < ?2 AND status <> 2 ORDER BY at DESC, seq DESC LIMIT 1"},
            {&r.firstAfter,
             "SELECT at, message FROM results WHERE target = ?1 AND (at > ?2 OR (at = ?2 AND seq > ?3))"
             " ORDER BY at, seq LIMIT 1"},
            {&r.samples,
             "SELECT at, status, micros, CASE WHEN status = 2 THEN message END FROM results"
             " WHERE target = ?1 AND at BETWEEN ?2 AND ?3 ORDER BY at, seq"},
            {&r.mails,
             "SELECT at, subject, recipients, sent, error FROM mails WHERE target = ?1 AND at BETWEEN ?2 AND ?3"
             " ORDER BY at DESC, id DESC"},
            {&r.recentMails,
             "SELECT m.at, m.subject, m.recipients, m.sent, m.error, t.key, t.server, t.name, t.url FROM mails m"
             " LEFT JOIN targets t ON t.id = m.target ORDER BY m.at DESC, m.id DESC LIMIT ?1"},
            {&r.csvRows,
             "SELECT at, status, micros, bytes, message, certNotAfter FROM results"
             " WHERE target = ?1 AND at BETWEEN ?2 AND ?3 ORDER BY at, seq"},
        };
        for (const Def& def : defs) {
            *def.stmt = sql::Stmt(r.db, def.text);
            if (!def.stmt->ok()) return false;
        }
        return true;
    }
};

namespace {

using Impl = HistoryStore::Impl;

Error readFailure(sql::Db& db, int code) {
    db.noteFailure(code);
    return Error("history unavailable: " + db.failure().text);
}

// Reads one optional integer from a statement that gives at most one row.
Result<std::optional<std::int64_t>> oneInteger(Reader& r, sql::Stmt& stmt) {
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
    if (from > to) return Counts{};
    sql::StmtUse use(stmt);
    stmt.bind(1, id).bind(2, from).bind(3, to);
    int code = stmt.step();
    if (code != SQLITE_ROW) return std::unexpected(readFailure(r.db, code));
    return Counts{stmt.integer(0), stmt.integer(1)};
}

Result<Uptime> uptimeOver(Reader& r, std::int64_t id, std::int64_t firstMs, std::int64_t lastMs) {
    PeriodSplit split = splitPeriod(firstMs, lastMs);
    Counts sum;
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

}  // namespace

HistoryStore::HistoryStore(HistoryOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->writer = std::jthread([impl = impl_.get()] { impl->run(); });
}

HistoryStore::~HistoryStore() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
        impl_->drainDeadline = SteadyClock::now() + kDrainLimit;
        impl_->wake.notify_all();
    }
    if (impl_->writer.joinable()) impl_->writer.join();
    std::lock_guard lock(impl_->readersMu);
    impl_->idleReaders.clear();
}

const std::string& HistoryStore::path() const { return impl_->options.path; }

StoreState HistoryStore::state() const {
    std::lock_guard lock(impl_->mu);
    return impl_->current;
}

bool HistoryStore::submitBatch(std::vector<CheckRecord> batch) {
    if (batch.empty()) return true;
    std::lock_guard lock(impl_->mu);
    const bool unavailable = impl_->current.kind == StoreState::Kind::Unavailable;
    if (unavailable || impl_->queuedResults + batch.size() > impl_->options.queueLimit) {
        impl_->countDropped(batch.size());
        return false;
    }
    impl_->queuedResults += batch.size();
    impl_->queue.push_back(Item{impl_->nextSeq++, BatchItem{std::move(batch)}});
    impl_->wake.notify_all();
    return true;
}

void HistoryStore::submitMail(MailRecord mail) {
    std::lock_guard lock(impl_->mu);
    if (impl_->current.kind == StoreState::Kind::Unavailable || impl_->queuedMails >= kMailQueueLimit) return;
    ++impl_->queuedMails;
    impl_->queue.push_back(Item{impl_->nextSeq++, MailItem{std::move(mail)}});
    impl_->wake.notify_all();
}

bool HistoryStore::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mu);
    const std::uint64_t seq = impl_->nextSeq++;
    impl_->queue.push_back(Item{seq, BarrierItem{}});
    impl_->wake.notify_all();
    return impl_->done.wait_for(lock, limit, [&] { return impl_->doneSeq >= seq; });
}

Result<void> HistoryStore::clear() {
    auto promise = std::make_shared<std::promise<Result<void>>>();
    std::future<Result<void>> result = promise->get_future();
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->current.kind != StoreState::Kind::Ok) return fail(impl_->current.text);
        impl_->queue.push_back(Item{impl_->nextSeq++, ClearItem{promise}});
        impl_->wake.notify_all();
    }
    if (result.wait_for(kClearWait) != std::future_status::ready)
        return fail("history could not be cleared: the history file is busy");
    return result.get();
}

Result<std::uint64_t> HistoryStore::sizeOnDisk() {
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string name = impl_->options.path + suffix;
        struct stat info {};
        if (::stat(name.c_str(), &info) == 0) {
            total += static_cast<std::uint64_t>(info.st_size);
        } else if (errno != ENOENT) {
            return fail("cannot read the size of " + name + ": " + std::strerror(errno));
        }
    }
    return total;
}

Result<std::vector<TargetSummary>> HistoryStore::status(const std::vector<TargetId>& targets, std::int64_t nowMs) {
    Result<Impl::ReaderLease> lease = impl_->reader();
    if (!lease) return std::unexpected(lease.error());
    Reader& r = *lease->reader;
    const std::int64_t firstSparkHour = floorDiv(nowMs - kDayMs + 1, kHourMs);
    const std::int64_t lastSparkHour = floorDiv(nowMs, kHourMs);
    std::vector<TargetSummary> summaries;
    summaries.reserve(targets.size());
    for (const TargetId& target : targets) {
        TargetSummary summary;
        Result<std::optional<std::int64_t>> id = targetIdOf(r, target);
        if (!id) return std::unexpected(id.error());
        if (!*id) {
            summary.spark = sparkOf({}, firstSparkHour, lastSparkHour);
            summaries.push_back(std::move(summary));
            continue;
        }
        {
            sql::StmtUse use(r.present);
            r.present.bind(1, **id);
            int code = r.present.step();
            if (code == SQLITE_ROW) {
                summary.status = storedStatus(r.present.integer(0));
                summary.sinceMs = r.present.integer(1);
                summary.lastAtMs = r.present.integer(2);
                summary.lastSeconds = fromMicros(r.present.integer(3));
                summary.lastMessage = r.present.text(4);
                summary.certificate = certificateIn(r.present, 5);
                summary.certificateAtMs = r.present.optionalInteger(8);
            } else if (code != SQLITE_DONE) {
                return std::unexpected(readFailure(r.db, code));
            }
        }
        for (auto [uptime, days] : {std::pair{&summary.day, 1}, std::pair{&summary.week, 7}, std::pair{&summary.month, 30}}) {
            Result<Uptime> figure = uptimeOver(r, **id, nowMs - days * kDayMs + 1, nowMs);
            if (!figure) return std::unexpected(figure.error());
            *uptime = *figure;
        }
        std::vector<HourTotals> rows;
        {
            sql::StmtUse use(r.sparkRows);
            r.sparkRows.bind(1, **id).bind(2, firstSparkHour).bind(3, lastSparkHour);
            int code;
            while ((code = r.sparkRows.step()) == SQLITE_ROW)
                rows.push_back(HourTotals{r.sparkRows.integer(0), r.sparkRows.integer(1), r.sparkRows.integer(2),
                                          r.sparkRows.integer(3)});
            if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
        }
        summary.spark = sparkOf(rows, firstSparkHour, lastSparkHour);
        r.firstAt.bind(1, **id);
        Result<std::optional<std::int64_t>> first = oneInteger(r, r.firstAt);
        if (!first) return std::unexpected(first.error());
        summary.firstAtMs = *first;
        summaries.push_back(std::move(summary));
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
    if (!*found) return result;
    const std::int64_t id = **found;

    // An incident already going at fromMs keeps its real start.
    std::optional<Incident> running;
    r.lastBefore.bind(1, id).bind(2, fromMs);
    Result<std::optional<std::int64_t>> lastStatus = oneInteger(r, r.lastBefore);
    if (!lastStatus) return std::unexpected(lastStatus.error());
    if (*lastStatus && **lastStatus == std::int64_t(Status::Down)) {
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
        sql::StmtUse use(r.firstAfter);
        r.firstAfter.bind(1, id).bind(2, afterAt).bind(3, afterSeq);
        int code = r.firstAfter.step();
        if (code == SQLITE_ROW)
            running = Incident{.startMs = r.firstAfter.integer(0), .endMs = std::nullopt, .message = r.firstAfter.text(1)};
        else if (code != SQLITE_DONE)
            return std::unexpected(readFailure(r.db, code));
    }

    std::vector<Sample> samples;
    {
        sql::StmtUse use(r.samples);
        r.samples.bind(1, id).bind(2, fromMs).bind(3, toMs);
        int code;
        while ((code = r.samples.step()) == SQLITE_ROW) {
            Sample sample{r.samples.integer(0), storedStatus(r.samples.integer(1)),
                          fromMicros(r.samples.integer(2)), {}};
            if (sample.status == Status::Down) sample.message = r.samples.text(3);
            samples.push_back(std::move(sample));
        }
        if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    }
    result.buckets = bucketsOf(samples, result.bucketMs);
    result.incidents = incidentsOf(samples, std::move(running));

    {
        sql::StmtUse use(r.mails);
        r.mails.bind(1, id).bind(2, fromMs).bind(3, toMs);
        int code;
        const std::string key = targetKey(target.labelServer, target.labelName, target.url);
        while ((code = r.mails.step()) == SQLITE_ROW)
            result.mails.push_back(MailRecord{r.mails.integer(0), r.mails.text(1), r.mails.text(2),
                                              r.mails.integer(3) != 0, r.mails.text(4), target, key});
        if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    }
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
    r.recentMails.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, 1'000'000)));
    int code;
    while ((code = r.recentMails.step()) == SQLITE_ROW) {
        MailRecord mail{r.recentMails.integer(0), r.recentMails.text(1), r.recentMails.text(2),
                        r.recentMails.integer(3) != 0, r.recentMails.text(4), std::nullopt, std::nullopt};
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
    out << kCsvHeader;
    std::size_t rows = 0;
    if (*found) {
        sql::StmtUse use(r.csvRows);
        r.csvRows.bind(1, **found).bind(2, fromMs).bind(3, toMs);
        int code;
        while ((code = r.csvRows.step()) == SQLITE_ROW) {
            writeCsvRow(out, r.csvRows.integer(0), statusText(storedStatus(r.csvRows.integer(1))),
                        fromMicros(r.csvRows.integer(2)), r.csvRows.integer(3), target, r.csvRows.text(4),
                        r.csvRows.optionalInteger(5));
            ++rows;
        }
        if (code != SQLITE_DONE) return std::unexpected(readFailure(r.db, code));
    }
    out.flush();
    if (!out) return fail("the CSV file could not be written");
    return rows;
}

}  // namespace tallowick::history
