// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The present of every target: its status and since when, its last result and whether it is
// paused; fed once per check, read by the board, the summary line and the window title. The
// history keeps a copy (its present table), through which a target's present outlives a run: the
// board recalls it for targets this run has not checked yet. The alert policy never reads it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "monitor/status.h"
#include "monitor/verdict.h"

namespace tallowick {

// The counts behind the summary line and the window title, over the configured targets that have
// a result in this run.
struct StatusSummary {
    std::int64_t down = 0;
    std::int64_t slow = 0;
    std::int64_t up = 0;
    std::int64_t paused = 0;  // not counted in the others, whatever their last result
    bool operator==(const StatusSummary&) const = default;
};
// "Tallowick" while nothing has a result; then the worst status with its count, or "all UP".
std::string windowTitle(const StatusSummary& summary);

struct Present {
    std::optional<Status> status;  // nullopt: no result known, in this run or an earlier one
    std::int64_t sinceMs = 0;      // the first result of the present run of `status`
    std::int64_t atMs = 0;         // the last result
    double seconds = 0;
    std::string message;
    bool paused = false;
    std::optional<std::int64_t> pausedAtMs;  // when this run paused it
};

class PresentState {
public:
    // The configured targets: a key listed twice counts once, and as paused when any entry is.
    void configure(const std::vector<Target>& targets);
    void record(const CheckResult& result);
    // A target's last result from an earlier run, kept by the history. Taken once per target:
    // whole while this run has no result for it, and for its `since` when this run's result
    // continues the same status.
    void recall(const std::string& key, const Present& persisted);
    // Whether the history's copy of `key` still has to be recalled.
    bool recalls(const std::string& key) const;
    // The history was cleared: what was only recalled goes, and this run's statuses run from
    // this run's first result of them.
    void forgetRecalled();
    void notePaused(const std::string& key, bool paused, std::int64_t atMs);

    StatusSummary summary() const;
    // One row per key, in the order given; an unknown key gives an empty row.
    std::vector<Present> rows(const std::vector<std::string>& keys) const;

private:
    struct Entry {
        Present present;
        bool checked = false;  // has a result of this run
        bool recalled = false;
        std::int64_t runSinceMs = 0;  // the first result of the present run of `status`, this run
    };
    void count(Status status, int step);  // mu_ held

    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;        // mu_; by targetKey
    std::map<std::string, bool> configured_;      // mu_; key → counted (configured and not paused)
    std::map<std::string, std::int64_t> pausedAt_;  // mu_
    StatusSummary counts_;                          // mu_; kept check by check
};

}  // namespace tallowick
