// Program entry: makes App, describes the window and runs the shell until the window closes.
//
// The program has no command line. One switch exists for test automation and is harmless when
// absent: --automation lets WebKitWebDriver drive the window. The environment variable
// TALLOWICK_CONSOLE=1 has WebKit print the page's console messages (on stderr, "CONSOLE ...")
// for test runs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "gtk_shell.h"

int main(int argc, char** argv) {
    tallowick::shell::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else
            std::fprintf(stderr, "tallowick: ignoring unknown argument %s\n", argv[i]);
    }
    const char* console = std::getenv("TALLOWICK_CONSOLE");
    options.pageConsole = console && std::strcmp(console, "1") == 0;

    tallowick::shell::GtkShell shell(options);
    tallowick::App app(shell);

    tallowick::shell::WindowDescription window;
    window.applicationId = "app.tallowick.Tallowick";
    window.title = "Tallowick";
    window.width = 600;
    window.height = 800;
    window.visibleAtStart = false;
    window.background = {255, 255, 255, 1};
    window.onStartup = [&app](std::stop_token context) { app.startup(context); };
    // The window reveal: shown 100 ms after each report that the document is ready.
    window.onDomReady = [&shell](std::stop_token) { shell.showWindowAfter(std::chrono::milliseconds(100)); };

    auto result = shell.run(window, app);
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().message.c_str());
        return 1;
    }
    return 0;
}
