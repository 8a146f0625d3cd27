// SPDX-License-Identifier: GPL-3.0-or-later
// The computer's own state in the program. A computer without a network, or one that slept through
// a check, cannot tell a site that is down from its own missing network: such a failure owes no
// alert, mail to servers it cannot reach waits in the outbox, and once the network is back (or the
// computer awake) a batch judges every site afresh.

#include "app.h"
#include "base/this_computer.h"
#include "base/unix_time.h"

namespace tallowick {
namespace {

// After a wake the network takes a moment to come back; the batch waits this long for it.
constexpr std::chrono::seconds kAfterWake{5};

}  // namespace

void App::networkAvailable(bool available) {
    bool returned;
    {
        std::lock_guard lock(hostMu_);
        if (offline_ == !available) return;
        returned = offline_;
        offline_ = !available;
    }
    announceSummary(false);
    if (returned) requestExtraBatch(std::chrono::nanoseconds::zero());
    pokeOutbox();
}

void App::preparingForSleep(bool sleeping) {
    const std::int64_t now = clockMs();
    {
        std::lock_guard lock(hostMu_);
        if (sleeping) {
            asleep_ = true;
            sleptAtMs_ = now;
            return;
        }
        // A wake with no sleep announced (the program started while the computer went to sleep)
        // still excuses the checks in flight at that moment.
        if (!asleep_) sleptAtMs_ = now;
        asleep_ = false;
        wokeAtMs_ = now;
    }
    requestExtraBatch(options_.intervalUnit * kAfterWake.count());
}

void App::requestExtraBatch(std::chrono::nanoseconds after) {
    const auto at = (std::chrono::steady_clock::now() + after).time_since_epoch().count();
    auto pending = extraBatchAt_.load();
    while ((pending == 0 || at < pending) && !extraBatchAt_.compare_exchange_weak(pending, at)) {
    }
    std::lock_guard lock(restartChan.mutex());
    restartChan.changed().notify_all();
}

bool App::explainedByThisComputer(const CheckResult& result) {
    if (result.status != Status::Down || result.responded || isThisComputer(urlHost(result.url))) return false;
    const std::int64_t endMs = unixMillis(result.endedAt);
    const std::int64_t startMs = endMs - static_cast<std::int64_t>(result.seconds * 1000);
    std::lock_guard lock(hostMu_);
    if (offline_ || asleep_) return true;
    return wokeAtMs_ != 0 && startMs <= wokeAtMs_ && endMs >= sleptAtMs_;
}

bool App::offlineShown() {
    {
        std::lock_guard lock(hostMu_);
        if (!offline_) return false;
    }
    const std::shared_ptr<const FullConfig> config = configInForce();
    if (!config->targets) return false;
    for (const Target& target : *config->targets)
        if (!isThisComputer(urlHost(target.url))) return true;
    return false;
}

}  // namespace tallowick
