// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Check results made by hand, for the parts that take them (alert policy, present state, App's
// alert path) without a server.

#include <chrono>
#include <string>

#include "monitor/verdict.h"

namespace tallowick::testing {

inline CheckResult resultOf(const std::string& server, const std::string& name, const std::string& url, Status status,
                            std::chrono::nanoseconds elapsed = std::chrono::seconds(1), const std::string& message = {},
                            std::chrono::system_clock::time_point endedAt = {}) {
    CheckResult result;
    result.key = targetKey(server, name, url);
    result.labelServer = server;
    result.labelName = name;
    result.url = url;
    result.status = status;
    result.seconds = elapsedSeconds(elapsed);
    result.message = message;
    result.endedAt = endedAt;
    return result;
}

}  // namespace tallowick::testing
