// SPDX-License-Identifier: GPL-3.0-or-later
// Login entries read back by GLib, the reader GNOME's session starts them with: every awkward
// program path comes back exactly, and an entry that would start anything else is caught and
// leaves the switch off.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app.h"
#include "desktop/autostart.h"
#include "desktop_entry.h"
#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

fs::path entryPath(const TempHome& home) { return home.root() / ".config/autostart/app.tallowick.Tallowick.desktop"; }

// An executable file at `path`, its folders made.
void placeProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    testing::writeFile(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
}

TEST(DesktopEntry, EveryAwkwardProgramPathComesBackExactly) {
    const char* folders[] = {"plain",         "with space",        "50% off",    "%f looks like a field code",
                             "100%% \"quoted\" and 'single'", "dollar $HOME", "back\\slash", "tick ` ~ # ;&|"};
    for (const char* folder : folders) {
        for (const bool background : {false, true}) {
            SCOPED_TRACE(std::string(folder) + (background ? ", in the background" : ""));
            TempHome home;
            const std::string program = (home.root() / folder / "tallowick").string();
            placeProgram(program);

            auto on = setAutostart(true, program, background, shell::checkDesktopEntry);
            ASSERT_TRUE(on) << on.error().message;
            // GLib refuses an entry whose program it cannot find under the Exec spelling, and a
            // "%" is spelled "%%" there: such a path reaches the program through the shell.
            std::vector<std::string> expected;
            if (program.find('%') != std::string::npos) expected = {"/bin/sh", "-c", "exec \"$0\" \"$@\""};
            expected.push_back(program);
            if (background) expected.emplace_back("--background");
            auto started = shell::desktopEntryCommand(entryPath(home).string());
            ASSERT_TRUE(started) << started.error().message;
            EXPECT_EQ(*started, expected);
        }
    }
}

TEST(DesktopEntry, EntriesThatWouldStartSomethingElseAreRefused) {
    TempHome home;
    const fs::path folder = home.root() / "50%dir with space";
    const std::string program = (folder / "tallowick").string();
    placeProgram(program);
    const fs::path entry = home.root() / "probe.desktop";
    const auto withExec = [](const std::string& exec) {
        return "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + exec + "\n";
    };
    struct Case {
        std::string what;
        std::string text;
        std::string refusal;  // part of the message
    };
    const Case cases[] = {
        // GLib finds the program and takes the entry, but a launch would expand "%d" to nothing.
        {"a lone %", withExec("\"" + program + "\""), "field code"},
        {"a path with a space left unquoted", withExec((home.root() / "50%%dir with space/tallowick").string()),
         "does not read"},
        {"an unbalanced quote", withExec("\"" + program), "does not read"},
        {"a program that is not there", withExec("/bin/sh-not-there"), "does not read"},
        {"another argument", autostartEntry(program, true), "instead of"},
    };
    const std::vector<std::string> wanted = autostartCommand(program, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeFile(entry, c.text);
        auto checked = shell::checkDesktopEntry(entry.string(), wanted);
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().message.find(c.refusal), std::string::npos) << checked.error().message;
    }
    // The same file with the command it does hold passes.
    EXPECT_TRUE(shell::checkDesktopEntry(entry.string(), autostartCommand(program, true)));
}

TEST(DesktopEntry, AnEntryTheDesktopWouldNotStartIsRemovedAndTheSwitchStaysOff) {
    TempHome home;
    const std::string program = (home.root() / "bin" / "tallowick").string();
    placeProgram(program);
    ASSERT_TRUE(setAutostart(true, program, false, shell::checkDesktopEntry));
    ASSERT_TRUE(autostartEnabled());

    // The program has gone since (an uninstalled copy): TryExec names nothing, so the session
    // would skip the entry.
    fs::remove(program);
    auto rewritten = setAutostart(true, program, true, shell::checkDesktopEntry);
    ASSERT_FALSE(rewritten);
    EXPECT_TRUE(rewritten.error().message.starts_with("the desktop would not start the program from its login entry"))
        << rewritten.error().message;
    EXPECT_FALSE(fs::exists(entryPath(home)));
    EXPECT_FALSE(autostartEnabled());
}

// App asks its shell; the program's shell asks GLib.
class DesktopShell final : public ShellPort {
public:
    void emitEvent(std::string_view, std::optional<std::string>) override {}
    void showErrorBox(std::string_view, std::string_view) override {}
    Result<void> checkDesktopEntry(const std::string& path, const std::vector<std::string>& command) override {
        return shell::checkDesktopEntry(path, command);
    }
};

TEST(DesktopEntry, TheSwitchIsOnOnlyForAnEntryTheDesktopStartsThisProgramFrom) {
    TempHome home;
    DesktopShell shell;
    App app(shell);
    auto on = app.SetAutostart(true);
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_TRUE(on->enabled);
    auto started = shell::desktopEntryCommand(entryPath(home).string());
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(*started, std::vector<std::string>{*runningExecutable()});
}

}  // namespace
}  // namespace tallowick
