#include "history/schema.h"

#include <string>

#include "history/history_store.h"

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

using Step = const char*;
constexpr Step kSteps[] = {kVersion1};  // kSteps[n] takes version n to n + 1
static_assert(std::size(kSteps) == kSchemaVersion);

}  // namespace

bool migrate(sql::Db& db, int fromVersion) {
    if (fromVersion >= kSchemaVersion) return true;
    if (fromVersion == 0) {
        std::optional<std::int64_t> tables = db.queryInteger("SELECT count(*) FROM sqlite_master");
        if (!tables) return false;
        if (*tables == 0 && !db.exec("PRAGMA auto_vacuum = INCREMENTAL")) return false;
    }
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
    return true;
}

}  // namespace tallowick::history
