// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the status icon shows for the summary line's counts: which icon, whether it asks for
// attention, and the text of its tooltip.

#include <optional>
#include <string>
#include <string_view>

#include "monitor/present_state.h"

namespace tallowick::shell {

struct StatusLook {
    std::string iconName;
    bool needsAttention = false;  // something is DOWN
    std::string text;             // "2 DOWN, 1 SLOW, 10 UP"
    bool operator==(const StatusLook&) const = default;
};

// The worst status decides the icon: tallowick-down, -slow, then -up; tallowick-paused while no
// configured target is checked. Until some target has a result (`summary` unknown, or nothing but
// paused ones counted) it is `idleIcon`, the program's own, which claims nothing.
StatusLook statusLook(const std::optional<StatusSummary>& summary, bool anyTargetMonitored, std::string_view idleIcon);

}  // namespace tallowick::shell
