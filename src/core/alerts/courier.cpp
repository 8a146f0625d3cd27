// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/courier.h"

#include <algorithm>
#include <chrono>

namespace tallowick {
namespace {

// After a failure to read or write the outbox itself.
constexpr std::int64_t kTroubleRetryMs = 60'000;
// Entries taken from the outbox per look; a worker looks again as long as it finds work.
constexpr std::size_t kDueAtOnce = 32;

}  // namespace

Courier::Courier(Outbox& outbox, CourierHooks hooks) : outbox_(outbox), hooks_(std::move(hooks)) {}

Courier::~Courier() { stop(); }

void Courier::start(std::stop_token stop) {
    auto destinations = outbox_.waitingDestinations();
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    // The program's token ends the workers too; their own source lets stop() end them alone.
    if (stop.stop_requested()) stop_.request_stop();
    stopLink_.emplace(stop, std::function<void()>([this] { stop_.request_stop(); }));
    if (destinations)
        for (const std::string& destination : *destinations) startWorkerLocked(destination);
    else if (hooks_.troubled)
        hooks_.troubled(destinations.error().message);
}

void Courier::startWorkerLocked(const std::string& destination) {
    if (workers_.contains(destination) || stop_.stop_requested()) return;
    idle_[destination] = false;
    workers_.emplace(destination, std::jthread([this, destination, token = stop_.get_token()] { work(destination, token); }));
}

void Courier::poke(std::string_view destination) {
    std::lock_guard lock(mu_);
    ++pokes_;
    for (auto& [name, idle] : idle_) idle = false;
    if (started_ && !destination.empty()) startWorkerLocked(std::string(destination));
    changed_.notify_all();
}

bool Courier::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] {
        return std::all_of(idle_.begin(), idle_.end(), [](const auto& worker) { return worker.second; });
    });
}

void Courier::stop() {
    std::map<std::string, std::jthread> workers;
    {
        std::lock_guard lock(mu_);
        stop_.request_stop();
        changed_.notify_all();
        workers = std::move(workers_);
        workers_.clear();
    }
    for (auto& [name, worker] : workers)
        if (worker.joinable()) worker.join();
}

void Courier::work(const std::string& destination, std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        const std::uint64_t seen = pokes_;
        lock.unlock();
        const Pass done = pass(destination, stop);
        lock.lock();
        if (done.worked || pokes_ != seen) continue;
        const std::int64_t nowMs = hooks_.nowMs();
        if (done.wakeMs && *done.wakeMs <= nowMs) continue;
        idle_[destination] = true;
        changed_.notify_all();
        // The wait is measured on the steady clock from the hooks' time, so a test's clock moved
        // forward and a poke bring the next try at once.
        const auto deadline = done.wakeMs ? std::chrono::steady_clock::now() + std::chrono::milliseconds(*done.wakeMs - nowMs)
                                          : std::chrono::steady_clock::time_point::max();
        changed_.wait_until(lock, stop, deadline, [&] { return pokes_ != seen; });
        idle_[destination] = false;
    }
}

Courier::Pass Courier::pass(const std::string& destination, std::stop_token stop) {
    const std::int64_t nowMs = hooks_.nowMs();
    auto troubled = [&](const Error& error) {
        if (hooks_.troubled) hooks_.troubled(error.message);
        return Pass{false, nowMs + kTroubleRetryMs};
    };
    if (hooks_.held && hooks_.held(destination)) {
        auto expired = outbox_.expire(destination, nowMs);
        if (!expired) return troubled(expired.error());
        for (const OutboxEntry& entry : *expired)
            if (hooks_.expired) hooks_.expired(entry);
        auto upcoming = outbox_.upcoming(destination);
        if (!upcoming) return troubled(upcoming.error());
        return {!expired->empty(), upcoming->expiryMs};
    }
    auto due = outbox_.due(destination, nowMs, kDueAtOnce);
    if (!due) return troubled(due.error());
    bool worked = false;
    for (const OutboxEntry& entry : *due) {
        if (stop.stop_requested() || (hooks_.held && hooks_.held(destination))) return {true, std::nullopt};
        const DeliveryAttempt attempt = hooks_.deliver(entry, stop);
        if (attempt.cancelled || stop.stop_requested()) return {false, std::nullopt};
        auto outcome = outbox_.recordAttempt(entry.id, hooks_.nowMs(), attempt.failure, attempt.recipients);
        if (!outcome) {
            // Discarded while it was being tried: nothing is left to record. Otherwise the outbox
            // cannot note attempts, and trying again at once would send the same alert in a loop.
            auto still = outbox_.entry(entry.id);
            if (!still) return troubled(still.error());
            if (*still && (*still)->state == OutboxEntry::State::Waiting) return troubled(outcome.error());
            continue;
        }
        worked = true;
        if (hooks_.attempted) hooks_.attempted(entry, *outcome, attempt);
    }
    if (worked) return {true, std::nullopt};
    auto upcoming = outbox_.upcoming(destination);
    if (!upcoming) return troubled(upcoming.error());
    return {false, upcoming->tryMs};
}

}  // namespace tallowick
