// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_file.h"
#include "history/history_store_impl.h"
#include "history/schema.h"

namespace tallowick::history {
namespace {

// Lends read connections to the queries. A lease waits for the first open, takes an idle reader
// that matches the file's generation or opens and prepares another, and begins a read transaction
// on it; when the lease ends, the transaction is rolled back and the reader joins the idle ones.
// The state and generation are read under mu and the idle list under readersMu, one after the
// other, so the two locks are not nested here.
constexpr std::chrono::seconds kFirstOpenWait{30};  // a query's wait for the file to be opened

// Stops at the first statement SQLite refuses, with the reason left in r.db for the caller's
// message. The tables must exist by then, since preparing a statement resolves its names.
bool prepareReader(Reader& r) {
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

}  // namespace

using Impl = HistoryStore::Impl;

Impl::ReaderLease::~ReaderLease() {
    // A lease that was moved from holds no reader and has nothing to give back.
    if (!reader) return;
    reader->db.exec("ROLLBACK");  // ends the read transaction, if one is open
    std::lock_guard lock(owner->readersMu);
    // The generation is not checked here: a reader of a replaced file goes back too, and is weeded
    // out by the next reader() that pops it.
    owner->idleReaders.push_back(std::move(reader));
}

Result<Impl::ReaderLease> Impl::reader() {
    std::uint64_t wanted;
    {
        std::unique_lock lock(mu);
        done.wait_for(lock, kFirstOpenWait, [&] { return firstOpenDone; });
        if (!firstOpenDone) return fail("the history file is still being opened");
        // Only Unavailable refuses; while the writer is paused, queries still go on to the file.
        if (current.kind == StoreState::Kind::Unavailable) return fail(current.text);
        wanted = generation;
    }
    std::unique_ptr<Reader> found;
    {
        std::lock_guard lock(readersMu);
        // Takes from the back and closes readers of another generation on the way. With 2 wanted
        // and generations 2, 1 idle, the 1 is popped and destroyed, then the 2 is taken.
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
        // The number was read before the open, so if the file is replaced in between, the reader
        // counts as old and is not reused.
        found->generation = wanted;
        if (!found->db.open(options.path, sql::Db::Mode::ReadOnly, options.busyTimeout))
            return fail("history unavailable: " + found->db.failure().text);
        std::optional<std::int64_t> version = found->db.queryInteger("PRAGMA user_version");
        if (!version) return fail("history unavailable: " + found->db.failure().text);
        if (*version != kSchemaVersion) return fail("the history file is not ready");
        if (!prepareReader(*found)) return fail("history unavailable: " + found->db.failure().text);
    }
    // A plain BEGIN takes its snapshot at the first read; every statement of the query then sees
    // that one state, whatever the writer commits meanwhile.
    if (!found->db.exec("BEGIN")) return fail("history unavailable: " + found->db.failure().text);
    return ReaderLease(this, std::move(found));
}

}  // namespace tallowick::history
