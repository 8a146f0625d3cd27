// SPDX-License-Identifier: GPL-3.0-or-later
// What App hands the shell for its status icon (the monitoring scope of every configuration put in
// force, the summary's counts with the title) and the icon menu's "Mute all": the settings' mute,
// saved as the settings editor saves it.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "app.h"
#include "config/alert_options.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::readFile;
using testing::RecordingShell;
using testing::TempHome;

// Nobody answers there: a check ends at once, DOWN.
Target target(const std::string& name, bool paused = false) {
    // The name goes into the URL as well as the label, so two targets of one configuration differ
    // in both.
    return {.labelServer = "Srv", .labelName = name, .url = "http://127.0.0.1:1/" + name, .expectedText = "x",
            .paused = {paused}};
}

FullConfig config(bool keepMonitoring, std::vector<Target> targets) {
    FullConfig result;
    // 3600 seconds is an hour between batches, far longer than any of these tests runs.
    result.settings.intervalSeconds = 3600;
    result.settings.keepMonitoringWhenClosed.on = keepMonitoring;
    result.targets = std::move(targets);
    return result;
}

TEST(StatusFeed, EveryConfigurationInForceTellsItsScopeAndEveryNewSummaryItsCounts) {
    TempHome home;
    RecordingShell shell;
    App app(shell);
    struct Case {
        const char* what;
        FullConfig config;
        MonitoringScope scope;
    };
    // The first flag of a scope follows keepMonitoringWhenClosed and the second tells whether at
    // least one target is not paused: with a paused and b not, it is true. The cases run in order
    // on one App, so each is a change from the one before, and the last leaves b alone for the
    // batch below.
    const Case cases[] = {
        {"no targets, closing ends the program", config(false, {}), {false, false}},
        {"monitoring on without the window, every target paused", config(true, {target("a", true)}), {true, false}},
        {"one target of two checked", config(true, {target("a", true), target("b")}), {true, true}},
        {"switched back off", config(false, {target("b")}), {false, true}},
    };
    for (const Case& c : cases) {
        // An ASSERT, because after a failed update back() would still show the scope of the case
        // before.
        ASSERT_TRUE(app.UpdateConfig(c.config)) << c.what;
        ASSERT_FALSE(shell.scopes().empty());
        EXPECT_EQ(shell.scopes().back(), c.scope) << c.what;
    }

    // The batch is run directly and its summary is read straight after the call, so no waiting is
    // needed. The configuration in force holds only b, which cannot be reached: one DOWN and no
    // other count.
    app.runBatch(nullptr);
    ASSERT_FALSE(shell.summaries().empty());
    EXPECT_EQ(shell.summaries().back(), (StatusSummary{.down = 1}));
    EXPECT_EQ(shell.titles().back(), "Tallowick \u2014 1 DOWN");
}

struct MuteAll : ::testing::Test {
    TempHome home;
    RecordingShell shell;
    // The test's clock in milliseconds, starting at 09:00 UTC. It is atomic, so a test may move it
    // on whichever thread the App reads it.
    std::atomic<std::int64_t> now{*parseUtcTime("2999-01-01T09:00:00Z")};

    AppOptions options() {
        AppOptions result;
        // The lambda holds a pointer to the fixture, so an App must not outlive it. The tests keep
        // theirs as a local variable, which goes first.
        result.nowMs = [this] { return now.load(); };
        return result;
    }
    static std::string savedMute(const TempHome& home) {
        // A file without mutedUntil reads as the empty string, but the settings object itself has
        // to be there.
        return Json::parse(readFile(home.configFile()))["settings"].value("mutedUntil", "");
    }
};

TEST_F(MuteAll, MutesEveryAlertForTheLengthFromNowAndNeverShortensALongerMute) {
    App app(shell, options());
    FullConfig initial = config(true, {target("a"), target("b")});
    ASSERT_TRUE(app.UpdateConfig(initial));
    // Taken after the first update, so the later comparison counts only what the mutes and the
    // longer setting added.
    const std::size_t saves = shell.count("configUpdated");

    ASSERT_TRUE(app.muteAllFor(60min));
    // 09:00 plus 60 minutes is 10:00. The same time has to appear in the file, in the
    // configuration in force and in what the page is told.
    EXPECT_EQ(savedMute(home), "2999-01-01T10:00:00Z");
    EXPECT_EQ(app.configInForce()->settings.mutedUntil, "2999-01-01T10:00:00Z");
    EXPECT_EQ(Json::parse(shell.payloads("configUpdated").back())["settings"]["mutedUntil"], "2999-01-01T10:00:00Z");
    EXPECT_EQ(app.configInForce()->targets->size(), 2u) << "the rest of the configuration stays";

    // Half an hour on, the same click runs an hour from then.
    now += 30 * 60'000;
    // The clock stands at 09:30, so the mute ends at 10:30. Adding the hour to the running mute
    // would have given 11:00.
    ASSERT_TRUE(app.muteAllFor(60min));
    EXPECT_EQ(savedMute(home), "2999-01-01T10:30:00Z");

    // A mute set for longer in the settings stays as it is, and nothing is saved.
    FullConfig longer = *app.configInForce();
    longer.settings.mutedUntil = "2999-01-02T00:00:00Z";
    ASSERT_TRUE(app.UpdateConfig(longer));
    const std::string before = readFile(home.configFile());
    // Counted after UpdateConfig has sent its own event, so an equal count below means that the
    // mute sent none.
    const std::size_t savesBefore = shell.count("configUpdated");
    // An hour from 09:30 is 10:30, earlier than the midnight already set, so there is nothing to
    // change. The call still reports success, since every alert is muted for at least the hour
    // asked for.
    ASSERT_TRUE(app.muteAllFor(60min));
    EXPECT_EQ(readFile(home.configFile()), before);
    EXPECT_EQ(shell.count("configUpdated"), savesBefore);
    // Shows that saves do raise this count; otherwise the unchanged count above would prove
    // nothing.
    EXPECT_GT(savesBefore, saves);
}

TEST_F(MuteAll, IsRefusedWhileConfigJsonDidNotLoad) {
    // The comma after 60 is followed by a closing brace, which JSON does not allow, so the whole
    // file fails to load.
    const std::string broken = "{\n  \"settings\": {\n    \"intervalSeconds\": 60,\n  },\n  \"targets\": []\n}\n";
    testing::writeFile(home.configFile(), broken);
    std::stop_source context;
    {
        App app(shell, options());
        // Start-up is what meets the broken file, so it has to run before the mute is tried.
        app.startup(context.get_token());
        auto refused = app.muteAllFor(60min);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "config.json did not load; mend or restore it before muting");
        // The user's text is still there to be mended. A saved mute would have replaced it with a
        // configuration that lacks it.
        EXPECT_EQ(readFile(home.configFile()), broken);
        // The stop is requested before the App leaves this scope and is destroyed.
        context.request_stop();
    }
}

}  // namespace
}  // namespace tallowick
