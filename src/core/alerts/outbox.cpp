// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/outbox.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "history/history_file.h"
#include "history/sqlite.h"

namespace tallowick {
namespace sql = history::sql;
namespace {

// Keeps alerts in a SQLite file from before their first attempt until they are delivered, dropped
// or discarded, so waiting ones outlast a restart. An entry goes in through add, is handed out by
// due once its next time has come, and recordAttempt then either sets a later time or ends it as
// sent or dropped; expire ends those that grew too old. Within a destination, a target's alerts
// are handed out one at a time, oldest first. Public methods that touch the database hold the
// mutex for the whole call; Impl's helpers do not lock and rely on that.
constexpr int kSchemaVersion = 1;
constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds(5);
// Delivered and dropped alerts stay this long, for the Mail view.
constexpr std::int64_t kKeepDoneMs = 7LL * 24 * 3600 * 1000;
// A certificate's warnings are remembered until this long after it expired.
constexpr std::int64_t kKeepWarningsMs = 30LL * 24 * 3600 * 1000;

// Runs at every opening, hence IF NOT EXISTS throughout. The SQL here and below writes states as
// numbers, 0 for waiting and 2 for dropped, which must stay in step with OutboxEntry::State. A
// NULL target marks an alert that belongs to no target, and done stays NULL while an entry waits.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS entries(
    id INTEGER PRIMARY KEY,
    destination TEXT NOT NULL,
    target TEXT,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    created INTEGER NOT NULL,
    state INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    next INTEGER NOT NULL,
    lastAttempt INTEGER,
    lastError TEXT NOT NULL DEFAULT '',
    recipients TEXT NOT NULL DEFAULT '',
    done INTEGER,
    facts TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS waitingEntries ON entries(destination, target, id) WHERE state = 0;
CREATE INDEX IF NOT EXISTS doneEntries ON entries(done) WHERE state <> 0;
CREATE TABLE IF NOT EXISTS destinations(name TEXT PRIMARY KEY, failingSince INTEGER);
CREATE TABLE IF NOT EXISTS certificateWarnings(
    target TEXT NOT NULL,
    notAfter INTEGER NOT NULL,
    days INTEGER NOT NULL,
    PRIMARY KEY(target, notAfter)
);
)sql";
// The certificateWarnings table and the facts column came later; they are only added, so version
// 1 stays: an older program reads the rest as before. An outbox made before the column gets it
// when opened (kAddFacts).
constexpr std::string_view kAddFacts = "ALTER TABLE entries ADD COLUMN facts TEXT NOT NULL DEFAULT ''";

// entryOf reads these columns by position, so a change of order or a new column has to be made in
// both places.
constexpr const char* kColumns =
    "id, destination, target, subject, body, created, state, attempts, next, lastAttempt, lastError, recipients, done,"
    " facts";

// A waiting entry with no earlier waiting entry of its target (the launch mail has no target and
// waits for nothing).
constexpr const char* kFirstOfTarget =
    "state = 0 AND (target IS NULL OR NOT EXISTS (SELECT 1 FROM entries p WHERE p.state = 0 AND"
    " p.destination = entries.destination AND p.target = entries.target AND p.id < entries.id))";

OutboxEntry entryOf(const sql::Stmt& row) {
    OutboxEntry entry;
    entry.id = row.integer(0);
    entry.destination = row.text(1);
    if (!row.isNull(2)) entry.targetKey = row.text(2);
    entry.subject = row.text(3);
    entry.body = row.text(4);
    entry.createdMs = row.integer(5);
    // A number outside the enum is pulled to the nearest state, so 7 reads as 2, dropped, and
    // later switches meet only values they know.
    entry.state = static_cast<OutboxEntry::State>(std::clamp<std::int64_t>(row.integer(6), 0, 2));
    entry.attempts = static_cast<int>(row.integer(7));
    entry.nextMs = row.integer(8);
    entry.lastAttemptMs = row.optionalInteger(9);
    entry.lastError = row.text(10);
    entry.recipients = row.text(11);
    entry.doneMs = row.optionalInteger(12);
    entry.facts = row.text(13);
    return entry;
}

}  // namespace

