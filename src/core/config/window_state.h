// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window looked like when it was last left: its size, whether it was maximised, and the
// view the page showed. Kept in window.json in the state folder, apart from config.json: it is the
// program's memory, not a setting, and a broken or missing file only means the defaults.

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// The first start's window, and what any unreadable part of the file stands for.
inline constexpr int kDefaultWindowWidth = 600;
inline constexpr int kDefaultWindowHeight = 800;
// Smaller than this the page has nothing readable left; a remembered size below it is raised to it.
inline constexpr int kMinWindowWidth = 320;
inline constexpr int kMinWindowHeight = 240;
// No screen is this large: a size beyond it is a damaged file, and the default stands instead.
inline constexpr int kMaxWindowSide = 16384;

struct WindowState {
    int width = kDefaultWindowWidth;    // the un-maximised size, even while maximised
    int height = kDefaultWindowHeight;
    bool maximized = false;
    std::string view = "log";           // "log" or "board"

    bool operator==(const WindowState&) const = default;
};

// True for the views the page can be reopened on.
bool isRememberedView(std::string_view view);

// Reads window.json's text. Every member stands on its own: one that is missing, of the wrong kind
// or out of reason takes its default, and the others are still used; text that is no JSON object
// gives the defaults whole.
WindowState decodeWindowState(std::string_view text);
std::string encodeWindowState(const WindowState& state);

// The state kept at one path, read once and written whole (atomically, private to its user) on
// every change. Safe to use from any thread: the page's view and the shell's geometry arrive on
// different ones.
class WindowMemory {
public:
    // `path` empty: nothing is read or written (the home folder is unknown), the state lives in
    // memory only.
    explicit WindowMemory(std::string path);

    WindowState state();
    std::string path() const { return path_; }

    // Each changes the one part and writes the file when that changed anything. A view other than
    // "log" or "board" is refused and nothing changes.
    Result<void> rememberGeometry(int width, int height, bool maximized);
    Result<void> rememberView(std::string_view view);

private:
    void loadLocked();
    Result<void> storeLocked(const WindowState& next);

    const std::string path_;
    std::mutex mu_;
    bool loaded_ = false;  // mu_
    WindowState state_;    // mu_
};

}  // namespace tallowick
