// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Desktop notices: which alerts of a batch reach the desktop and in what words, the notice after
// the first batch, and the notice that monitoring goes on without a window.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_policy.h"

namespace tallowick {

// Urgent: a notice that stays until dismissed (a DOWN); Normal: one the desktop may let fade.
enum class NoticePriority { Normal, Urgent };

// A desktop notification. The desktop shows one notice per id: a newer one with the same id
// replaces the older.
struct Notice {
    std::string id;
    std::string title;
    std::string body;
    std::string targetKey;  // the target (targetKey) a click opens; empty: a click shows the window
    NoticePriority priority = NoticePriority::Normal;
    bool offersQuit = false;  // a Quit button that ends the program
    bool operator==(const Notice&) const = default;
};

// Above this many alerts in one batch, one summary notice stands for them all.
inline constexpr std::size_t kNoticesBeforeSummary = 5;
// The desktop notices for one batch's alerts, in the order the alerts came: one per target (its
// latest alert wins, so the desktop never gets two notices for one target at once), or, past
// kNoticesBeforeSummary, one summary notice in their place.
std::vector<Notice> alertNotices(const std::vector<Alert>& alerts);
// The notice after the first batch: the targets DOWN at start (`down`: DOWN alerts, their mail
// texts unused), none when nothing is DOWN.
std::optional<Notice> startNotice(const std::vector<Alert>& down);
// The notice that says monitoring goes on with the window closed.
Notice backgroundNotice();
inline constexpr std::string_view kNotificationsUnavailableText = "Desktop notifications are unavailable";

}  // namespace tallowick
