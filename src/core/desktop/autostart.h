// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Starting the program at login: one desktop entry in the per-user autostart folder, which the
// desktop session reads when the user logs in. Its presence is the whole setting.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

// The one name the desktop knows the program by: application id, desktop entry and icon.
inline constexpr std::string_view kDesktopId = "app.tallowick.Tallowick";

// $XDG_CONFIG_HOME/autostart/app.tallowick.Tallowick.desktop ($XDG_CONFIG_HOME when absolute, else
// ~/.config). Nothing is created; empty when the home folder is unknown.
std::string autostartPath();

// True when the entry exists.
bool autostartEnabled();

// What the session runs at login: `executable` (an absolute path), with --background when asked.
// A path holding "%" is handed to it by /bin/sh: GLib looks for the program under the Exec key's
// spelling, where that "%" stands doubled, finds nothing and refuses the whole entry.
std::vector<std::string> autostartCommand(const std::string& executable, bool background);

// The entry's text for that command.
std::string autostartEntry(const std::string& executable, bool background);

// `path` as one argument of a desktop entry's Exec key, with the key's own escapes applied: quoted
// when it holds a space or another reserved character, "%" doubled, and a backslash written so
// that both the string and the quoting rules give it back.
std::string desktopExecArgument(std::string_view path);

// Reads a written entry back as the desktop would, and fails saying why when the desktop would not
// start exactly `command` from it.
using DesktopEntryCheck =
    std::function<Result<void>(const std::string& entryPath, const std::vector<std::string>& command)>;

// On: writes the entry atomically (0644, the folder made when missing), then has `check` read it
// back; an entry that fails the check is removed again and the switch stays off. Off: removes it;
// an entry that is not there is fine.
Result<void> setAutostart(bool on, const std::string& executable, bool background,
                          const DesktopEntryCheck& check = {});

// The absolute path of the running program, read from /proc/self/exe.
Result<std::string> runningExecutable();

}  // namespace tallowick
