#pragma once

#include <string>
#include <string_view>

namespace tallowick {

// $HOME, else the password database entry; empty when neither is known.
std::string homeFolder();

// Per-user configuration folder ($XDG_CONFIG_HOME when absolute, else $HOME/.config) joined with
// `name`, created with its parents (0755, errors ignored). `name` relative to the working folder
// when the per-user folder is unknown.
std::string pathAppData(std::string_view name);

// Home folder + Library/Logs/`name`, created likewise.
std::string pathLog(std::string_view name);

}  // namespace tallowick
