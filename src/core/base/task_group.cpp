// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/task_group.h"

namespace tallowick {

void TaskGroup::spawn(std::function<void(std::stop_token)> task) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    reapLocked();
    auto& entry = tasks_.emplace_back();
    entry.thread = std::jthread([this, &entry, task = std::move(task)](std::stop_token stop) {
        try {
            task(stop);
        } catch (...) {
            // A task never takes the process down; its own code reports what it can.
        }
        std::lock_guard done(mu_);
        entry.done = true;
        idle_.notify_all();
    });
}

void TaskGroup::reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done) {
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskGroup::waitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] {
        for (auto& entry : tasks_)
            if (!entry.done) return false;
        return true;
    });
    reapLocked();
}

void TaskGroup::stopAndJoin() {
    std::list<Entry> running;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        for (auto& entry : tasks_) entry.thread.request_stop();
        running.splice(running.end(), tasks_);
    }
    for (auto& entry : running)
        if (entry.thread.joinable()) entry.thread.join();
}

}  // namespace tallowick
