// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The check history: every check result and alert mail, kept in one SQLite file for a number of
// days, with the figures the status board and a target's history page show.
//
// One writer thread owns the only write connection; results reach it through a bounded queue, so
// the monitor never waits on the disk, and each submitted batch becomes one transaction holding
// its raw rows, their hourly roll-up and each target's present state. Queries run on read
// connections of their own from any thread (WAL: readers never wait for the writer). Nothing here
// throws out of the store or stops the program: a damaged file is moved aside, a file in use
// pauses the writer, and a folder that cannot be written makes the store unavailable; the state
// says which.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "history/types.h"

namespace tallowick::history {

struct HistoryOptions {
    std::string path;                            // .../history.sqlite3
    std::size_t queueLimit = 50000;              // results waiting to be written; beyond: dropped and counted
    std::chrono::milliseconds busyTimeout{2000};
    std::chrono::milliseconds retryEvery{5000};  // while paused (file in use) or unavailable
    std::int64_t keepDays = 90;
    std::function<std::int64_t()> nowMs;                   // UTC ms clock; the system clock when empty
    std::function<void(const StoreState&)> onStateChange;  // from the writer thread, on every change
};

class HistoryStore {
public:
    explicit HistoryStore(HistoryOptions options);  // starts the writer thread, which opens the file
    ~HistoryStore();                                // writes what is queued (waiting at most ~2 s), stops
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // One batch's results, written in one transaction. Never waits on the disk; false when the
    // batch was dropped (queue full, or the store unavailable) and counted in the state.
    bool submitBatch(std::vector<CheckRecord> batch);
    void submitMail(MailRecord mail);

    StoreState state() const;
    const std::string& path() const;

    // Waits until everything submitted so far is written or dropped, and pruning that is due now
    // is done; false when `limit` passed first (for example while the file stays in use).
    bool flush(std::chrono::milliseconds limit = std::chrono::minutes(2));

    // Queries, from any thread. They fail with a text when the store is unavailable.
    // Uptime periods are (now - 24 h, now], (now - 7 d, now] and (now - 30 d, now].
    Result<std::vector<TargetSummary>> status(const std::vector<TargetId>& targets, std::int64_t nowMs);
    // Checks in [fromMs, toMs].
    Result<TargetHistory> history(const TargetId& target, std::int64_t fromMs, std::int64_t toMs,
                                  std::size_t maxBuckets = 1000);
    // The latest `limit` mail outcomes, newest first, each with the target it is about if any.
    Result<std::vector<MailRecord>> recentMails(std::size_t limit);
    // Writes the header and one row per check in [fromMs, toMs]; gives the number of rows.
    Result<std::size_t> exportCsv(const TargetId& target, std::int64_t fromMs, std::int64_t toMs, std::ostream& out);
    Result<std::uint64_t> sizeOnDisk();  // the file plus its -wal and -shm
    Result<void> clear();                // results, roll-up, present states, mails and targets

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallowick::history
