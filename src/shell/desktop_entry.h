// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Desktop entries as the desktop reads them: GLib's own parser, which GNOME's session uses to start
// the programs of the autostart folder.

#include <string>
#include <vector>

#include "base/error.h"

namespace tallowick::shell {

// The command the desktop would start from the entry at `path`: its Exec key unquoted and its
// field codes expanded, as a launch with no files or addresses expands them. Fails when the desktop
// would not take the entry at all (it does not parse, or the program that TryExec or Exec names
// cannot be found), or when Exec asks for anything but a literal "%".
Result<std::vector<std::string>> desktopEntryCommand(const std::string& path);

// Fails, saying what the entry would start instead, unless it starts exactly `command`.
Result<void> checkDesktopEntry(const std::string& path, const std::vector<std::string>& command);

}  // namespace tallowick::shell
