#pragma once

// When the monitor loop runs a batch: a repeating timer that never piles up ticks, and the one-slot
// signal that restarts it with a new interval.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

}  // namespace tallowick
