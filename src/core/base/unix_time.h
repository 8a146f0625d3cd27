// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Times as the page, the history and the events carry them: whole milliseconds since 1970, UTC.

#include <chrono>
#include <cstdint>

namespace tallowick {

inline std::int64_t unixMillis(std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace tallowick
