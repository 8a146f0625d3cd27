// SPDX-License-Identifier: GPL-3.0-or-later
// The window's memory: what a start reads from window.json, whatever the file holds, and what a
// close writes back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/window_state.h"
#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, ReadsEachMemberOnItsOwnAndFallsBackToTheDefaults) {
    const WindowState defaults;
    EXPECT_EQ(defaults, (WindowState{600, 800, false, "log"}));
    struct Case {
        const char* text;
        WindowState expected;
    };
    const Case cases[] = {
        {R"({"width": 900, "height": 700, "maximized": true, "view": "board"})", {900, 700, true, "board"}},
        {"", defaults},
        {"not json", defaults},
        {"[900, 700]", defaults},
        {R"({"width": 900, "height": 7)", defaults},  // cut short by a crash mid-write
        // A side out of reason leaves both at the default; the rest still counts.
        {R"({"width": -5, "height": 700, "view": "board"})", {600, 800, false, "board"}},
        {R"({"width": 100000, "height": 700})", defaults},
        {R"({"width": 900, "height": 0})", defaults},
        {R"({"width": "900", "height": 700})", defaults},
        {R"({"width": 900})", defaults},
        {R"({"width": 1e400, "height": 700})", defaults},
        // Small but real sizes are raised to the smallest usable window; fractions are rounded.
        {R"({"width": 10, "height": 20})", {kMinWindowWidth, kMinWindowHeight, false, "log"}},
        {R"({"width": 360.4, "height": 640.6})", {360, 641, false, "log"}},
        {R"({"width": 16384, "height": 16384})", {16384, 16384, false, "log"}},
        // Only the two views the page can reopen on.
        {R"({"view": "mail"})", defaults},
        {R"({"view": "Board"})", defaults},
        {R"({"view": 1, "maximized": "yes"})", defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeWindowState(c.text), c.expected);
    }
}

TEST(WindowState, WhatIsWrittenReadsBackTheSame) {
    const WindowState state{1234, 567, true, "board"};
    EXPECT_EQ(decodeWindowState(encodeWindowState(state)), state);
}

TEST(WindowMemory, StartsFromTheDefaultsAndKeepsEveryChangeInAPrivateFile) {
    testing::TempHome home;
    // The state folder does not exist before the first save.
    const fs::path path = home.root() / "state" / "Tallowick" / "window.json";
    {
        WindowMemory memory(path.string());
        EXPECT_EQ(memory.state(), WindowState{});
        EXPECT_FALSE(fs::exists(path));

        ASSERT_TRUE(memory.rememberView("board"));
        ASSERT_TRUE(memory.rememberGeometry(1000, 700, true));
        EXPECT_EQ(memory.state(), (WindowState{1000, 700, true, "board"}));
    }
    EXPECT_EQ(testing::modeOf(path), 0600u) << testing::octal(testing::modeOf(path));
    EXPECT_EQ(testing::modeOf(path.parent_path()), 0700u);

    // The next start reads it back.
    WindowMemory again(path.string());
    EXPECT_EQ(again.state(), (WindowState{1000, 700, true, "board"}));

    // A view the page cannot reopen on is refused and changes nothing.
    EXPECT_FALSE(again.rememberView("settings"));
    // A window GTK never sized keeps the size remembered; absurd sizes are held to the bounds.
    ASSERT_TRUE(again.rememberGeometry(0, 0, false));
    EXPECT_EQ(again.state(), (WindowState{1000, 700, false, "board"}));
    ASSERT_TRUE(again.rememberGeometry(100, 100000, false));
    EXPECT_EQ(WindowMemory(path.string()).state(), (WindowState{kMinWindowWidth, kMaxWindowSide, false, "board"}));
}

TEST(WindowMemory, ABrokenFileGivesTheDefaultsAndIsReplacedByTheNextSave) {
    testing::TempHome home;
    const fs::path path = home.root() / "window.json";
    testing::writeFile(path, "{\"width\": 900, \"hei");
    WindowMemory memory(path.string());
    EXPECT_EQ(memory.state(), WindowState{});
    ASSERT_TRUE(memory.rememberGeometry(900, 650, false));
    EXPECT_EQ(decodeWindowState(testing::readFile(path)), (WindowState{900, 650, false, "log"}));

    // Not a file at all: read as nothing, never waited on.
    const fs::path fifo = home.root() / "fifo" / "window.json";
    testing::makeFifo(fifo);
    EXPECT_EQ(WindowMemory(fifo.string()).state(), WindowState{});
}

TEST(WindowMemory, WithoutAPathItRemembersForThisRunOnly) {
    WindowMemory memory("");
    ASSERT_TRUE(memory.rememberView("board"));
    EXPECT_EQ(memory.state().view, "board");
}

}  // namespace
}  // namespace tallowick
