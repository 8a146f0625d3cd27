// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: makes App, describes the window and runs the shell until the program ends.
//
// Two switches: --background starts without a window when the settings keep monitoring with the
// window closed (a start at login; otherwise the window opens as usual), and --automation, for
// test automation, lets WebKitWebDriver drive the window. The environment variable
// TALLOWICK_CONSOLE=1 has WebKit print the page's console messages (on stderr, "CONSOLE ...")
// for test runs.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app.h"
#include "base/paths.h"
#include "base/start_trace.h"
#include "gtk_shell.h"
#include "instance_lock.h"

namespace {

// One monitor per user: the lock in the state folder is taken before anything registers on the
// session bus, and held until the process ends. Where it cannot be taken at all (no home folder,
// a read-only one) the program still runs: a monitor that cannot prove it is alone beats none.
tallowick::shell::InstanceRole takeInstanceLock(std::optional<tallowick::InstanceLock>& held) {
    const std::string folder = tallowick::pathState("Tallowick");
    if (folder.empty()) return tallowick::shell::InstanceRole::Monitor;
    if (auto made = tallowick::preparePrivateFolder(folder); !made) {
        std::fprintf(stderr, "tallowick: %s\n", made.error().message.c_str());
        return tallowick::shell::InstanceRole::Monitor;
    }
    auto lock = tallowick::InstanceLock::tryAcquire(folder + "/tallowick.lock");
    if (!lock) {
        std::fprintf(stderr, "tallowick: %s\n", lock.error().message.c_str());
        return tallowick::shell::InstanceRole::Monitor;
    }
    const bool ours = lock->state() == tallowick::InstanceLock::State::Acquired;
    held.emplace(std::move(*lock));
    return ours ? tallowick::shell::InstanceRole::Monitor : tallowick::shell::InstanceRole::Second;
}

}  // namespace

int main(int argc, char** argv) {
    tallowick::markStartPhase("main");
    // Past a file-size limit a write fails with an error the save reports, instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    tallowick::shell::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else if (std::strcmp(argv[i], "--background") == 0)
            options.background = true;
        else
            std::fprintf(stderr, "tallowick: ignoring unknown argument %s\n", argv[i]);
    }
    const char* console = std::getenv("TALLOWICK_CONSOLE");
    options.pageConsole = console && std::strcmp(console, "1") == 0;

    std::optional<tallowick::InstanceLock> instanceLock;
    const tallowick::shell::InstanceRole role = takeInstanceLock(instanceLock);

    tallowick::shell::GtkShell shell(options);
    tallowick::App app(shell);
    tallowick::markStartPhase("app-made");

    tallowick::shell::WindowDescription window;
    window.applicationId = "app.tallowick.Tallowick";
    window.title = "Tallowick";
    // As the window was last left; 600 × 800 at the first start.
    const tallowick::WindowState remembered = app.windowMemory().state();
    window.width = remembered.width;
    window.height = remembered.height;
    window.maximized = remembered.maximized;
    window.visibleAtStart = false;
    window.background = {255, 255, 255, 1};
    window.onStartup = [&app](std::stop_token context) { app.startup(context); };
    // The window reveal: shown 100 ms after each report that the document is ready.
    // The page shows the present at once: the time left and the latest batch are sent to it.
    window.onDomReady = [&shell, &app](std::stop_token) {
        // The reveal's clock starts first: the replay that follows must not push the window back.
        shell.showWindowAfter(std::chrono::milliseconds(100));
        app.pageReady();
    };
    window.onNotificationsUnavailable = [&app] { app.notificationsUnavailable(); };
    window.onNetworkAvailable = [&app](bool available) { app.networkAvailable(available); };
    window.onPreparingForSleep = [&app](bool sleeping) { app.preparingForSleep(sleeping); };
    window.keepRunningWithoutWindow = [&app] { return app.keepsRunningWithoutWindow(); };
    window.onWindowGone = [&app](int width, int height, bool maximized) {
        if (auto kept = app.windowMemory().rememberGeometry(width, height, maximized); !kept)
            std::fprintf(stderr, "tallowick: the window's size was not kept: %s\n", kept.error().message.c_str());
    };

    auto result = shell.run(window, app, role);
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().message.c_str());
        return 1;
    }
    return *result == tallowick::shell::RunOutcome::AlreadyRunning ? 1 : 0;
}
