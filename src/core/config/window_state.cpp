// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/window_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"

namespace tallowick {
namespace {

// The file holds four short members; anything much larger is not ours.
constexpr std::uint64_t kWindowFileSizeLimit = 64 * 1024;

// A side in pixels: a whole, positive number no screen exceeds, raised to the smallest usable
// side; nothing for anything else, so the default stands.
std::optional<int> side(const nlohmann::json& object, const char* name, int smallest) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (!std::isfinite(value) || value <= 0 || value > kMaxWindowSide) return std::nullopt;
    return std::max(smallest, static_cast<int>(std::lround(value)));
}

}  // namespace

bool isRememberedView(std::string_view view) { return view == "log" || view == "board"; }

WindowState decodeWindowState(std::string_view text) {
    WindowState state;
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return state;
    // Width and height go together: one of them alone would give a window of a shape never seen.
    const auto width = side(document, "width", kMinWindowWidth);
    const auto height = side(document, "height", kMinWindowHeight);
    if (width && height) {
        state.width = *width;
        state.height = *height;
    }
    if (auto found = document.find("maximized"); found != document.end() && found->is_boolean())
        state.maximized = found->get<bool>();
    if (auto found = document.find("view"); found != document.end() && found->is_string() &&
                                            isRememberedView(found->get_ref<const std::string&>()))
        state.view = found->get<std::string>();
    return state;
}

std::string encodeWindowState(const WindowState& state) {
    const nlohmann::json document{
        {"width", state.width}, {"height", state.height}, {"maximized", state.maximized}, {"view", state.view}};
    return document.dump(2) + "\n";
}

WindowMemory::WindowMemory(std::string path) : path_(std::move(path)) {}

void WindowMemory::loadLocked() {
    if (loaded_) return;
    loaded_ = true;
    if (path_.empty()) return;
    // A missing file is the first start; an unreadable one is forgotten the same way.
    if (auto text = readRegularFile(path_, kWindowFileSizeLimit)) state_ = decodeWindowState(*text);
}

WindowState WindowMemory::state() {
    std::lock_guard lock(mu_);
    loadLocked();
    return state_;
}

Result<void> WindowMemory::storeLocked(const WindowState& next) {
    if (next == state_) return {};
    state_ = next;
    if (path_.empty()) return {};
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    if (auto made = preparePrivateFolder(folder); !made) return made;
    return writeFileAtomic(path_, encodeWindowState(state_), 0600);
}

Result<void> WindowMemory::rememberGeometry(int width, int height, bool maximized) {
    std::lock_guard lock(mu_);
    loadLocked();
    WindowState next = state_;
    // A window that never had a size of its own (GTK says 0) keeps the one remembered. Otherwise
    // the size is held to the bounds a start reads it by, so what is kept is what will be used.
    if (width > 0 && height > 0) {
        next.width = std::clamp(width, kMinWindowWidth, kMaxWindowSide);
        next.height = std::clamp(height, kMinWindowHeight, kMaxWindowSide);
    }
    next.maximized = maximized;
    return storeLocked(next);
}

Result<void> WindowMemory::rememberView(std::string_view view) {
    if (!isRememberedView(view)) return fail("the view to remember is log or board, not " + std::string(view));
    std::lock_guard lock(mu_);
    loadLocked();
    WindowState next = state_;
    next.view = std::string(view);
    return storeLocked(next);
}

}  // namespace tallowick
