// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When the monitor loop runs a batch: a repeating timer that never piles up ticks, the one-slot
// signal that restarts it with a new interval, the re-checks that confirm a failure between
// batches, and the floor that keeps batches and re-checks from running at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <utility>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallowick {

// The monitor timer's period for intervalSeconds, one interval second lasting `unit`: 0 or less
// means 60. A count too large to be held in 64-bit nanoseconds (about 292 years) saturates to the
// largest period, so such a timer never ticks in practice; restarts and Check Now still run.
std::chrono::nanoseconds monitorTimerPeriod(std::int64_t intervalSeconds,
                                            std::chrono::nanoseconds unit = std::chrono::seconds(1));

// The one-slot restart queue: senders never wait, a second pending signal is dropped.
class RestartChannel {
public:
    // Returns false when a signal was already pending (the new one is dropped).
    bool trySend();
    // Takes the pending signal, if any.
    bool tryReceive();
    bool pending() const;

    // The monitor loop waits on these together with its timer and the context.
    std::mutex& mutex() { return mu_; }
    std::condition_variable_any& changed() { return cv_; }
    bool pendingLocked() const { return full_; }
    void takeLocked() { full_ = false; }

private:
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    bool full_ = false;
};

// A repeating timer that holds at most one tick: while nobody takes it, the first tick that falls
// is kept and later ones are dropped, so a long batch is followed by one catch-up batch, not many.
class TickTimer {
public:
    using Clock = std::chrono::steady_clock;
    TickTimer(Clock::time_point start, std::chrono::nanoseconds period);

    // When the waiter should look again. Long waits are cut into a day at a time, so a far deadline
    // never meets the limits of the clock's arithmetic.
    Clock::time_point wakeAt() const;
    void poll(Clock::time_point now);
    bool pending() const { return pending_; }
    void take() { pending_ = false; }
    Clock::time_point nextTick() const { return next_; }

private:
    std::chrono::nanoseconds period_;
    Clock::time_point next_;
    bool pending_ = false;
};

// Batches and re-checks take turns, so a batch's events never interleave with a re-check's. A
// batch that comes while a re-check runs waits for it (a check's time limit at most); a re-check
// that falls due while a batch runs or waits starts after it.
class CheckFloor {
public:
    class Turn {
    public:
        Turn(Turn&& other) noexcept : floor_(std::exchange(other.floor_, nullptr)), batch_(other.batch_) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class CheckFloor;
        Turn(CheckFloor* floor, bool batch) : floor_(floor), batch_(batch) {}
        CheckFloor* floor_;
        bool batch_;
    };

    Turn batch();
    Turn recheck();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int batchesWaiting_ = 0;
    int batchesRunning_ = 0;
    bool recheckRunning_ = false;
};

// The targets waiting for a re-check, by key, each with when it falls due. A target is due once:
// scheduling it again moves its time.
class RecheckQueue {
public:
    using Clock = std::chrono::steady_clock;
    void schedule(const std::string& key, Clock::time_point due);
    void cancel(const std::string& key);
    // Takes the keys due at `now`, in the order they fell due.
    std::vector<std::string> takeDue(Clock::time_point now);
    std::optional<Clock::time_point> next() const;
    void clear();

private:
    mutable std::mutex mu_;
    std::map<std::string, Clock::time_point> due_;
};

}  // namespace tallowick
