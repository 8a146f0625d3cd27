// SPDX-License-Identifier: GPL-3.0-or-later
// The status icon's look for the summary's counts, and its menu's layout as a status area reads it
// (GetLayout's answer, printed as GLib prints variants: "@av" types an empty array of variants).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status_look.h"
#include "status_menu.h"

namespace tallowick::shell {
namespace {

// Two tables of cases pin down two conversions: a summary's counts into an icon name, a flag and a
// text, and a list of menu entries into the variant a status area reads. Each case is checked with
// EXPECT, so one failing case names itself and the others still run. The menu test passes each
// result through printed, which turns the variant into text and gives up its reference, so a
// result can be compared only once.
TEST(StatusLook, TheWorstStatusPicksTheIconAndTheCountsAreTheText) {
    struct Case {
        const char* what;
        std::optional<StatusSummary> summary;
        bool monitored;
        StatusLook look;
    };
    const Case cases[] = {
        {"one DOWN among many", StatusSummary{2, 1, 10, 0}, true, {"tallowick-down", true, "2 DOWN, 1 SLOW, 10 UP"}},
        {"SLOW without DOWN", StatusSummary{0, 1, 3, 2}, true, {"tallowick-slow", false, "1 SLOW, 3 UP, 2 paused"}},
        {"all UP", StatusSummary{0, 0, 4, 0}, true, {"tallowick-up", false, "4 UP"}},
        {"every target paused", StatusSummary{0, 0, 0, 3}, false, {"tallowick-paused", false, "3 paused"}},
        {"no targets at all", StatusSummary{}, false, {"tallowick-paused", false, "No targets to check"}},
        {"not yet announced, nothing to check", std::nullopt, false, {"tallowick-paused", false, "No targets to check"}},
        // Before the first result nothing is claimed: the program's own icon.
        {"before the first result", std::nullopt, true, {"app.id", false, "No results yet"}},
        {"only paused ones counted yet", StatusSummary{0, 0, 0, 1}, true, {"app.id", false, "1 paused"}},
    };
    for (const Case& c : cases) EXPECT_EQ(statusLook(c.summary, c.monitored, "app.id"), c.look) << c.what;
}

std::string printed(GVariant* value) {
    if (!value) return "(none)";
    // Sinking makes a floating reference one that is owned here, and the unref below gives it
    // back. Without it the unref would act on a reference nobody had claimed.
    g_variant_ref_sink(value);
    // FALSE leaves type notes off the outer value only. GLib still writes them inside a boxed
    // variant, hence a bare [] at the top level and @av [] within <...>.
    gchar* text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    return out;
}

TEST(StatusMenu, LayoutOfTheRootItsItemsAndTheAskedProperties) {
    // Entry 2 is the separator: its layout has a type and neither label nor enabled. Entry 3 gives
    // no flags and comes out enabled.
    const std::vector<MenuEntry> menu = {{1, "2 DOWN", false}, {2, "", true, true}, {3, "Quit"}};
    struct Case {
        int parent;
        int depth;
        std::vector<std::string> names;
        const char* layout;
    };
    // Depth -1 descends all the way and 0 gives no children. An empty name list asks for every
    // property, while {"label"} also drops the root's children-display and the separator's type,
    // leaving both empty. Id 9 matches no entry, so there is no layout.
    const Case cases[] = {
        {0, -1, {},
         "(0, {'children-display': <'submenu'>}, [<(1, {'label': <'2 DOWN'>, 'enabled': <false>}, @av [])>, "
         "<(2, {'type': <'separator'>}, @av [])>, <(3, {'label': <'Quit'>, 'enabled': <true>}, @av [])>])"},
        {0, 1, {"label"},
         "(0, {}, [<(1, {'label': <'2 DOWN'>}, @av [])>, <(2, @a{sv} {}, @av [])>, <(3, {'label': <'Quit'>}, @av [])>])"},
        {0, 0, {}, "(0, {'children-display': <'submenu'>}, [])"},
        {3, -1, {}, "(3, {'label': <'Quit'>, 'enabled': <true>}, [])"},
        {9, -1, {}, "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(menuLayout(menu, c.parent, c.depth, c.names)), c.layout) << c.parent << " depth " << c.depth;
}

}  // namespace
}  // namespace tallowick::shell
