// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Threads the backend starts and never awaits (TriggerCheck batches, alert mails). The group
// owns them so none outlives the App: on destruction it asks each to stop and joins it.

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tallowick {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { stopAndJoin(); }

    // Starts `task` on a thread of its own; returns at once. Finished threads are reaped here.
    void spawn(std::function<void(std::stop_token)> task);

    // Asks every task to stop and waits for all of them. Later spawns run nothing.
    void stopAndJoin();

    // Waits until every task started so far has finished (tests).
    void waitIdle();

private:
    struct Entry {
        std::jthread thread;
        bool done = false;
    };
    void reapLocked();

    std::mutex mu_;
    std::condition_variable_any idle_;
    std::list<Entry> tasks_;
    bool closed_ = false;
};

}  // namespace tallowick
