// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_entry.h"

#include <gio/gdesktopappinfo.h>

#include "glib_util.h"

namespace tallowick::shell {
namespace {

// The command as a line for a message, each argument in double quotes.
std::string describe(const std::vector<std::string>& command) {
    std::string text;
    for (const std::string& argument : command) {
        // Even an empty argument adds its two quotes, so text is empty only before the first one
        // and no space leads the line.
        if (!text.empty()) text += ' ';
        text += '"' + argument + '"';
    }
    return text;
}

}  // namespace

Result<std::vector<std::string>> desktopEntryCommand(const std::string& path) {
    auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(path.c_str()));
    if (!info)
        return fail("the desktop does not read " + path +
                    " as an application: its Exec key does not parse, or the program it names is not found");
    // The Exec key as written, after the key file's own escapes: quoting and field codes remain.
    const char* line = g_app_info_get_commandline(G_APP_INFO(info.get()));
    if (!line) return fail(path + " has no command");
    gint count = 0;
    gchar** rawWords = nullptr;
    GError* rawError = nullptr;
    // Splits by shell quoting rules without expanding variables or globs. A line with no words
    // counts as an error, so success means at least one word.
    if (!g_shell_parse_argv(line, &count, &rawWords, &rawError)) {
        GErrorPtr error(rawError);
        return fail("the command of " + path + " does not parse: " + error->message);
    }
    // Owned from here on, so the early return inside the loop frees the words too.
    GStrvPtr words(rawWords);
    std::vector<std::string> command;
    for (gint i = 0; i < count; ++i) {
        std::string argument;
        for (const char* c = words.get()[i]; *c; ++c) {
            // The increment steps onto the character after the percent sign: "50%%" becomes "50%",
            // while "%f" fails. A lone "%" at the end lands on the terminating null, which also
            // fails, so the loop never steps past it.
            if (*c == '%' && *++c != '%')
                return fail("the command of " + path + " holds a field code where a literal % was meant");
            argument += *c;
        }
        command.push_back(std::move(argument));
    }
    return command;
}

Result<void> checkDesktopEntry(const std::string& path, const std::vector<std::string>& command) {
    auto started = desktopEntryCommand(path);
    if (!started) return std::unexpected(started.error());
    // Compares the number of arguments, their order and every byte; the program name must match as
    // written, with no path lookup.
    if (*started != command)
        return fail("the desktop would start " + describe(*started) + " instead of " + describe(command));
    return {};
}

}  // namespace tallowick::shell
