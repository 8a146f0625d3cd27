// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/start_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tallowick {

void markStartPhase(std::string_view phase) {
    static const bool on = [] {
        const char* value = std::getenv("TALLOWICK_START_TRACE");
        return value && std::strcmp(value, "1") == 0;
    }();
    if (!on) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // One write per line, so marks from two threads never interleave within a line.
    std::fprintf(stderr, "start-phase %.*s %.1f\n", static_cast<int>(phase.size()), phase.data(), ms);
}

}  // namespace tallowick
