// SPDX-License-Identifier: GPL-3.0-or-later
// Start at login: App's side of the autostart entry. The entry is a desktop-session file, not a
// configuration key, so it changes the moment the page asks and is read back from the disk each
// time (the user may remove it from the desktop's own settings meanwhile).

#include "app.h"
#include "desktop/autostart.h"

namespace tallowick {

AutostartState App::GetAutostart() const { return {autostartEnabled(), autostartPath()}; }

Result<AutostartState> App::SetAutostart(bool on) {
    std::string executable;
    if (on) {
        auto running = runningExecutable();
        if (!running) return std::unexpected(running.error());
        executable = std::move(*running);
    }
    // A user who keeps the monitor running without its window wants no window at login either.
    const auto config = configInForce();
    const bool background = config && config->settings.keepMonitoringWhenClosed.on;
    // Only the desktop's own reader can say whether it will start what the entry names.
    const DesktopEntryCheck check = [this](const std::string& entry, const std::vector<std::string>& command) {
        return shell_.checkDesktopEntry(entry, command);
    };
    if (auto done = setAutostart(on, executable, background, check); !done) return std::unexpected(done.error());
    return GetAutostart();
}

}  // namespace tallowick
