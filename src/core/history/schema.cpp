// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/schema.h"

#include <string>
#include <string_view>
#include <tuple>

#include "base/redact.h"
#include "monitor/verdict.h"

namespace tallowick::history {
namespace {

// Rows are kept small: statuses as 0/1/2, seconds as whole microseconds, targets by id, empty
// messages as NULL. Results and the roll-up are clustered by (target, time), so a target's
// period is one contiguous range of pages.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE targets(
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL, name TEXT NOT NULL, url TEXT NOT NULL,
    UNIQUE(server, name, url));
CREATE TABLE results(
    target INTEGER NOT NULL REFERENCES targets(id),
    at INTEGER NOT NULL,
    seq INTEGER NOT NULL,           -- tells apart checks of one identity ending in the same ms
    status INTEGER NOT NULL,        -- 0 UP, 1 SLOW, 2 DOWN
    micros INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    message TEXT,
    PRIMARY KEY(target, at, seq)) WITHOUT ROWID;
CREATE TABLE hours(
    target INTEGER NOT NULL REFERENCES targets(id),
    hour INTEGER NOT NULL,          -- hour start / 3,600,000
    checks INTEGER NOT NULL, down INTEGER NOT NULL, slow INTEGER NOT NULL,
    minMicros INTEGER, maxMicros INTEGER, sumMicros INTEGER NOT NULL,   -- over UP and SLOW
    PRIMARY KEY(target, hour)) WITHOUT ROWID;
CREATE TABLE present(
    target INTEGER PRIMARY KEY REFERENCES targets(id),
    status INTEGER NOT NULL, since INTEGER NOT NULL,
    lastAt INTEGER NOT NULL, lastMicros INTEGER NOT NULL, lastMessage TEXT);
CREATE TABLE mails(
    id INTEGER PRIMARY KEY,
    at INTEGER NOT NULL,
    subject TEXT NOT NULL, recipients TEXT NOT NULL, sent INTEGER NOT NULL, error TEXT,
    target INTEGER REFERENCES targets(id));
CREATE INDEX mails_by_target ON mails(target, at);
CREATE INDEX mails_by_time ON mails(at);
)sql";

// No password in the file: a target is found by its key, a digest of the whole identity, and
// keeps only the redacted address for people to read. Two targets that differ only in their
// password share that address, so the old uniqueness goes, which takes a new table; ids are kept,
// so every row about a target stays with it. Texts that older versions stored unredacted are
// redacted too. Both functions are the program's own (see defineFunctions).
constexpr const char* kVersion2 = R"sql(
CREATE TABLE targets2(
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,       -- targetKey(server, name, url) of the full address
    server TEXT NOT NULL, name TEXT NOT NULL,
    url TEXT NOT NULL);             -- the address with its password as ***
INSERT INTO targets2(id, key, server, name, url)
    SELECT id, tallowick_target_key(server, name, url), server, name, tallowick_redact(url) FROM targets;
DROP TABLE targets;
ALTER TABLE targets2 RENAME TO targets;
UPDATE results SET message = tallowick_redact(message)
    WHERE instr(message, '://') AND message <> tallowick_redact(message);
UPDATE present SET lastMessage = tallowick_redact(lastMessage)
    WHERE instr(lastMessage, '://') AND lastMessage <> tallowick_redact(lastMessage);
UPDATE mails SET error = tallowick_redact(error) WHERE instr(error, '://') AND error <> tallowick_redact(error);
)sql";

// The certificate each check read: its end of validity on every result (NULL where none was
// read), and the latest reading in the present state with when it was taken, which a check that
// read none leaves standing. Columns added in place: no row is rewritten.
constexpr const char* kVersion3 = R"sql(
ALTER TABLE results ADD COLUMN certNotAfter INTEGER;   -- ms since the epoch
ALTER TABLE present ADD COLUMN certNotAfter INTEGER;
ALTER TABLE present ADD COLUMN certSubject TEXT;
ALTER TABLE present ADD COLUMN certIssuer TEXT;
ALTER TABLE present ADD COLUMN certAt INTEGER;         -- the end of the check that read it
)sql";

using Step = const char*;
constexpr Step kSteps[] = {kVersion1, kVersion2, kVersion3};  // kSteps[n] takes version n to n + 1
static_assert(std::size(kSteps) == kSchemaVersion);

std::string_view argumentText(sqlite3_value* value) {
    const unsigned char* text = sqlite3_value_text(value);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void resultText(sqlite3_context* context, const std::string& text) {
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void targetKeyFunction(sqlite3_context* context, int, sqlite3_value** values) {
    resultText(context, targetKey(argumentText(values[0]), argumentText(values[1]), argumentText(values[2])));
}

void redactFunction(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite3_value_type(values[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    resultText(context, redactUrlCredentials(argumentText(values[0])));
}

// The digest and the redaction exist in C++ only; the migration's SQL calls them on this
// connection. Direct-only: no view or trigger in the file can call them.
bool defineFunctions(sql::Db& db) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    for (auto [name, arguments, function] : {std::tuple{"tallowick_target_key", 3, &targetKeyFunction},
                                             std::tuple{"tallowick_redact", 1, &redactFunction}}) {
        int code = sqlite3_create_function_v2(db.handle(), name, arguments, kFlags, nullptr, function, nullptr,
                                              nullptr, nullptr);
        if (code != SQLITE_OK) {
            db.noteFailure(code);
            return false;
        }
    }
    return true;
}

}  // namespace

bool migrate(sql::Db& db, int fromVersion) {
    if (fromVersion >= kSchemaVersion) return true;
    if (fromVersion == 0) {
        std::optional<std::int64_t> tables = db.queryInteger("SELECT count(*) FROM sqlite_master");
        if (!tables) return false;
        if (*tables == 0 && !db.exec("PRAGMA auto_vacuum = INCREMENTAL")) return false;
    }
    // What a step rewrites must not live on where SQLite leaves old pages: secure_delete zeroes
    // every page and cell the transaction frees, and the truncating checkpoint afterwards puts
    // those pages into the file and empties the WAL, which held the old ones. That costs about
    // what the rewritten rows weigh, where a VACUUM would copy the whole file twice. Should another
    // program be reading the file just then, the checkpoint stops short and SQLite's later ones
    // finish it.
    if (!defineFunctions(db) || !db.exec("PRAGMA secure_delete = ON")) return false;
    if (!db.exec("BEGIN IMMEDIATE")) return false;
    for (int version = fromVersion; version < kSchemaVersion; ++version) {
        if (!db.exec(kSteps[version])) {
            sql::Failure failure = db.failure();
            db.exec("ROLLBACK");
            db.noteFailure(failure.code, failure.text);
            return false;
        }
    }
    if (!db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion)) || !db.exec("COMMIT")) {
        sql::Failure failure = db.failure();
        db.exec("ROLLBACK");
        db.noteFailure(failure.code, failure.text);
        return false;
    }
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return db.exec("PRAGMA secure_delete = OFF");
}

}  // namespace tallowick::history
