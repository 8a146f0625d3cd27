// SPDX-License-Identifier: GPL-3.0-or-later
// The window's memory as App keeps it: the file's place, and the page's view.

#include <filesystem>

#include "app.h"
#include "base/paths.h"

namespace tallowick {

std::string windowStateFile(const AppOptions& options) {
    if (!options.windowStatePath.empty()) return options.windowStatePath;
    const std::string folder = pathState(kProgramFolder);
    if (folder.empty()) return {};
    return (std::filesystem::path(folder) / "window.json").string();
}

std::string App::GetLastView() { return windowMemory_.state().view; }

Result<void> App::RememberView(const std::string& view) { return windowMemory_.rememberView(view); }

}  // namespace tallowick
