// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/schedule.h"

#include <algorithm>

namespace tallowick {
namespace {

using Clock = std::chrono::steady_clock;

// Compares against the room left before adding, because signed overflow in the clock's arithmetic
// is undefined.
Clock::time_point saturatingAdd(Clock::time_point at, std::chrono::nanoseconds span) {
    const auto room = Clock::time_point::max() - at;
    if (span >= room) return Clock::time_point::max();
    return at + std::chrono::duration_cast<Clock::duration>(span);
}

}  // namespace

TickTimer::TickTimer(Clock::time_point start, std::chrono::nanoseconds period)
    : period_(period), next_(saturatingAdd(start, period)) {}

Clock::time_point TickTimer::wakeAt() const {
    // An untaken tick makes the wait end at once, until take() clears it.
    if (pending_) return Clock::now();
    return std::min(next_, saturatingAdd(Clock::now(), std::chrono::hours(24)));
}

void TickTimer::poll(Clock::time_point now) {
    if (now < next_) return;
    pending_ = true;
    const auto behind = std::chrono::duration_cast<std::chrono::nanoseconds>(now - next_);
    // Jumps past all missed ticks yet stays on the original grid: with a 60 s period, next_ at 60
    // and now at 200, 140 / 60 + 1 gives 3 steps, so next_ becomes 240.
    const auto steps = behind / period_ + 1;
    // Tested by division, since the product itself could overflow.
    if (steps > std::chrono::nanoseconds::max() / period_) {
        next_ = Clock::time_point::max();
    } else {
        next_ = saturatingAdd(next_, period_ * steps);
    }
}

std::chrono::nanoseconds monitorTimerPeriod(std::int64_t intervalSeconds, std::chrono::nanoseconds unit) {
    if (intervalSeconds <= 0) intervalSeconds = 60;
    const auto max = std::chrono::nanoseconds::max();
    // With a unit of one second the largest count that still fits is 9223372036.
    if (intervalSeconds > max.count() / unit.count()) return max;
    return unit * intervalSeconds;
}

bool RestartChannel::trySend() {
    std::lock_guard lock(mu_);
    if (full_) return false;
    full_ = true;
    cv_.notify_all();
    return true;
}

bool RestartChannel::tryReceive() {
    std::lock_guard lock(mu_);
    bool was = full_;
    full_ = false;
    return was;
}

bool RestartChannel::pending() const {
    std::lock_guard lock(mu_);
    return full_;
}

CheckFloor::Turn::~Turn() {
    // A moved-from Turn has a null floor_, so a turn is given back once, by its last holder.
    if (!floor_) return;
    {
        std::lock_guard lock(floor_->mu_);
        if (batch_) --floor_->batchesRunning_;
        else floor_->recheckRunning_ = false;
    }
    // Batches and re-checks wait on the same condition variable with different predicates, so
    // waking just one could pick a waiter that still cannot go.
    floor_->cv_.notify_all();
}

CheckFloor::Turn CheckFloor::batch() {
    std::unique_lock lock(mu_);
    // Counted before waiting, so a re-check that is also waiting lets this batch go first. Batches
    // wait only for a re-check, not for each other.
    ++batchesWaiting_;
    cv_.wait(lock, [this] { return !recheckRunning_; });
    --batchesWaiting_;
    ++batchesRunning_;
    return Turn(this, true);
}

CheckFloor::Turn CheckFloor::recheck() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return batchesWaiting_ == 0 && batchesRunning_ == 0 && !recheckRunning_; });
    recheckRunning_ = true;
    return Turn(this, false);
}

void RecheckQueue::schedule(const std::string& key, Clock::time_point due) {
    std::lock_guard lock(mu_);
    due_[key] = due;
}

void RecheckQueue::cancel(const std::string& key) {
    std::lock_guard lock(mu_);
    due_.erase(key);
}

std::vector<std::string> RecheckQueue::takeDue(Clock::time_point now) {
    // The time comes first in the pair so that sorting orders by due time, with ties broken by
    // key; the map itself is ordered by key.
    std::vector<std::pair<Clock::time_point, std::string>> due;
    {
        std::lock_guard lock(mu_);
        for (auto at = due_.begin(); at != due_.end();) {
            if (at->second <= now) {
                due.emplace_back(at->second, at->first);
                at = due_.erase(at);
            } else {
                ++at;
            }
        }
    }
    std::sort(due.begin(), due.end());
    std::vector<std::string> keys;
    for (auto& [at, key] : due) keys.push_back(std::move(key));
    return keys;
}

std::optional<RecheckQueue::Clock::time_point> RecheckQueue::next() const {
    std::lock_guard lock(mu_);
    std::optional<Clock::time_point> earliest;
    // Scans every entry because the map is not ordered by time; an empty queue gives nullopt.
    for (const auto& [key, at] : due_)
        if (!earliest || at < *earliest) earliest = at;
    return earliest;
}

void RecheckQueue::clear() {
    std::lock_guard lock(mu_);
    due_.clear();
}

}  // namespace tallowick
