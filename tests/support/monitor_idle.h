// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// batchComplete goes out before the batch lets go of its run guard, and a batch asked for while
// one runs is skipped: a test that starts its own batch waits here first.

#include <chrono>
#include <thread>

#include "app.h"

namespace tallowick::testing {

// Until the monitor's first batch is over and its timer runs; false when `limit` passes first.
inline bool waitMonitorIdle(App& app, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(app.nextTickKnown() && !app.batchRunning())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace tallowick::testing