// The count includes the attempt that has just failed. When attempts fail at once, they fall at 0
// s, 30 s, 2 min 30 s, 12 min 30 s and 42 min 30 s after the first, then an hour apart.
std::chrono::milliseconds retryDelay(int failedAttempts) {
    using namespace std::chrono;
    switch (failedAttempts) {
    case 0:
    case 1: return seconds(30);
    case 2: return minutes(2);
    case 3: return minutes(10);
    case 4: return minutes(30);
    default: return hours(1);
    }
}

std::string_view stateWord(OutboxEntry::State state) {
    switch (state) {
    case OutboxEntry::State::Waiting: return "waiting";
    case OutboxEntry::State::Sent: return "sent";
    case OutboxEntry::State::Dropped: return "dropped";
    }
    return "waiting";
}

struct Outbox::Impl {
    std::string path;
    std::string note;
    std::mutex mu;  // the one connection; every call is a short statement or two
    sql::Db db;

    // Takes its reason from the connection's last failure, so it has to be called before another
    // statement runs. Where a step's code shows the error, noteFailure comes first.
    Result<void> failure(std::string_view doing) {
        return fail("the outbox could not " + std::string(doing) + ": " + db.failure().text + " (" + path + ")");
    }

    // Open, check and bring the schema up; Damaged when the file is no usable outbox.
    enum class Opened { Done, Damaged, Failed };
    Opened openOnce(std::string& why) {
        const history::FileCheck checked = history::prepareDatabaseFile(path);
        switch (checked.kind) {
        case history::FileCheck::Kind::Ready: break;
        case history::FileCheck::Kind::Damaged: why = "a damaged outbox file"; return Opened::Damaged;
        // Something else standing at the path is treated like damage and moved aside. The closing
        // ";" tells open() that these words already form a whole clause.
        case history::FileCheck::Kind::NotAFile: why = path + " was " + checked.text + ", not a file;"; return Opened::Damaged;
        case history::FileCheck::Kind::Failed: why = checked.text; return Opened::Failed;
        }
        if (!db.open(path, sql::Db::Mode::ReadWrite, kBusyTimeout)) {
            why = db.failure().text;
            return db.failure().damaged() ? Opened::Damaged : Opened::Failed;
        }
        // The failure is read while the connection is still open, and the connection is closed
        // before open() gets to move the file.
        auto damagedOrFailed = [&] {
            why = db.failure().text;
            const bool damaged = db.failure().damaged();
            db.close();
            if (damaged) why = "a damaged outbox file";
            return damaged ? Opened::Damaged : Opened::Failed;
        };
        // A new database answers 0 here and so passes the version test below.
        const std::optional<std::int64_t> version = db.queryInteger("PRAGMA user_version");
        if (!version) return damagedOrFailed();
        // Failed rather than Damaged: as Damaged, a newer program's outbox would be moved aside
        // and replaced by an empty one.
        if (*version > kSchemaVersion) {
            why = "the outbox was written by a newer version of Tallowick; it was left unchanged";
            db.close();
            return Opened::Failed;
        }
        {
            sql::Stmt check(db, "PRAGMA quick_check");
            if (!check.ok()) return damagedOrFailed();
            if (const int code = check.step(); code != SQLITE_ROW) {
                // The step's code has to be recorded first, as damagedOrFailed decides by
                // db.failure().
                db.noteFailure(code);
                return damagedOrFailed();
            }
            // quick_check reports damage as text in its rows while the query itself succeeds, so
            // there is no failure code to judge and the reason is set by hand.
            if (check.text(0) != "ok") {
                check = sql::Stmt();
                db.close();
                why = "a damaged outbox file";
                return Opened::Damaged;
            }
        }
        // Every alert is committed before its first attempt, on disk (FULL) rather than in the
        // WAL alone, so a power cut right after a DOWN cannot lose it.
        if (!db.exec("PRAGMA journal_mode = WAL") || !db.exec("PRAGMA synchronous = FULL") ||
            !db.exec(kSchema) || !db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion)))
            return damagedOrFailed();
        // CREATE TABLE IF NOT EXISTS leaves an existing entries table as it is, so an older one
        // still lacks the column. ALTER TABLE would fail on a column that is already there, so its
        // presence is looked up first.
        const std::optional<std::int64_t> hasFacts =
            db.queryInteger("SELECT count(*) FROM pragma_table_info('entries') WHERE name = 'facts'");
        if (!hasFacts || (*hasFacts == 0 && !db.exec(kAddFacts))) return damagedOrFailed();
        return Opened::Done;
    }

    Result<void> open(std::int64_t nowMs) {
        const std::filesystem::path file(path);
        // A bare file name has no parent folder, so there is nothing to create.
        if (file.has_parent_path())
            if (Result<void> made = createFolders(file.parent_path().string()); !made) return made;
        std::string why;
        Opened opened = openOnce(why);
        // Moving aside is tried once. If the fresh file cannot be opened either, the second reason
        // replaces the first in `why` and the outbox is reported as unavailable.
        if (opened == Opened::Damaged) {
            Result<std::string> moved = history::moveDatabaseAside(path, nowMs);
            if (!moved) return fail(why + " could not be moved aside: " + moved.error().message);
            // Joins the reason to the rest of the sentence: "a damaged outbox file" gets " was"
            // before "moved aside as", while a reason ending in ";" is used as it stands.
            note = (why.ends_with(";") ? why : why + " was") + " moved aside as " + *moved + "; a new outbox was started";
            opened = openOnce(why);
        }
        if (opened != Opened::Done) return fail("the outbox is unavailable: " + why + " (" + path + ")");
        pruneDone(nowMs);
        return {};
    }

    // Housekeeping whose failure is not reported: rows that could not be deleted stay until a
    // later call, at the next opening or after an attempt that ends an entry. "state <> 0" spares
    // waiting entries whatever their age, and repeats the condition of the doneEntries index,
    // which SQLite needs to see before it uses a partial index.
    void pruneDone(std::int64_t nowMs) {
        sql::Stmt prune(db, "DELETE FROM entries WHERE state <> 0 AND done < ?1");
        if (prune.ok()) prune.bind(1, nowMs - kKeepDoneMs).run();
        sql::Stmt warnings(db, "DELETE FROM certificateWarnings WHERE notAfter < ?1");
        if (warnings.ok()) warnings.bind(1, nowMs - kKeepWarningsMs).run();
    }

    // Expects a statement with its values bound. An error halfway gives up the rows already read,
    // so a caller does not take a shortened list for the whole one.
    Result<std::vector<OutboxEntry>> rows(sql::Stmt& stmt) {
        std::vector<OutboxEntry> out;
        int code;
        while ((code = stmt.step()) == SQLITE_ROW) out.push_back(entryOf(stmt));
        // Ends the read however the loop stopped; `code` still holds the answer of the last step.
        stmt.reset();
        if (code != SQLITE_DONE) {
            db.noteFailure(code);
            return std::unexpected(failure("be read").error());
        }
        return out;
    }

    // An unknown id is an empty optional, not an error; errors are kept for a failed read.
    Result<std::optional<OutboxEntry>> find(std::int64_t id) {
        sql::Stmt stmt(db, std::string("SELECT ") + kColumns + " FROM entries WHERE id = ?1");
        if (!stmt.ok()) return std::unexpected(failure("be read").error());
        stmt.bind(1, id);
        auto found = rows(stmt);
        if (!found) return std::unexpected(found.error());
        if (found->empty()) return std::optional<OutboxEntry>();
        return std::optional(std::move(found->front()));
    }

    // The gate for recordAttempt, retryNow and discard: an unknown id or an entry already sent or
    // dropped is refused with a message. Those callers hold the lock from this check to their
    // write, so no other call on this outbox can end the entry in between.
    Result<OutboxEntry> waiting(std::int64_t id) {
        auto found = find(id);
        if (!found) return std::unexpected(found.error());
        if (!*found) return fail("no alert " + std::to_string(id) + " is in the outbox");
        if ((*found)->state != OutboxEntry::State::Waiting)
            return fail("the alert " + std::to_string(id) + " is " + std::string(stateWord((*found)->state)) +
                        ", not waiting");
        return std::move(**found);
    }

    // Runs one statement that returns no rows. True means that it ran, even when an UPDATE or
    // DELETE matched nothing, so a caller that needs the row to exist has to check that itself.
    bool run(const std::string& text, auto&&... binds) {
        sql::Stmt stmt(db, text);
        if (!stmt.ok()) return false;
        // The fold over the comma operator goes from left to right, so the first value is bound to
        // ?1, the second to ?2 and so on.
        int index = 0;
        (bindOne(stmt, ++index, binds), ...);
        const int code = stmt.run();
        if (code != SQLITE_DONE) db.noteFailure(code);
        return code == SQLITE_DONE;
    }

    static void bindOne(sql::Stmt& stmt, int index, std::int64_t value) { stmt.bind(index, value); }
    static void bindOne(sql::Stmt& stmt, int index, int value) { stmt.bind(index, std::int64_t(value)); }
    static void bindOne(sql::Stmt& stmt, int index, std::string_view text) { stmt.bind(index, text); }
    // Without this overload a std::string would convert equally well to std::string_view and to an
    // optional string, and the call would be ambiguous.
    static void bindOne(sql::Stmt& stmt, int index, const std::string& text) { stmt.bind(index, std::string_view(text)); }
    // No value is stored as NULL, which differs from an empty string: kFirstOfTarget lets an entry
    // pass without waiting only when its target IS NULL.
    static void bindOne(sql::Stmt& stmt, int index, const std::optional<std::string>& text) {
        if (text) stmt.bind(index, std::string_view(*text));
        else stmt.bindNull(index);
    }
    static void bindOne(sql::Stmt& stmt, int index, const std::optional<std::int64_t>& value) {
        if (value) stmt.bind(index, *value);
        else stmt.bindNull(index);
    }
};

