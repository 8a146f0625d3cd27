// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallowick {

// The scripts on their way to the page (call answers and events), in one FIFO: whatever order
// they were pushed in, from whichever threads, is the order the page runs them in. Pushing never
// waits for the page. The window's thread drains the queue; `scheduleDrain` asks it to, once per
// batch (called outside the queue's lock, from the pushing thread).
class ScriptQueue {
public:
    explicit ScriptQueue(std::function<void()> scheduleDrain);

    // `document`: set for a call's answer, which only the document that made the call may run.
    void push(std::string script, std::optional<std::uint64_t> document = std::nullopt);

    // Everything pushed so far, as one script for the page now shown as `currentDocument`;
    // answers meant for another document are left out. Each script is fenced, so one that throws
    // does not stop the ones after it. Empty when there is nothing to run.
    std::string takeBatch(std::uint64_t currentDocument);

    // Drops the events queued so far (call answers stay).
    void dropEvents();

    // Drops what is queued; later pushes are ignored.
    void close();

private:
    struct Item {
        std::string script;
        std::optional<std::uint64_t> document;
    };
    std::function<void()> scheduleDrain_;
    std::mutex mu_;
    std::vector<Item> items_;
    bool drainScheduled_ = false;
    bool closed_ = false;
};

}  // namespace tallowick
