// SPDX-License-Identifier: GPL-3.0-or-later
// Muting every alert at once from outside the page (the status icon's menu). The page mutes
// everything through the settings editor's field; this writes the same member by the same save.

#include "app.h"
#include "config/alert_options.h"

namespace tallowick {

Result<void> App::muteAllFor(std::chrono::minutes length) {
    {
        // The record in force is then empty or partial, or a backup: saving it would put it in
        // place of the user's file.
        std::lock_guard lock(mu);
        if (configError_) return fail("config.json did not load; mend or restore it before muting");
    }
    FullConfig config = *configInForce();
    const std::int64_t end = clockMs() + std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
    // A longer mute is not cut short by a click meant to silence things for a while.
    if (const auto current = muteEnd(config.settings.mutedUntil); current && *current >= end) return {};
    config.settings.mutedUntil = formatUtcTime(end);
    auto saved = UpdateConfig(config);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

void App::MuteAll(std::chrono::minutes length) {
    tasks_.spawn([this, length](std::stop_token) {
        auto muted = muteAllFor(length);
        if (muted) return;
        if (ActivityLogger* activity = currentLogger()) activity->print("Could not mute all alerts: " + muted.error().message);
    });
}

}  // namespace tallowick
