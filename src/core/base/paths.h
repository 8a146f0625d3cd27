// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// $HOME, else the password database entry; empty when neither is known.
std::string homeFolder();

// Per-user configuration folder ($XDG_CONFIG_HOME when absolute, else $HOME/.config) joined with
// `name`, created with its parents (0755, errors ignored). `name` relative to the working folder
// when the per-user folder is unknown.
std::string pathAppData(std::string_view name);

// Home folder + Library/Logs/`name`, created likewise.
std::string pathLog(std::string_view name);

// Per-user state folder ($XDG_DATA_HOME when absolute, else $HOME/.local/share) joined with `name`:
// the password key, the single-instance lock and the history live there. Not created; empty when
// the home folder is unknown.
std::string pathState(std::string_view name);

// Where files the user asks to save go: the desktop's download folder (XDG_DOWNLOAD_DIR in
// user-dirs.dirs), else ~/Downloads, else the home folder; only a folder that exists counts.
std::string downloadFolder();

// Makes `folder` private to its user: created 0700 (parents 0755), and narrowed to 0700 when found
// wider. Fails when it cannot be made or is not a folder.
Result<void> preparePrivateFolder(const std::string& folder);

}  // namespace tallowick
