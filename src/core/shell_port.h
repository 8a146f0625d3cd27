// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The narrow view the backend has of the window shell. The GTK shell implements it; tests use a
// recording fake.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/notices.h"
#include "base/error.h"
#include "monitor/present_state.h"

namespace tallowick {

// What a shell that shows the monitor outside its window (a status icon) needs of the
// configuration in force.
struct MonitoringScope {
    bool continuesWithoutWindow = false;  // keepMonitoringWhenClosed
    bool anyTargetMonitored = false;      // some configured target is not paused
    bool operator==(const MonitoringScope&) const = default;
};

class ShellPort {
public:
    virtual ~ShellPort() = default;

    // Sends a named event with no payload or one payload item given as JSON text. Never waits for
    // the page; events from one thread arrive in the order sent.
    virtual void emitEvent(std::string_view name, std::optional<std::string> payloadJson) = 0;

    // Shows a modal error box and returns once it has been answered.
    virtual void showErrorBox(std::string_view title, std::string_view message) = 0;

    // Forgets the events sent but not yet delivered to the page. App calls it as it replays the
    // present to a page that has just become ready, under the same lock that sends batch events,
    // so each row reaches that page once: replayed or live, never both.
    virtual void dropQueuedEvents() {}

    // Sets the window's title. Never waits for the window.
    virtual void setTitle(std::string_view title) { (void)title; }

    // The summary line's counts and the window title, each time they change; for what the shell
    // shows besides the window. Never waits.
    virtual void showSummary(const StatusSummary& summary, std::string_view title) {
        (void)summary;
        (void)title;
    }

    // Said each time a configuration is put in force, in the order they were. Never waits.
    virtual void setMonitoringScope(const MonitoringScope& scope) { (void)scope; }

    // Hands a notice to the desktop's notification service. Never waits for the desktop.
    virtual void notify(const Notice& notice) { (void)notice; }

    // Reads the desktop entry at `path` the way the desktop session does and checks that it starts
    // exactly `command`; fails saying why not. A shell with no desktop to ask takes the entry as
    // written.
    virtual Result<void> checkDesktopEntry(const std::string& path, const std::vector<std::string>& command) {
        (void)path;
        (void)command;
        return {};
    }

    // Shutdown steps that belong to the shell; App::shutdown() calls them in its order.
    // Gives up the single-instance name on the session bus.
    virtual void releaseInstance() {}
    // Ends the page bridge: no further call reaches App.
    virtual void closeBridge() {}
};

}  // namespace tallowick