Outbox::Outbox(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Outbox::~Outbox() = default;

// The Outbox is made only after its database has opened, so the other methods need not ask whether
// it is open. Opening takes no lock, as nobody else can reach the Impl yet.
Result<std::unique_ptr<Outbox>> Outbox::open(const std::string& path, std::int64_t nowMs) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    if (Result<void> opened = impl->open(nowMs); !opened) return std::unexpected(opened.error());
    return std::unique_ptr<Outbox>(new Outbox(std::move(impl)));
}

// Written only while opening, so it is read without the lock. Empty when no file had to be moved
// aside.
const std::string& Outbox::note() const { return impl_->note; }
const std::string& Outbox::path() const { return impl_->path; }

// Without firstTryMs the entry is due at once; with it the first attempt waits until that time.
// The id returned is the one recordAttempt, retryNow and discard take.
Result<std::int64_t> Outbox::add(const OutboxAlert& alert, std::int64_t nowMs, std::optional<std::int64_t> firstTryMs) {
    std::lock_guard lock(impl_->mu);
    if (!impl_->run("INSERT INTO entries(destination, target, subject, body, created, state, next, facts)"
                    " VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6, ?7)",
                    alert.destination, alert.targetKey, alert.subject, alert.body, nowMs, firstTryMs.value_or(nowMs),
                    alert.facts))
        return std::unexpected(impl_->failure("keep the alert").error());
    // SQLite keeps this number per connection, so it has to be read under the same lock as the
    // INSERT, before another add can change it.
    return sqlite3_last_insert_rowid(impl_->db.handle());
}

