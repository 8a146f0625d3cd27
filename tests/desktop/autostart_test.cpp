// SPDX-License-Identifier: GPL-3.0-or-later
// Start at login: the entry in a temporary home's autostart folder, read back the way the desktop
// reads it (its own parser and validator), and App's two operations as the page calls them.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "config/config.h"
#include "desktop/autostart.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::modeOf;
using testing::octal;
using testing::readFile;
using testing::TempHome;

struct CommandOutput {
    int status = -1;
    std::string text;  // stdout and stderr together
};

// Runs a shell command line; the arguments are passed as $1, $2, ... so no quoting is needed.
CommandOutput run(const std::string& script, const std::vector<std::string>& args = {}) {
    auto quote = [](const std::string& text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    };
    std::string line = "sh -c " + quote(script) + " sh";
    for (const auto& arg : args) line += " " + quote(arg);
    line += " 2>&1";
    CommandOutput out;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

bool haveTool(const std::string& name) { return run("command -v \"$1\" >/dev/null", {name}).status == 0; }

// desktop-file-validate has nothing to say about the entry (when it is installed; scripts/setup
// installs it).
void expectValidEntry(const fs::path& entry) {
    if (!haveTool("desktop-file-validate")) return;
    CommandOutput out = run("desktop-file-validate \"$1\"", {entry.string()});
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, "");
}

fs::path entryPath(const TempHome& home) { return home.root() / ".config/autostart/app.tallowick.Tallowick.desktop"; }

