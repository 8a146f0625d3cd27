// SPDX-License-Identifier: GPL-3.0-or-later
#include "status_look.h"

namespace tallowick::shell {

// Works out the tooltip and the icon separately from the same counts. The text lists the non-zero
// counts, worst first: 2 down, 0 slow and 10 up give "2 DOWN, 10 UP". With no target monitored the
// paused icon wins over any count, yet needsAttention still follows the down count.
StatusLook statusLook(const std::optional<StatusSummary>& summary, bool anyTargetMonitored, std::string_view idleIcon) {
    const StatusSummary counts = summary.value_or(StatusSummary{});
    std::string text;
    for (const auto& [count, word] : {std::pair{counts.down, " DOWN"}, std::pair{counts.slow, " SLOW"},
                                      std::pair{counts.up, " UP"}, std::pair{counts.paused, " paused"}}) {
        if (count == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + word;
    }
    StatusLook look{.needsAttention = counts.down > 0, .text = text};
    if (!anyTargetMonitored) {
        look.iconName = "tallowick-paused";
        if (look.text.empty()) look.text = "No targets to check";
    } else if (counts.down > 0) {
        look.iconName = "tallowick-down";
    } else if (counts.slow > 0) {
        look.iconName = "tallowick-slow";
    } else if (counts.up > 0) {
        look.iconName = "tallowick-up";
    } else {
        // Also reached when only paused targets are counted; the text is then already filled, as
        // in "3 paused".
        look.iconName = idleIcon;
        if (look.text.empty()) look.text = "No results yet";
    }
    return look;
}

}  // namespace tallowick::shell
