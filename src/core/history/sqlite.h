// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A thin RAII layer over SQLite's C API: a connection, prepared statements that are reset after
// each use, and failures as values carrying SQLite's result code.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallowick::history::sql {

// A failed call: SQLite's primary result code (SQLITE_BUSY, SQLITE_NOTADB, ...) and its text.
struct Failure {
    int code = SQLITE_ERROR;
    std::string text;
    bool busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
    bool damaged() const { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }
};

class Db;

class Stmt {
public:
    Stmt() = default;
    Stmt(Db& db, std::string_view text);  // check ok() after
    bool ok() const { return stmt_ != nullptr; }

    Stmt& bind(int index, std::int64_t value);
    Stmt& bind(int index, double value);
    Stmt& bind(int index, std::string_view text);  // copied
    Stmt& bindNull(int index);
    Stmt& bindTextOrNull(int index, std::string_view text);  // empty text as NULL

    // SQLITE_ROW or SQLITE_DONE; anything else is the failure's code (see Db::failure()).
    int step();
    // Steps until done, then resets; gives the failing code or SQLITE_DONE.
    int run();
    void reset();

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
    double real(int column) const { return sqlite3_column_double(stmt_.get(), column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
    std::string text(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (isNull(column)) return std::nullopt;
        return integer(column);
    }

private:
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// Resets a statement when a scope ends, so its read lock never outlives the query.
class StmtUse {
public:
    explicit StmtUse(Stmt& stmt) : stmt_(stmt) {}
    ~StmtUse() { stmt_.reset(); }
    StmtUse(const StmtUse&) = delete;
    StmtUse& operator=(const StmtUse&) = delete;

private:
    Stmt& stmt_;
};

class Db {
public:
    enum class Mode { ReadWrite, ReadOnly };
    Db() = default;
    // Opens (and for ReadWrite creates) the file. Failures are kept in failure().
    bool open(const std::string& path, Mode mode, std::chrono::milliseconds busyTimeout);
    void close() { db_.reset(); }
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_.get(); }

    // Runs statements that give no rows worth reading; false on failure (see failure()).
    bool exec(std::string_view text);
    // The first column of the first row of a one-value query.
    std::optional<std::int64_t> queryInteger(std::string_view text);

    // The latest failure, filled by open, exec, queryInteger and Stmt's stepping.
    const Failure& failure() const { return failure_; }
    void noteFailure(int code);
    void noteFailure(int code, std::string text) { failure_ = Failure{code & 0xff, std::move(text)}; }

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
    Failure failure_;
    friend class Stmt;
};

}  // namespace tallowick::history::sql
