// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The operations the page may call by name: App's bound operations and the few the shell itself
// answers. Each is run from a JSON array of arguments and answers with JSON text or a failure
// text for the page.

#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tallowick {

class App;

// What the page may ask of the shell itself rather than of App.
class ShellFacilities {
public:
    virtual ~ShellFacilities() = default;
    // Opens an http(s) address in the system browser. Runs on a bridge thread and may wait for
    // the desktop's answer; `stop` ends the wait when the program closes.
    virtual Result<void> openInBrowser(const std::string& url, std::stop_token stop) = 0;
    // Shows a folder of the program's in the desktop's file manager; waits like openInBrowser.
    virtual Result<void> openFolder(const std::string& path, std::stop_token stop) {
        (void)path;
        (void)stop;
        return fail("folders cannot be opened here");
    }
    // Ends the whole program the way the desktop's quit does, with or without a window and
    // whatever keeps it running in the background. Returns at once; the end follows.
    virtual Result<void> quitProgram() { return fail("the program cannot be ended from here"); }
};

// Runs one bound operation: `args` (a JSON array) decoded into its parameters, the result encoded
// as JSON text, or the failure's text. Every exception ends here as a failure text.
Result<std::string> dispatchCall(App& app, ShellFacilities& facilities, std::string_view method,
                                 const nlohmann::json& args, std::stop_token stop = {}) noexcept;

// True for the calls that need no start-up to have run: they read nothing App loads (the version
// label, opening an address). Every other call waits until the bridge is opened.
bool runsBeforeStartup(std::string_view method);

// True for the addresses BrowserOpenURL may hand to the desktop: http and https only.
bool isBrowsableUrl(std::string_view url);

}  // namespace tallowick