// An entry that waits for its retry holds back the later ones of its target. With entry 7 due at
// 12:00 and entry 8 of the same target due at 11:00, a call at 11:30 returns neither: 7 is not due
// and 8 is not first. Nothing is marked as taken, so until an attempt is recorded a second call
// returns the same entries.
Result<std::vector<OutboxEntry>> Outbox::due(std::string_view destination, std::int64_t nowMs, std::size_t limit) {
    std::lock_guard lock(impl_->mu);
    sql::Stmt stmt(impl_->db, std::string("SELECT ") + kColumns + " FROM entries WHERE destination = ?1 AND next <= ?2 AND " +
                                  kFirstOfTarget + " ORDER BY id LIMIT ?3");
    if (!stmt.ok()) return std::unexpected(impl_->failure("be read").error());
    stmt.bind(1, destination).bind(2, nowMs).bind(3, static_cast<std::int64_t>(limit));
    return impl_->rows(stmt);
}

// Two times for one destination: the earliest retry counts only entries that are first of their
// target, as due does, while the expiry counts every waiting entry, as expire does.
Result<Outbox::Upcoming> Outbox::upcoming(std::string_view destination) {
    std::lock_guard lock(impl_->mu);
    sql::Stmt stmt(impl_->db, std::string("SELECT min(next), (SELECT min(created) FROM entries WHERE state = 0 AND"
                                          " destination = ?1) FROM entries WHERE destination = ?1 AND ") +
                                  kFirstOfTarget);
    if (!stmt.ok()) return std::unexpected(impl_->failure("be read").error());
    stmt.bind(1, destination);
    sql::StmtUse use(stmt);
    // An aggregate query gives one row even when nothing waits, with both values NULL, so a
    // missing row is an error and not an empty outbox.
    if (const int code = stmt.step(); code != SQLITE_ROW) {
        impl_->db.noteFailure(code);
        return std::unexpected(impl_->failure("be read").error());
    }
    Upcoming next{stmt.optionalInteger(0), stmt.optionalInteger(1)};
    if (next.expiryMs) *next.expiryMs += kOutboxLifetime.count();
    return next;
}

