// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One batch of checks: every target checked side by side, its results reported in target order.

#include <functional>
#include <stop_token>
#include <vector>

#include "config/config.h"
#include "monitor/http_probe.h"
#include "monitor/verdict.h"

namespace tallowick {

// Checks `targets` side by side within `bounds` (admitted in target order) and hands each verdict
// to `report` in target order, each as soon as it and every target before it have ended, so lines,
// page rows and alert decisions read as a batch run one at a time would. Nothing is reported once
// `stop` ends. True when every target was reported.
// `freshConnection`, when given, says which targets are checked over a new connection with a full
// TLS handshake.
bool runBatch(HttpProbe& probe, const std::vector<Target>& targets, double slowThreshold, std::stop_token stop,
              ProbeBounds bounds, const std::function<void(CheckResult&&)>& report,
              const std::function<bool(const Target&)>& freshConnection = {});

}  // namespace tallowick
