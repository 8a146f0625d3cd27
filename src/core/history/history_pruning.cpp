// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_store_impl.h"

namespace tallowick::history {
namespace {

// Deletes history older than the cutoff in short transactions. Each pruneStep spends a budget of
// rows on one target after another, from pruneCursor on, and turns to old mails once no target is
// left. A target that is too large for one step keeps the cursor where it is, so the work goes on
// there. Only a committed step that reached the end sets prunedHour and starts the cursor over.
constexpr std::int64_t kPruneRowsPerStep = 4000;

}  // namespace

using Impl = HistoryStore::Impl;

// Rounding down to a whole hour lets raw checks and hourly rows be cut at the same point. At 10:40
// the cutoff is 10:00 of the day keepDays ago, so up to an hour more is kept.
std::int64_t Impl::pruneCutoffHour() const {
    return floorDiv(now() - options.keepDays * kDayMs, kHourMs);
}

bool Impl::runStatement(sql::Stmt& stmt) {
    if (int code = stmt.run(); code != SQLITE_DONE) {
        db.noteFailure(code);
        return false;
    }
    return true;
}

bool Impl::nextPruneTarget(std::optional<std::int64_t>& target) {
    sql::StmtUse use(pruneTargetAfter);
    pruneTargetAfter.bind(1, pruneCursor);
    int code = pruneTargetAfter.step();
    if (code == SQLITE_ROW)
        target = pruneTargetAfter.integer(0);
    else if (code != SQLITE_DONE) {
        db.noteFailure(code);
        return false;
    }
    return true;
}

std::optional<std::int64_t> Impl::pruneTarget(std::int64_t target, std::int64_t cutoffHour, std::int64_t budget) {
    const std::int64_t cutoffMs = cutoffHour * kHourMs;
    std::int64_t limitMs = cutoffMs;
    bool targetDone = true;
    {
        sql::StmtUse use(pruneLimit);
        pruneLimit.bind(1, target).bind(2, cutoffMs).bind(3, budget);
        int code = pruneLimit.step();
        // A row means that the budget doesn't cover all the old checks: its time becomes the
        // nearer limit, and the target stays unfinished.
        if (code == SQLITE_ROW) {
            limitMs = pruneLimit.integer(0);
            targetDone = false;
        } else if (code != SQLITE_DONE) {
            db.noteFailure(code);
            return std::nullopt;
        }
    }
    pruneResults.bind(1, target).bind(2, limitMs);
    if (!runStatement(pruneResults)) return std::nullopt;
    std::int64_t deleted = sqlite3_changes(db.handle());
    // The limit itself is excluded. If all the rows stand at 5000 ms, a limit of 5000 deletes none
    // and the next step would stall in the same place; 5001 takes them, even beyond the budget.
    if (!targetDone && deleted == 0) {  // thousands of rows in one ms: take them all
        pruneResults.bind(1, target).bind(2, limitMs + 1);
        if (!runStatement(pruneResults)) return std::nullopt;
        deleted = sqlite3_changes(db.handle());
    }
    if (targetDone) {
        pruneHours.bind(1, target).bind(2, cutoffHour);
        if (!runStatement(pruneHours)) return std::nullopt;
        pruneCursor = target + 1;
    }
    // A target with nothing to delete still costs 1, so one transaction visits at most 4000
    // targets.
    return std::max<std::int64_t>(deleted, 1);
}

Outcome Impl::pruneStep() {
    const std::int64_t cutoffHour = pruneCutoffHour();
    if (!db.exec("BEGIN IMMEDIATE")) return failed();
    std::int64_t budget = kPruneRowsPerStep;
    bool finished = false;
    while (budget > 0) {
        std::optional<std::int64_t> target;
        if (!nextPruneTarget(target)) return rollback();
        if (!target) {
            // Every target is done: old mails last, and the cutoff is reached when fewer are left
            // than the budget allows.
            pruneMails.bind(1, cutoffHour * kHourMs).bind(2, budget);
            if (!runStatement(pruneMails)) return rollback();
            // Deleting exactly the budget may leave more mails, so another step has to look.
            finished = sqlite3_changes(db.handle()) < budget;
            break;
        }
        std::optional<std::int64_t> taken = pruneTarget(*target, cutoffHour, budget);
        if (!taken) return rollback();
        budget -= *taken;
    }
    if (!db.exec("COMMIT")) return rollback();
    if (finished) {
        prunedHour = cutoffHour;
        pruneCursor = 0;
    }
    return Outcome::Done;
}

}  // namespace tallowick::history
