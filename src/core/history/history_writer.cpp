// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>

#include "base/files.h"
#include "history/history_file.h"
#include "history/history_store_impl.h"
#include "history/schema.h"

namespace tallowick::history {
namespace {

// Runs the writer thread: it opens the file, then loops over delivering state changes, writing
// queued items, pruning and sleeping, in that order of preference. The loop holds mu and releases
// it around disk work and the listener's call; recover(), unavailable(), openStore() and
// openOnce() take it themselves, so they must be called without it. A write or prune that does not
// end as Done goes through recover(), and while the file is closed the loop tries again every
// retryEvery.
constexpr std::chrono::minutes kIdleTick{1};  // re-checks whether pruning is due

}  // namespace

using Impl = HistoryStore::Impl;

// Opens or recovers the file without the lock held; the next try, if it failed, waits.
template <class Attempt>
void Impl::settle(std::unique_lock<std::mutex>& lock, Attempt attempt) {
    lock.unlock();
    const Outcome opened = attempt();
    lock.lock();
    writerOpen = opened == Outcome::Done;
    nextAttempt = SteadyClock::now() + options.retryEvery;
}

void Impl::deliverState(std::unique_lock<std::mutex>& lock) {
    StoreState snapshot = current;
    // Noted before the lock is released: a change made while the listener runs leaves the versions
    // unequal, and the loop delivers again. Several changes in a row may reach the listener as
    // one, with the latest state.
    deliveredVersion = stateVersion;
    lock.unlock();
    deliver(snapshot);
    lock.lock();
}

void Impl::writeFront(std::unique_lock<std::mutex>& lock) {
    Item& item = queue.front();  // deque references survive push_back
    lock.unlock();
    Outcome outcome = perform(item);
    lock.lock();
    // After Busy the item stays at the front and is performed again once the file opens. recover()
    // may instead clear the queue, so item must not be used after this line.
    if (outcome != Outcome::Done) return settle(lock, [&] { return recover(outcome); });
    queuedResults -= item.results();
    if (std::holds_alternative<MailItem>(item.work)) --queuedMails;
    doneSeq = item.seq;
    queue.pop_front();
    done.notify_all();
    if (current.kind != StoreState::Kind::Ok) setOk();
}

void Impl::run() {
    writerOpen = openStore() == Outcome::Done;
    std::unique_lock lock(mu);
    // Set even when the open failed, so that queries answer from the state instead of waiting out
    // their limit.
    firstOpenDone = true;
    done.notify_all();
    nextAttempt = SteadyClock::now() + options.retryEvery;
    for (;;) {
        if (deliveredVersion != stateVersion) {
            deliverState(lock);
            continue;
        }
        if (stopping && (queue.empty() || !writerOpen || SteadyClock::now() >= drainDeadline)) break;
        if (!writerOpen) {
            if (stopping) break;
            if (SteadyClock::now() < nextAttempt) {
                // New items do not end this wait: they cannot be written yet, and testing for them
                // would make the loop spin until nextAttempt.
                wake.wait_until(lock, nextAttempt, [&] { return stopping || deliveredVersion != stateVersion; });
                continue;
            }
            settle(lock, [&] { return openStore(); });
            continue;
        }
        if (!queue.empty()) {
            writeFront(lock);
            continue;
        }
        // One small step at a time, and only with an empty queue, so that new results wait here
        // for one step at most.
        if (pruneDue()) {
            lock.unlock();
            Outcome outcome = pruneStep();
            lock.lock();
            if (outcome != Outcome::Done) settle(lock, [&] { return recover(outcome); });
            continue;
        }
        if (stopping) break;
        // pruneDue() changes with the clock, which notifies nobody, so the wait also ends by
        // itself after kIdleTick.
        wake.wait_for(lock, kIdleTick,
                      [&] { return stopping || !queue.empty() || deliveredVersion != stateVersion; });
    }
    lock.unlock();
    closeWriter();
}

void Impl::deliver(const StoreState& snapshot) {
    if (!options.onStateChange) return;
    try {
        options.onStateChange(snapshot);
    } catch (...) {
        // The listener's failure is its own; the store carries on.
    }
}

Outcome Impl::recover(Outcome outcome) {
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

void Impl::closeWriter() {
    // Statements go before their connection, which SQLite will not close fully while any is left.
    for (sql::Stmt* stmt : {&findTarget, &addTarget, &addResult, &addHour, &readPresent, &writePresent, &addMail,
                            &pruneTargetAfter, &pruneLimit, &pruneResults, &pruneHours, &pruneMails})
        *stmt = sql::Stmt();
    db.close();
    // These ids belong to the file just closed; a new file hands out its own.
    targetIds.clear();
    presentRows.clear();
}

void Impl::unavailable(std::string why) {
    closeWriter();
    std::lock_guard lock(mu);
    setState(StoreState::Kind::Unavailable, why);
    dropQueued(why);
}

// Tries at most twice. A first Damaged or NotAFile moves what is at the path aside and opens
// again; a second makes the store unavailable, so one call moves things aside only once. Busy and
// Failed are returned as they are, their state already set by openOnce().
Outcome Impl::openStore() {
    Outcome outcome = openOnce();
    if (outcome != Outcome::Damaged && outcome != Outcome::NotAFile) return outcome;
    closeWriter();
    const bool damaged = outcome == Outcome::Damaged;
    Result<std::string> moved = moveDatabaseAside(options.path, now());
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
        // Replaces what openOnce() may have set a moment ago; the listener runs on this same
        // thread, so it hears only this text.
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

// Gives Damaged and NotAFile back without setting a state, for openStore() to deal with. The order
// matters: the file is judged before SQLite opens it, checked before it is migrated, and migrated
// before the statements that need its tables are prepared.
Outcome Impl::openOnce() {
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
    // A sound file gives the single row ok; otherwise the rows name problems, and the first is
    // kept for the message.
    if (check.text(0) != "ok") {
        db.noteFailure(SQLITE_CORRUPT, "quick_check: " + check.text(0));
        check = sql::Stmt();
        return Outcome::Damaged;
    }
    // Finished before going on: an unfinished statement keeps a read transaction open, in which
    // SQLite does not switch to WAL.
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
    // In WAL mode NORMAL syncs at checkpoints, not at each commit: a power cut may lose the latest
    // commits but does not corrupt the file.
    if (!db.exec("PRAGMA synchronous = NORMAL")) return openFailed();
    if (!prepareWriter()) return openFailed();
    std::lock_guard lock(mu);
    if (current.kind != StoreState::Kind::Ok) setOk();
    return Outcome::Done;
}

Outcome Impl::openFailed() {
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

bool Impl::prepareWriter() {
    struct Def {
        sql::Stmt* stmt;
        const char* text;
    };
    // addHour merges a batch into the stored hour. With 10 checks, min 200, max 900, sum 5000
    // stored and 2 checks, min 150, max 400, sum 550 added, the row becomes 12, 150, 900, 5550. A
    // batch without a minimum or maximum binds NULL, the comparison is then not true, and the
    // stored value stays. pruneLimit skips ?3 old rows to find the time at which a limited delete
    // can stop.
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

Outcome Impl::perform(Item& item) {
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
            // Reported as done so that the item leaves the queue; if kept, it would clear the
            // history later although the caller was told it had not.
            return Outcome::Done;
        }
        return outcome == Outcome::Damaged ? outcome : Outcome::Done;
    }
    // A barrier: flush() also waits for pruning that is already due.
    while (pruneDue()) {
        Outcome outcome = pruneStep();
        // A barrier cut short by a busy file stays at the front and goes on with the pruning after
        // the pause.
        if (outcome != Outcome::Done) return outcome;
    }
    return Outcome::Done;
}


// Gives the outcome of the failure that ended the transaction, not of the ROLLBACK. SQLite may
// already have rolled back by itself, for example on a full disk, and ROLLBACK then fails with an
// error of its own; noting the first failure again keeps its text for recover().
Outcome Impl::rollback() {
    Outcome outcome = failed();
    sql::Failure failure = db.failure();
    db.exec("ROLLBACK");
    db.noteFailure(failure.code, failure.text);
    return outcome;
}

}  // namespace tallowick::history
