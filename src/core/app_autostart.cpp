// Start at login: App's side of the autostart entry. The entry is a desktop-session file, not a
// configuration key, so it changes the moment the page asks and is read back from the disk each
// time (the user may remove it from the desktop's own settings meanwhile).

#include "app.h"
#include "base/autostart.h"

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
    if (auto done = setAutostart(on, executable, background); !done) return std::unexpected(done.error());
    return GetAutostart();
}

}  // namespace tallowick
