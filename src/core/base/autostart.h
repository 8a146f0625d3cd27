#pragma once

// Starting the program at login: one desktop entry in the per-user autostart folder, which the
// desktop session reads when the user logs in. Its presence is the whole setting.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// The one name the desktop knows the program by: application id, desktop entry and icon.
inline constexpr std::string_view kDesktopId = "app.tallowick.Tallowick";

// $XDG_CONFIG_HOME/autostart/app.tallowick.Tallowick.desktop ($XDG_CONFIG_HOME when absolute, else
// ~/.config). Nothing is created; empty when the home folder is unknown.
std::string autostartPath();

// True when the entry exists.
bool autostartEnabled();

// The entry's text for `executable` (an absolute path), started with --background when asked.
std::string autostartEntry(const std::string& executable, bool background);

// `path` as one argument of a desktop entry's Exec key, with the key's own escapes applied: quoted
// when it holds a space or another reserved character, "%" doubled, and a backslash written so
// that both the string and the quoting rules give it back.
std::string desktopExecArgument(std::string_view path);

// On: writes the entry atomically (0644, the folder made when missing). Off: removes it; an entry
// that is not there is fine.
Result<void> setAutostart(bool on, const std::string& executable, bool background);

// The absolute path of the running program, read from /proc/self/exe.
Result<std::string> runningExecutable();

}  // namespace tallowick
