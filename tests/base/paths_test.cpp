// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/password.h"
#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

mode_t modeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(Paths, DataFolderFollowsAnAbsoluteConfigHomeOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> configHome;  // relative to the temporary home when not absolute
        fs::path expected;                      // relative to the temporary home
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", "ABS:elsewhere", "elsewhere/Tallowick"},
        {"relative XDG_CONFIG_HOME ignored", "relative/config", ".config/Tallowick"},
        {"empty XDG_CONFIG_HOME ignored", "", ".config/Tallowick"},
        {"no XDG_CONFIG_HOME", std::nullopt, ".config/Tallowick"},
    };
    ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::optional<std::string> value = c.configHome;
        if (value && value->starts_with("ABS:")) value = (home.root() / value->substr(4)).string();
        setOrUnset("XDG_CONFIG_HOME", value);
        const fs::path folder = pathAppData("Tallowick");
        EXPECT_EQ(folder, home.root() / c.expected);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(modeOf(folder), 0755u);
        EXPECT_EQ(modeOf(folder.parent_path()), 0755u);
    }
}

TEST(Paths, LogFolderIsUnderLibraryLogsOfHome) {
    TempHome home;
    ::umask(022);
    const fs::path folder = pathLog("Tallowick");
    EXPECT_EQ(folder, home.root() / "Library" / "Logs" / "Tallowick");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(modeOf(home.root() / "Library"), 0755u);
    // Asking again for an existing folder is fine.
    EXPECT_EQ(pathLog("Tallowick"), folder);
}

TEST(Paths, FolderCreationFailuresAreIgnored) {
    TempHome home;
    testing::writeFile(home.root() / ".config" / "Tallowick", "a file in the way");
    EXPECT_EQ(fs::path(pathAppData("Tallowick")), home.root() / ".config" / "Tallowick");
    EXPECT_TRUE(fs::is_regular_file(home.root() / ".config" / "Tallowick"));
}

TEST(Paths, HomeFallsBackToThePasswordDatabase) {
    TempHome home;
    ::unsetenv("HOME");
    const std::string fallback = homeFolder();
    EXPECT_FALSE(fallback.empty());
    EXPECT_EQ(fallback.front(), '/');
    ::setenv("HOME", home.root().c_str(), 1);
    EXPECT_EQ(homeFolder(), home.root().string());
}

TEST(Paths, PasswordKeyFolderFollowsAnAbsoluteDataHomeOnly) {
    TempHome home;
    EXPECT_EQ(fs::path(passwordKeyFolder()), home.root() / ".local" / "share" / "Tallowick");
    ::setenv("XDG_DATA_HOME", (home.root() / "data").c_str(), 1);
    EXPECT_EQ(fs::path(passwordKeyFolder()), home.root() / "data" / "Tallowick");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(fs::path(passwordKeyFolder()), home.root() / ".local" / "share" / "Tallowick");
    // Outside the data folder, so a copied data folder never carries the key.
    EXPECT_FALSE(fs::path(passwordKeyFolder()).string().starts_with(home.dataFolder().string()));
}

}  // namespace
}  // namespace tallowick
