// SPDX-License-Identifier: GPL-3.0-or-later
#include "script_queue.h"

#include <utility>

namespace tallowick {

// Collects scripts from pushing threads and hands them over as one joined batch. The first push
// after a drain calls scheduleDrain_, and takeBatch() then empties the queue.
ScriptQueue::ScriptQueue(std::function<void()> scheduleDrain) : scheduleDrain_(std::move(scheduleDrain)) {}

void ScriptQueue::push(std::string script, std::optional<std::uint64_t> document) {
    bool schedule = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        items_.push_back({std::move(script), document});
        // exchange() returns the old flag, so only the push that flips it asks for a drain.
        schedule = !std::exchange(drainScheduled_, true);
    }
    if (schedule) scheduleDrain_();
}

std::string ScriptQueue::takeBatch(std::uint64_t currentDocument) {
    std::vector<Item> items;
    {
        std::lock_guard lock(mu_);
        items.swap(items_);
        // Cleared under the same lock as the swap, so a push arriving afterwards schedules its own
        // drain.
        drainScheduled_ = false;
    }
    std::string batch;
    for (const auto& item : items) {
        // Events carry no document and pass for any page.
        if (item.document && *item.document != currentDocument) continue;
        batch += "try{";
        batch += item.script;
        batch += "}catch(e){console.error(e)}\n";
    }
    return batch;
}

void ScriptQueue::dropEvents() {
    std::lock_guard lock(mu_);
    std::erase_if(items_, [](const Item& item) { return !item.document; });
}

void ScriptQueue::close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
}

}  // namespace tallowick
