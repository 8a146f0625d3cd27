// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When a target's alerts are silenced: a mute until a moment (the target's own or every target's)
// or a weekly maintenance window in local time. Pure functions of the time they are handed; the
// local time is the process's time zone (TZ), as the user's clock shows it.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallowick {

// A weekly window: on each of `days` (Monday = 0) from `startMinute` after local midnight for
// `minutes`. A window belongs to the day it starts: Friday 23:30 for 60 minutes ends Saturday
// 00:30. On a day the start does not exist (the clock jumps over it), the window starts at the
// first minute after it that does; on a day it exists twice, at the first.
struct WeeklyWindow {
    std::array<bool, 7> days{};
    int startMinute = 0;  // 0 ... 1439
    int minutes = 0;      // 1 ... 1440
    bool operator==(const WeeklyWindow&) const = default;
};

// When the window `atMs` lies in ends (the latest end, should windows overlap); nullopt outside
// every window.
std::optional<std::int64_t> maintenanceEnd(const std::vector<WeeklyWindow>& windows, std::int64_t atMs);

// A mute until "I unmute" is stored as a time no one lives to see.
inline constexpr std::int64_t kMutedForeverFromMs = 253'402'214'400'000;  // 9999-12-31T00:00:00Z

struct Silence {
    enum class Kind { Muted, Maintenance };
    Kind kind = Kind::Muted;
    std::optional<std::int64_t> untilMs;  // nullopt: until unmuted
    bool operator==(const Silence&) const = default;
};

// What silences one target: every target's mute, its own mute and its maintenance windows.
struct SilenceRules {
    std::optional<std::int64_t> mutedUntilMs;        // all targets
    std::optional<std::int64_t> targetMutedUntilMs;  // this target
    std::vector<WeeklyWindow> maintenance;
};

// The silence in force at `atMs`, if any. A mute says until when it lasts; inside a maintenance
// window and a mute at once, the mute is named unless the window outlasts it.
std::optional<Silence> silenceAt(const SilenceRules& rules, std::int64_t atMs);

}  // namespace tallowick
