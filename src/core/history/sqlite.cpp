// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/sqlite.h"

namespace tallowick::history::sql {

// Wraps one SQLite connection in Db and one prepared statement in Stmt. Callers chain bind calls
// and then use run() for writes, or step() and the column readers for queries, with a reset before
// the next use. Preparing a statement and Db's own calls record their failures in Db; step() and
// run() only return the code, which the caller passes to noteFailure before another call on the
// connection replaces SQLite's error text.
Stmt::Stmt(Db& db, std::string_view text) {
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v3(db.handle(), text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                                  &raw, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(raw);
        db.noteFailure(code);
        return;
    }
    stmt_.reset(raw);
}

Stmt& Stmt::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_.get(), index, value);
    return *this;
}

Stmt& Stmt::bind(int index, double value) {
    sqlite3_bind_double(stmt_.get(), index, value);
    return *this;
}

Stmt& Stmt::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be gone
    // before run().
    sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Stmt& Stmt::bindNull(int index) {
    sqlite3_bind_null(stmt_.get(), index);
    return *this;
}

Stmt& Stmt::bindTextOrNull(int index, std::string_view text) {
    return text.empty() ? bindNull(index) : bind(index, text);
}

int Stmt::step() {
    int code = sqlite3_step(stmt_.get());
    // The mask keeps the primary code: 1555, a primary key conflict, becomes 19, the
    // SQLITE_CONSTRAINT that insertResult tests for.
    return code == SQLITE_ROW || code == SQLITE_DONE ? code : (code & 0xff);
}

int Stmt::run() {
    int code;
    while ((code = step()) == SQLITE_ROW) {
    }
    reset();
    return code;
}

void Stmt::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_.get());
    // sqlite3_reset alone keeps old bindings, and a parameter the next use leaves unbound would
    // carry the previous row's value.
    sqlite3_clear_bindings(stmt_.get());
}

std::string Stmt::text(int column) const {
    const unsigned char* bytes = sqlite3_column_text(stmt_.get(), column);
    if (!bytes) return {};
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

bool Db::open(const std::string& path, Mode mode, std::chrono::milliseconds busyTimeout) {
    db_.reset();
    sqlite3* raw = nullptr;
    int flags = (mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                SQLITE_OPEN_NOMUTEX;
    int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (code != SQLITE_OK) {
        // The text is copied before the handle that owns it is closed; raw is null if SQLite could
        // not allocate a handle.
        failure_ = Failure{code & 0xff, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code)};
        sqlite3_close_v2(raw);
        return false;
    }
    db_.reset(raw);
    sqlite3_extended_result_codes(raw, 0);
    sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout.count()));
    return true;
}

void Db::noteFailure(int code) {
    failure_ = Failure{code & 0xff, db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code)};
}

bool Db::exec(std::string_view text) {
    // sqlite3_exec needs a terminating null, which a string_view does not promise.
    std::string owned(text);
    int code = sqlite3_exec(db_.get(), owned.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        noteFailure(code);
        return false;
    }
    return true;
}

std::optional<std::int64_t> Db::queryInteger(std::string_view text) {
    Stmt stmt(*this, text);
    if (!stmt.ok()) return std::nullopt;
    int code = stmt.step();
    if (code == SQLITE_ROW) return stmt.integer(0);
    // A query without rows also gives nullopt but leaves failure() as it was.
    if (code != SQLITE_DONE) noteFailure(code);
    return std::nullopt;
}

}  // namespace tallowick::history::sql