Result<std::vector<std::string>> Outbox::waitingDestinations() {
    std::lock_guard lock(impl_->mu);
    sql::Stmt stmt(impl_->db, "SELECT DISTINCT destination FROM entries WHERE state = 0");
    if (!stmt.ok()) return std::unexpected(impl_->failure("be read").error());
    sql::StmtUse use(stmt);
    std::vector<std::string> names;
    int code;
    while ((code = stmt.step()) == SQLITE_ROW) names.push_back(stmt.text(0));
    if (code != SQLITE_DONE) {
        impl_->db.noteFailure(code);
        return std::unexpected(impl_->failure("be read").error());
    }
    return names;
}

// No failure text means the attempt succeeded. The entry ends as sent on success and as dropped
// when it fails at or past the end of its lifetime; otherwise it goes on waiting with a new time.
Result<AttemptOutcome> Outbox::recordAttempt(std::int64_t id, std::int64_t nowMs, const std::optional<std::string>& failure,
                                             const std::string& recipients) {
    std::lock_guard lock(impl_->mu);
    auto entry = impl_->waiting(id);
    if (!entry) return std::unexpected(entry.error());
    // The 0 stays as the next time of an entry that has ended, since the column does not allow
    // NULL.
    AttemptOutcome outcome{OutboxEntry::State::Waiting, entry->attempts + 1, 0};
    const std::int64_t endMs = entry->createdMs + kOutboxLifetime.count();
    if (!failure) {
        outcome.state = OutboxEntry::State::Sent;
    } else if (nowMs >= endMs) {
        outcome.state = OutboxEntry::State::Dropped;
    } else {
        // A retry is never set past the end of the lifetime: after a fifth failure 20 minutes
        // before the end, the next try comes in 20 minutes, not in an hour.
        outcome.nextMs = std::min(nowMs + retryDelay(outcome.attempts).count(), endMs);
    }
    const bool done = outcome.state != OutboxEntry::State::Waiting;
    // IMMEDIATE takes SQLite's write lock at once, so a wait for another writer happens here and
    // not between the two writes. The entry and its destination's failing state are changed
    // together or not at all.
    if (!impl_->db.exec("BEGIN IMMEDIATE")) return std::unexpected(impl_->failure("note the attempt").error());
    bool ok = impl_->run("UPDATE entries SET state = ?2, attempts = ?3, next = ?4, lastAttempt = ?5, lastError = ?6,"
                         " recipients = ?7, done = ?8 WHERE id = ?1",
                         id, static_cast<int>(outcome.state), outcome.attempts, outcome.nextMs, nowMs,
                         failure.value_or(std::string()), recipients,
                         done ? std::optional(nowMs) : std::nullopt);
    // coalesce keeps the start of a run of failures: failures at 1000 and 5000 leave 1000. A
    // success sets NULL, so a failure at 9000 then starts a new run at 9000.
    ok = ok && (failure ? impl_->run("INSERT INTO destinations(name, failingSince) VALUES(?1, ?2) ON CONFLICT(name)"
                                     " DO UPDATE SET failingSince = coalesce(failingSince, excluded.failingSince)",
                                     entry->destination, nowMs)
                        : impl_->run("INSERT OR REPLACE INTO destinations(name, failingSince) VALUES(?1, NULL)",
                                     entry->destination));
    if (!ok || !impl_->db.exec("COMMIT")) {
        // The message is built before the ROLLBACK, which is a statement of its own and could
        // replace the failure it reports.
        Result<void> failed = impl_->failure("note the attempt");
        impl_->db.exec("ROLLBACK");
        return std::unexpected(failed.error());
    }
    // After the COMMIT, so that a failed clean-up cannot undo the recorded attempt.
    if (done) impl_->pruneDone(nowMs);
    return outcome;
}

