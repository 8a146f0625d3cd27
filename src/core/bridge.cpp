// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

namespace tallowick {
namespace {

// Takes page messages on the caller's thread and runs their calls on worker threads. receive()
// settles or logs malformed messages at once and queues calls; a worker claims a runnable one,
// passes it to dispatchCall and delivers the result under the call's document tag. The queue, the
// thread list, idle_ and both flags are shared under mu_, which is not held while an operation
// runs.
void logDropped(std::string_view reason) {
    std::string line = "tallowick: dropped a page message: " + std::string(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Bridge::Bridge(App& app, BridgeTransport& transport, std::size_t maxThreads)
    : app_(app), transport_(transport), maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

Bridge::~Bridge() { close(); }

void Bridge::receive(std::string_view text, std::uint64_t document) {
    PageMessage message = parsePageMessage(text);
    if (std::holds_alternative<ReadyMessage>(message)) {
        transport_.documentReady();
        return;
    }
    if (auto* bad = std::get_if<BadMessage>(&message)) {
        if (bad->id)
            transport_.deliverScript(settleScript(*bad->id, fail("malformed call: " + bad->reason)), document);
        else
            logDropped(bad->reason);
        return;
    }
    std::lock_guard lock(mu_);
    if (closed_) return;
    auto& call = std::get<CallMessage>(message);
    call.document = document;
    queue_.push_back(std::move(call));
    // idle_ counts the threads that hold no call, one just started included, so the pool grows
    // only as needed: with one idle thread and two queued calls, 1 < 2 starts a second.
    if (idle_ < queue_.size() && threads_.size() < maxThreads_) {
        ++idle_;
        threads_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
    }
    wake_.notify_one();
}

void Bridge::open() {
    std::lock_guard lock(mu_);
    open_ = true;
    wake_.notify_all();
}

void Bridge::close() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        queue_.clear();
        threads.swap(threads_);
        for (auto& thread : threads) thread.request_stop();
        wake_.notify_all();
    }
    // Joined after mu_ is released: a worker finishing its call takes mu_ to count itself idle,
    // and would deadlock with a join made under the lock.
    threads.clear();  // joins
}

void Bridge::workerLoop(std::stop_token stop) {
    for (;;) {
        CallMessage call;
        {
            std::unique_lock lock(mu_);
            auto runnable = queue_.end();
            auto findRunnable = [&] {
                runnable = std::find_if(queue_.begin(), queue_.end(),
                                        [this](const CallMessage& c) { return open_ || runsBeforeStartup(c.method); });
                return runnable != queue_.end();
            };
            // The whole queue is scanned, so a call allowed before start-up overtakes earlier ones
            // still held back. After close() the queue is empty and the wait returns false.
            if (!wake_.wait(lock, stop, findRunnable)) return;
            call = std::move(*runnable);
            queue_.erase(runnable);
            --idle_;
        }
        auto outcome = dispatchCall(app_, transport_, call.method, call.args, stop);
        transport_.deliverScript(settleScript(call.id, outcome), call.document);
        std::lock_guard lock(mu_);
        ++idle_;
    }
}

}  // namespace tallowick
