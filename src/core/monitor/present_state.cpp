// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/present_state.h"

#include "base/unix_time.h"

namespace tallowick {
// Holds the latest status of targets in memory and turns it into counts, table rows and a title.
// record() feeds in finished checks, recall() merges in what an earlier run left, and configure()
// decides which keys are counted. Counts are adjusted as results arrive, so code that changes a
// checked entry's status must also move its count. The maps and counts share one mutex, which the
// public methods take themselves.
std::string windowTitle(const StatusSummary& summary) {
    if (summary.down > 0) return "Tallowick \u2014 " + std::to_string(summary.down) + " DOWN";
    if (summary.slow > 0) return "Tallowick \u2014 " + std::to_string(summary.slow) + " SLOW";
    if (summary.up > 0) return "Tallowick \u2014 all UP";
    return "Tallowick";
}

// A step of -1 undoes an earlier +1. Paused targets are tallied by configure() alone.
void PresentState::count(Status status, int step) {
    switch (status) {
        case Status::Down: counts_.down += step; break;
        case Status::Slow: counts_.slow += step; break;
        case Status::Up: counts_.up += step; break;
    }
}

void PresentState::configure(const std::vector<Target>& targets) {
    std::map<std::string, bool> configured;
    for (const Target& target : targets) {
        // emplace() leaves an existing entry alone, so a key listed first as paused and then as
        // active stays false.
        auto [entry, added] = configured.emplace(targetKey(target.labelServer, target.labelName, target.url), true);
        if (target.paused) entry->second = false;
    }
    std::lock_guard lock(mu_);
    configured_ = std::move(configured);
    // Recounted only when the configuration changes: recounting every target after each check
    // made a batch of n targets cost n² key lookups.
    counts_ = {};
    for (const auto& [key, counted] : configured_) {
        if (!counted) {
            ++counts_.paused;
            continue;
        }
        // An entry that was only recalled has a status but is not counted. `checked` guarantees a
        // status, because record() sets both under one lock.
        if (auto found = entries_.find(key); found != entries_.end() && found->second.checked)
            count(*found->second.present.status, +1);
    }
}

void PresentState::record(const CheckResult& result) {
    const std::int64_t at = unixMillis(result.endedAt);
    std::lock_guard lock(mu_);
    Entry& entry = entries_[result.key];
    Present& present = entry.present;
    // Only this run's results are counted; a recalled status is not.
    const bool runContinues = entry.checked && present.status == result.status;
    // This also compares with a recalled status: recalled DOWN followed by a first DOWN keeps the
    // older start, while runSinceMs begins at this result. It must run before the status is
    // overwritten below.
    if (present.status != result.status) present.sinceMs = at;
    if (!runContinues) {
        entry.runSinceMs = at;
        // A result for a paused or unconfigured key is stored without touching the counts; a later
        // configure() picks it up.
        if (auto found = configured_.find(result.key); found != configured_.end() && found->second) {
            // UP turning DOWN takes one from up and adds one to down. A first result subtracts
            // nothing, since a recalled status was never added.
            if (entry.checked && present.status) count(*present.status, -1);
            count(result.status, +1);
        }
    }
    entry.checked = true;
    present.status = result.status;
    present.atMs = at;
    present.seconds = result.seconds;
    present.message = result.message;
}

bool PresentState::recalls(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto found = entries_.find(key);
    return found == entries_.end() || !found->second.recalled;
}

void PresentState::recall(const std::string& key, const Present& persisted) {
    std::lock_guard lock(mu_);
    Entry& entry = entries_[key];
    if (entry.recalled) return;
    // Set even when the history has no status, so recalls() stops asking for this key.
    entry.recalled = true;
    if (!persisted.status) return;
    if (!entry.checked) {
        entry.present.status = persisted.status;
        entry.present.sinceMs = persisted.sinceMs;
        entry.present.atMs = persisted.atMs;
        entry.present.seconds = persisted.seconds;
        entry.present.message = persisted.message;
    } else if (entry.present.status == persisted.status && persisted.sinceMs < entry.present.sinceMs) {
        // The run began before this program started.
        entry.present.sinceMs = persisted.sinceMs;
    }
}

void PresentState::forgetRecalled() {
    std::lock_guard lock(mu_);
    // Dropping these leaves the counts right, as they hold checked entries only. Every survivor
    // has been through record(), so its runSinceMs is set.
    std::erase_if(entries_, [](const auto& item) { return !item.second.checked; });
    for (auto& [key, entry] : entries_) {
        entry.present.sinceMs = entry.runSinceMs;
        // Lets recall() work again for this key.
        entry.recalled = false;
    }
}

void PresentState::notePaused(const std::string& key, bool paused, std::int64_t atMs) {
    std::lock_guard lock(mu_);
    if (paused) pausedAt_[key] = atMs;
    else pausedAt_.erase(key);
}

StatusSummary PresentState::summary() const {
    std::lock_guard lock(mu_);
    return counts_;
}

std::vector<Present> PresentState::rows(const std::vector<std::string>& keys) const {
    std::lock_guard lock(mu_);
    std::vector<Present> rows;
    rows.reserve(keys.size());
    for (const std::string& key : keys) {
        Present row;
        if (auto found = entries_.find(key); found != entries_.end()) row = found->second.present;
        auto configured = configured_.find(key);
        // A key that is not configured is reported as not paused.
        row.paused = configured != configured_.end() && !configured->second;
        if (auto at = pausedAt_.find(key); row.paused && at != pausedAt_.end()) row.pausedAtMs = at->second;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tallowick