// Drops all waiting entries of the destination that have reached the lifetime, whether or not they
// are first of their target, and returns them. "created <= now - lifetime" is the same limit as
// recordAttempt's "now >= end": an entry exactly that old is over in both.
Result<std::vector<OutboxEntry>> Outbox::expire(std::string_view destination, std::int64_t nowMs) {
    std::lock_guard lock(impl_->mu);
    sql::Stmt stmt(impl_->db, std::string("SELECT ") + kColumns +
                                  " FROM entries WHERE state = 0 AND destination = ?1 AND created <= ?2 ORDER BY id");
    if (!stmt.ok()) return std::unexpected(impl_->failure("be read").error());
    stmt.bind(1, destination).bind(2, nowMs - kOutboxLifetime.count());
    auto expired = impl_->rows(stmt);
    if (!expired || expired->empty()) return expired;
    if (!impl_->run("UPDATE entries SET state = 2, done = ?3 WHERE state = 0 AND destination = ?1 AND created <= ?2",
                    destination, nowMs - kOutboxLifetime.count(), nowMs))
        return std::unexpected(impl_->failure("drop expired alerts").error());
    // The rows were read before the UPDATE, so the copies are brought in line with what is now
    // stored.
    for (OutboxEntry& entry : *expired) {
        entry.state = OutboxEntry::State::Dropped;
        entry.doneMs = nowMs;
    }
    return expired;
}

// Changes only the time. The count of attempts stays, so another failure goes on with the longer
// delays, and due still holds the entry back while an earlier one of its target waits.
Result<void> Outbox::retryNow(std::int64_t id, std::int64_t nowMs) {
    std::lock_guard lock(impl_->mu);
    if (auto entry = impl_->waiting(id); !entry) return std::unexpected(entry.error());
    if (!impl_->run("UPDATE entries SET next = ?2 WHERE id = ?1 AND state = 0", id, nowMs))
        return impl_->failure("retry the alert");
    return {};
}

