// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/autostart.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "base/files.h"
#include "base/paths.h"

namespace tallowick {
namespace {

// Characters that make the Exec key's argument parser split or interpret a word.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

// Desktop entries are UTF-8 text, one line per key: a path that is not valid UTF-8 or holds a
// control character cannot be written into one faithfully.
bool writableInDesktopEntry(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x20 || lead == 0x7f) return false;
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
        i += length;
    }
    return true;
}

// The escapes every string value of a desktop entry takes (applied after the Exec quoting).
std::string stringValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string configHome() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured && configured[0] == '/') return configured;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

std::string autostartPath() {
    const std::string base = configHome();
    if (base.empty()) return {};
    return (std::filesystem::path(base) / "autostart" / (std::string(kDesktopId) + ".desktop")).string();
}

bool autostartEnabled() {
    const std::string path = autostartPath();
    std::error_code ignored;
    return !path.empty() && std::filesystem::exists(path, ignored);
}

std::string desktopExecArgument(std::string_view path) {
    std::string argument;
    const bool quoted = path.find_first_of(kReservedInExec) != std::string_view::npos;
    if (quoted) argument += '"';
    for (char c : path) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        if (c == '%') argument += '%';  // a lone % would start a field code
        argument += c;
    }
    if (quoted) argument += '"';
    return stringValue(argument);
}

std::vector<std::string> autostartCommand(const std::string& executable, bool background) {
    std::vector<std::string> command;
    if (executable.find('%') != std::string::npos) command = {"/bin/sh", "-c", "exec \"$0\" \"$@\""};
    command.push_back(executable);
    if (background) command.emplace_back("--background");
    return command;
}

std::string autostartEntry(const std::string& executable, bool background) {
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tallowick\n"
        "Comment=Watch your web sites from the moment you log in\n";
    std::string exec;
    for (const std::string& argument : autostartCommand(executable, background)) {
        if (!exec.empty()) exec += ' ';
        exec += desktopExecArgument(argument);
    }
    entry += "Exec=" + exec + "\n";
    // The session skips the entry once the program is gone, so a removed program leaves no
    // failing start behind.
    entry += "TryExec=" + stringValue(executable) + "\n";
    entry += "Icon=" + std::string(kDesktopId) + "\n";
    entry +=
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

Result<void> setAutostart(bool on, const std::string& executable, bool background, const DesktopEntryCheck& check) {
    const std::string path = autostartPath();
    if (path.empty()) return fail("the home folder is unknown, so there is no autostart folder");
    if (!on) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail("cannot remove " + path + ": " + std::strerror(errno));
        return {};
    }
    if (executable.empty() || executable.front() != '/')
        return fail("the program's own path is not known, so it cannot be started at login");
    if (!writableInDesktopEntry(executable))
        return fail("the program's path cannot be written into a desktop entry: " + executable);
    if (auto made = createFolders(std::filesystem::path(path).parent_path().string(), 0755); !made) return made;
    if (auto written = writeFileAtomic(path, autostartEntry(executable, background), 0644); !written) return written;
    if (!check) return {};
    // A switch that reads "on" while the session skips the entry would be worse than an error.
    auto checked = check(path, autostartCommand(executable, background));
    if (checked) return {};
    ::unlink(path.c_str());
    return fail("the desktop would not start the program from its login entry, so the entry was removed: " +
                checked.error().message);
}

Result<std::string> runningExecutable() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return fail(std::string("cannot read /proc/self/exe: ") + std::strerror(errno));
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            // A package upgrade replaces the file while we run; the kernel then marks the old one
            // deleted, and the new program under the same name is the one to start next time.
            constexpr std::string_view kDeleted = " (deleted)";
            if (path.ends_with(kDeleted)) {
                std::string current = path.substr(0, path.size() - kDeleted.size());
                if (::access(current.c_str(), X_OK) == 0) path = std::move(current);
            }
            return path;
        }
        if (buffer.size() >= (1u << 16)) return fail("the program's path is too long");
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tallowick