TEST(Autostart, OnWritesTheEntryOffRemovesIt) {
    TempHome home;
    testing::ScopedUmask umask(077);  // the session reads the entry whatever the user's umask
    const fs::path entry = entryPath(home);
    ASSERT_FALSE(fs::exists(entry.parent_path()));
    EXPECT_EQ(autostartPath(), entry.string());
    EXPECT_FALSE(autostartEnabled());

    auto on = setAutostart(true, "/opt/tallowick/bin/tallowick", false);
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_TRUE(autostartEnabled());
    EXPECT_EQ(modeOf(entry), 0644u) << octal(modeOf(entry));
    EXPECT_EQ(readFile(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Tallowick\n"
              "Comment=Watch your web sites from the moment you log in\n"
              "Exec=/opt/tallowick/bin/tallowick\n"
              "TryExec=/opt/tallowick/bin/tallowick\n"
              "Icon=app.tallowick.Tallowick\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    expectValidEntry(entry);

    // Turning it on again replaces the entry: the flag follows the latest wish.
    ASSERT_TRUE(setAutostart(true, "/opt/tallowick/bin/tallowick", true));
    const std::string text = readFile(entry);
    EXPECT_NE(text.find("\nExec=/opt/tallowick/bin/tallowick --background\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=/opt/tallowick/bin/tallowick\n"), std::string::npos) << text;
    expectValidEntry(entry);

    auto off = setAutostart(false, "", false);
    ASSERT_TRUE(off) << off.error().message;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostartEnabled());
    EXPECT_TRUE(setAutostart(false, "", false)) << "an entry already gone is no failure";
    EXPECT_TRUE(fs::is_directory(entry.parent_path())) << "the folder is the session's, not ours to remove";
}

TEST(Autostart, TheEntryLivesInTheConfigurationHome) {
    struct Case {
        const char* name;
        std::optional<std::string> configHome;  // "ABS:" + a path under the temporary home
        std::string expected;                   // under the temporary home
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", "ABS:elsewhere", "elsewhere/autostart/app.tallowick.Tallowick.desktop"},
        {"relative XDG_CONFIG_HOME ignored", "relative", ".config/autostart/app.tallowick.Tallowick.desktop"},
        {"no XDG_CONFIG_HOME", std::nullopt, ".config/autostart/app.tallowick.Tallowick.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        if (!c.configHome)
            ::unsetenv("XDG_CONFIG_HOME");
        else if (c.configHome->starts_with("ABS:"))
            ::setenv("XDG_CONFIG_HOME", (home.root() / c.configHome->substr(4)).c_str(), 1);
        else
            ::setenv("XDG_CONFIG_HOME", c.configHome->c_str(), 1);
        EXPECT_EQ(autostartPath(), (home.root() / c.expected).string());
        ASSERT_TRUE(setAutostart(true, "/usr/bin/tallowick", false));
        EXPECT_TRUE(fs::exists(home.root() / c.expected));
    }
}

TEST(Autostart, ExecArgumentsAreQuotedAndEscapedForTheDesktop) {
    struct Case {
        const char* path;
        const char* expected;  // as it stands in the file
    };
    const Case cases[] = {
        {"/usr/bin/tallowick", "/usr/bin/tallowick"},
        {"/home/ann/My Apps/tallowick", R"("/home/ann/My Apps/tallowick")"},
        {"/opt/50%/tallowick", "/opt/50%%/tallowick"},
        {"/opt/a b%c/t", R"("/opt/a b%%c/t")"},
        {"/opt/$HOME/t", R"("/opt/\\$HOME/t")"},
        {"/opt/say \"hi\"/t", R"("/opt/say \\"hi\\"/t")"},
        {"/opt/back\\slash/t", R"("/opt/back\\\\slash/t")"},
        {"/opt/tick`/t", R"("/opt/tick\\`/t")"},
        {"/opt/it's/t", R"("/opt/it's/t")"},
        {"/opt/~x/t", R"("/opt/~x/t")"},
        {"/opt/a;b&c|d/t", R"("/opt/a;b&c|d/t")"},
        {"/opt/Ünïcode/t", "/opt/Ünïcode/t"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktopExecArgument(c.path), c.expected) << c.path;
}

// The desktop's own parser (GLib, through gio) starts the program named by the entry, from
// folders whose names need every kind of quoting. The program reports its path and arguments
// through a FIFO, so the test waits for exactly that and nothing else.
TEST(Autostart, TheDesktopStartsTheProgramFromAnAwkwardPath) {
    if (!haveTool("gio")) GTEST_SKIP() << "gio is not installed";
    const char* folders[] = {"plain", "with space", "dollar $HOME", "quote \" and ' both", "back\\slash",
                             "tick ` and ~ and #", "semi;colon & (paren)", "50% off", "%f 100%% \"sure\" 'yes'"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        TempHome home;
        const fs::path program = home.root() / folder / "tallowick";
        fs::create_directories(program.parent_path());
        const fs::path fifo = home.root() / "reported";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        testing::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + fifo.string() + "\"\n");
        fs::permissions(program, fs::perms::owner_all);

        ASSERT_TRUE(setAutostart(true, program.string(), true));
        expectValidEntry(entryPath(home));
        // No display and no session bus: gio only has to read the entry and start the program.
        CommandOutput out = run(
            "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS gio launch \"$1\" && "
            "timeout 30 cat \"$2\"",
            {entryPath(home).string(), fifo.string()});
        EXPECT_EQ(out.status, 0) << out.text;
        EXPECT_EQ(out.text, program.string() + "\n--background\n");
    }
}

TEST(Autostart, RefusalsLeaveNoEntry) {
    TempHome home;
    const std::string refused[] = {"", "tallowick", "bin/tallowick", "/opt/new\nline/t", "/opt/bad\xff/t",
                                   "/opt/overlong\xc0\xaf/t"};
    for (const auto& path : refused) {
        auto done = setAutostart(true, path, false);
        EXPECT_FALSE(done) << path;
        EXPECT_FALSE(autostartEnabled()) << path;
    }

    // A file where the autostart folder should be: the failure names the cause.
    testing::writeFile(home.root() / ".config/autostart", "in the way");
    auto blocked = setAutostart(true, "/usr/bin/tallowick", false);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("autostart"), std::string::npos) << blocked.error().message;
}

// A desktop that will not start whatever entry it is shown.
class RefusingDesktop final : public ShellPort {
public:
    void emitEvent(std::string_view, std::optional<std::string>) override {}
    void showErrorBox(std::string_view, std::string_view) override {}
    Result<void> checkDesktopEntry(const std::string&, const std::vector<std::string>&) override {
        return fail("no such program");
    }
};

TEST(Autostart, TheSwitchStaysOffWhenTheDesktopWouldNotStartTheEntry) {
    TempHome home;
    RefusingDesktop desktop;
    App app(desktop);
    auto on = app.SetAutostart(true);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().message,
              "the desktop would not start the program from its login entry, so the entry was removed: no such program");
    EXPECT_FALSE(fs::exists(entryPath(home)));
    EXPECT_FALSE(app.GetAutostart().enabled);
}