// Deletes the row instead of marking it dropped, so the alert no longer shows in list; the caller
// gets the entry as it stood before.
Result<OutboxEntry> Outbox::discard(std::int64_t id) {
    std::lock_guard lock(impl_->mu);
    auto entry = impl_->waiting(id);
    if (!entry) return entry;
    if (!impl_->run("DELETE FROM entries WHERE id = ?1 AND state = 0", id))
        return std::unexpected(impl_->failure("discard the alert").error());
    return entry;
}

Result<std::optional<OutboxEntry>> Outbox::entry(std::int64_t id) {
    std::lock_guard lock(impl_->mu);
    return impl_->find(id);
}

// An empty destination means all of them. In that case failingSince holds each destination that is
// failing now, and failingSinceMs stays unset, as it speaks for a single one.
Result<OutboxList> Outbox::list(std::string_view destination, std::size_t limit) {
    std::lock_guard lock(impl_->mu);
    OutboxList list;
    const bool all = destination.empty();
    {
        sql::Stmt stmt(impl_->db, all ? "SELECT name, failingSince FROM destinations WHERE failingSince IS NOT NULL"
                                      : "SELECT name, failingSince FROM destinations WHERE name = ?1");
        if (!stmt.ok()) return std::unexpected(impl_->failure("be read").error());
        if (!all) stmt.bind(1, destination);
        sql::StmtUse use(stmt);
        while (stmt.step() == SQLITE_ROW) {
            const std::optional<std::int64_t> since = stmt.optionalInteger(1);
            if (!all) list.failingSinceMs = since;
            if (since) list.failingSince.emplace(stmt.text(0), *since);
        }
    }
    // coalesce lets an empty name count as "all" even when it is bound as NULL. The id settles the
    // order of entries created in the same millisecond.
    sql::Stmt stmt(impl_->db, std::string("SELECT ") + kColumns + " FROM entries WHERE coalesce(?1, '') = '' OR destination = ?1" +
                                  " ORDER BY created DESC, id DESC LIMIT ?2");
    if (!stmt.ok()) return std::unexpected(impl_->failure("be read").error());
    stmt.bind(1, destination).bind(2, static_cast<std::int64_t>(limit));
    auto entries = impl_->rows(stmt);
    if (!entries) return std::unexpected(entries.error());
    list.entries = std::move(*entries);
    return list;
}

Result<std::vector<CertificateWarned>> Outbox::certificateWarnings() {
    std::lock_guard lock(impl_->mu);
    sql::Stmt stmt(impl_->db, "SELECT target, notAfter, days FROM certificateWarnings");
    if (!stmt.ok()) return std::unexpected(impl_->failure("be read").error());
    sql::StmtUse use(stmt);
    std::vector<CertificateWarned> warned;
    int code;
    while ((code = stmt.step()) == SQLITE_ROW)
        warned.push_back({stmt.text(0), stmt.integer(1), static_cast<int>(stmt.integer(2))});
    // A warning missing from a shortened list would look as if it had not been noted, so a broken
    // read is an error.
    if (code != SQLITE_DONE) {
        impl_->db.noteFailure(code);
        return std::unexpected(impl_->failure("be read").error());
    }
    return warned;
}

// One row for each target and expiry time, holding the fewest days noted: 14 and then 7 leaves 7,
// and a later 14 does not raise it. A renewed certificate with another expiry time gets a row of
// its own.
Result<void> Outbox::noteCertificateWarning(const CertificateWarned& warned) {
    std::lock_guard lock(impl_->mu);
    if (!impl_->run("INSERT INTO certificateWarnings(target, notAfter, days) VALUES(?1, ?2, ?3)"
                    " ON CONFLICT(target, notAfter) DO UPDATE SET days = min(days, excluded.days)",
                    warned.key, warned.notAfterMs, warned.days))
        return impl_->failure("note the certificate warning");
    return {};
}

}  // namespace tallowick
