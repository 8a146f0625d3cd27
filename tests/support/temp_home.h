// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fresh temporary home for one test: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point inside it,
// and the previous values come back when it goes away.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tallowick::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataFolder() const { return root_ / ".config" / "Tallowick"; }
    std::filesystem::path configFile() const { return dataFolder() / "config.json"; }
    std::filesystem::path logFolder() const { return root_ / "Library" / "Logs" / "Tallowick"; }
    std::filesystem::path logFile() const { return logFolder() / "activity.log"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> savedHome_, savedConfig_, savedData_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// Entries that no program should read as a file, made where a file is expected. Each makes the
// missing folders and fails the test when it cannot be made.
void makeFifo(const std::filesystem::path& path);
void makeSocket(const std::filesystem::path& path);  // a bound Unix socket's name, with no listener
void makeSparseFile(const std::filesystem::path& path, std::uint64_t size);  // a hole, quick to make

// The permission bits of `path` itself (a link is not followed).
unsigned modeOf(const std::filesystem::path& path);
std::string octal(unsigned mode);  // 0600, for messages

// Sets the process's umask for as long as it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    unsigned saved_;
};

}  // namespace tallowick::testing
