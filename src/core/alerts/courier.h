// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Takes the outbox's alerts to their destinations: one worker a destination, so a failing mail
// server never holds back another destination, and within one the entries the outbox says are due,
// in its order. What a delivery is, what the time is and whether a destination must wait are the
// program's, handed in as hooks.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "alerts/outbox.h"

namespace tallowick {

// What one delivery attempt came to.
struct DeliveryAttempt {
    std::optional<std::string> failure;  // none: the destination accepted it
    std::string recipients;              // whom it addressed
    bool cancelled = false;              // cut short by the stop: not an attempt at all
};

struct CourierHooks {
    std::function<std::int64_t()> nowMs;
    // Delivers one entry with the settings in force now.
    std::function<DeliveryAttempt(const OutboxEntry& entry, std::stop_token stop)> deliver;
    // True while deliveries to `destination` must wait (the computer is offline); they are then
    // neither tried nor counted, but still dropped when their 24 hours are over.
    std::function<bool(std::string_view destination)> held;
    // An attempt on `entry` (as it was before) ended in `outcome`.
    std::function<void(const OutboxEntry& entry, const AttemptOutcome& outcome, const DeliveryAttempt& attempt)> attempted;
    // An entry was dropped untried at the end of its 24 hours.
    std::function<void(const OutboxEntry& entry)> expired;
    // The outbox could not be read or written; the worker tries again a minute later.
    std::function<void(const std::string& failure)> troubled;
};

class Courier {
public:
    Courier(Outbox& outbox, CourierHooks hooks);
    ~Courier();  // stops and joins the workers
    Courier(const Courier&) = delete;
    Courier& operator=(const Courier&) = delete;

    // Starts a worker for every destination with waiting entries; `stop` ends them all.
    void start(std::stop_token stop);
    // The outbox, the time, the network or a destination changed: every worker looks again, and
    // `destination` gets a worker if it has none.
    void poke(std::string_view destination = {});
    // Waits until every worker has nothing due at the present time and no attempt running; false
    // when `limit` passes first (tests).
    bool waitIdle(std::chrono::milliseconds limit);
    // Stops and joins the workers; an attempt in flight is cut short and stays waiting.
    void stop();

private:
    struct Pass {
        bool worked = false;                  // something was attempted or dropped: look again
        std::optional<std::int64_t> wakeMs;   // otherwise when to look again; none: when poked
    };
    void work(const std::string& destination, std::stop_token stop);
    Pass pass(const std::string& destination, std::stop_token stop);
    void startWorkerLocked(const std::string& destination);

    Outbox& outbox_;
    CourierHooks hooks_;
    std::mutex mu_;
    std::condition_variable_any changed_;
    std::stop_source stop_;                          // mu_
    std::optional<std::stop_callback<std::function<void()>>> stopLink_;  // mu_
    bool started_ = false;                           // mu_
    std::uint64_t pokes_ = 0;                        // mu_
    std::map<std::string, std::jthread> workers_;    // mu_
    std::map<std::string, bool> idle_;               // mu_
};

}  // namespace tallowick