class NoFacilities final : public ShellFacilities {
public:
    Result<void> openInBrowser(const std::string&, std::stop_token) override { return fail("not here"); }
};

TEST(Autostart, ThePageTurnsItOnAndOffForTheRunningProgram) {
    TempHome home;
    testing::RecordingShell shell;
    App app(shell);
    NoFacilities facilities;
    auto call = [&](std::string_view method, json args = json::array()) -> Result<json> {
        auto outcome = dispatchCall(app, facilities, method, args);
        if (!outcome) return std::unexpected(outcome.error());
        return json::parse(*outcome);
    };
    const std::string path = entryPath(home).string();

    EXPECT_EQ(call("GetAutostart").value(), (json{{"enabled", false}, {"path", path}}));

    auto on = call("SetAutostart", json::array({true}));
    ASSERT_TRUE(on) << on.error().message;
    EXPECT_EQ(*on, (json{{"enabled", true}, {"path", path}}));
    // The entry starts this very test program, by its absolute path.
    const std::string text = readFile(path);
    const auto at = text.find("\nTryExec=");
    ASSERT_NE(at, std::string::npos) << text;
    const fs::path started = text.substr(at + 9, text.find('\n', at + 1) - at - 9);
    EXPECT_TRUE(started.is_absolute()) << started;
    EXPECT_EQ(started.filename(), "autostart_test");
    EXPECT_EQ(::access(started.c_str(), X_OK), 0) << started;
    EXPECT_EQ(call("GetAutostart").value(), (json{{"enabled", true}, {"path", path}}));

    // The page sends a flag, nothing else.
    for (const json& bad : {json::array(), json::array({"true"}), json::array({1}), json::array({true, true})})
        EXPECT_FALSE(call("SetAutostart", bad)) << bad.dump();
    EXPECT_TRUE(fs::exists(path));

    EXPECT_EQ(call("SetAutostart", json::array({false})).value(), (json{{"enabled", false}, {"path", path}}));
    EXPECT_FALSE(fs::exists(path));

    // Keeping the monitor running without its window: login starts it without one too.
    json config = json::parse(defaultConfigText());
    config["settings"]["keepMonitoringWhenClosed"] = true;
    ASSERT_TRUE(call("SaveConfig", json::array({config})));
    ASSERT_TRUE(call("SetAutostart", json::array({true})));
    const std::string background = readFile(path);
    EXPECT_NE(background.find(" --background\n"), std::string::npos) << background;

    // A save that changes the switch rewrites an entry that exists, both ways.
    config["settings"].erase("keepMonitoringWhenClosed");
    ASSERT_TRUE(call("SaveConfig", json::array({config})));
    EXPECT_EQ(readFile(path).find("--background"), std::string::npos) << readFile(path);
    config["settings"]["keepMonitoringWhenClosed"] = true;
    ASSERT_TRUE(call("SaveConfig", json::array({config})));
    EXPECT_NE(readFile(path).find(" --background\n"), std::string::npos) << readFile(path);
}

}  // namespace
}  // namespace tallowick
