// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Start-up phases, stamped for the start-up benchmark. With TALLOWICK_START_TRACE=1 in the
// environment each mark prints "start-phase NAME MS" on stderr, MS on the monotonic clock in
// milliseconds (the clock the benchmark starts the program by); otherwise a mark costs one
// branch on a flag read once.

#include <string_view>

namespace tallowick {

void markStartPhase(std::string_view phase);

}  // namespace tallowick
