// SPDX-License-Identifier: GPL-3.0-or-later
// What App makes of check results beyond the log: the present status (summary, window title, live
// board rows) and the history the page reads back, through the real store in a temporary home.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app.h"
#include "bridge.h"
#include "http_server.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpServer;
using testing::RecordingShell;
using testing::TempHome;

// The title follows the worst non-zero count: a DOWN count hides SLOW, and SLOW hides UP, so {1,
// 2, 3} reads "1 DOWN". With all three at zero the bare name is left, which is also what a
// configuration without a checked target shows.
TEST(WindowTitle, NamesTheWorstStatusAndItsCount) {
    struct Case {
        // Filled by position as down, slow, up: {0, 2, 3} means 2 slow and 3 up.
        StatusSummary summary;
        const char* title;
    };
    const Case cases[] = {
        {{0, 0, 0}, "Tallowick"},
        {{0, 0, 3}, "Tallowick \u2014 all UP"},
        {{0, 2, 3}, "Tallowick \u2014 2 SLOW"},
        {{1, 2, 3}, "Tallowick \u2014 1 DOWN"},
        {{12, 0, 0}, "Tallowick \u2014 12 DOWN"},
    };
    for (const Case& c : cases) EXPECT_EQ(windowTitle(c.summary), c.title);
}

// dispatchCall needs a ShellFacilities object; this one answers a request to open a browser with a
// failure, so no test can start one.
class NoFacilities : public ShellFacilities {
public:
    Result<void> openInBrowser(const std::string&, std::stop_token) override { return fail("not here"); }
};

// Each test creates its App as a local of the test body, so the App is destroyed before the shell,
// the server and the temporary home it works with. Keep it that way if an App is ever moved into
// the fixture: it would have to be declared after them.
struct HistoryFixture : ::testing::Test {
    TempHome home;
    RecordingShell shell;
    HttpServer site{"127.0.0.81"};
    NoFacilities facilities;
    std::vector<std::string> mailFailures;

    AppOptions options() {
        AppOptions result;
        result.checkTimeLimit = 5s;
        // The returned text is the delivery error, and std::nullopt would mean the mail was
        // accepted. The default here is a refusal; a test that needs mail to go out replaces this
        // function.
        result.deliverMail = [](const MailRequest&, std::stop_token) -> std::optional<std::string> {
            return "550 mailbox unavailable";
        };
        return result;
    }
    // Since "ok" is the expected text, a page that answers without it counts as DOWN. Tests break
    // a target by changing the body or the status of its route.
    Target target(const std::string& server, const std::string& name, const std::string& path) {
        return {.labelServer = server, .labelName = name, .url = site.url(path), .expectedText = "ok"};
    }
    void save(App& app, std::vector<Target> targets, bool mail = false) {
        FullConfig config;
        // An hour between checks is far longer than a test lasts, so the counts asserted below
        // come from the explicit runBatch calls.
        config.settings.intervalSeconds = 3600;
        if (mail) {
            config.settings.emailSendTo = std::vector<std::string>{"ops@example.test"};
            config.settings.emailSMTP_Host = "mail.example.test";
        }
        config.targets = std::move(targets);
        // A failed ASSERT returns from this helper alone, not from the test that called it, and it
        // compiles only because the helper returns void.
        ASSERT_EQ(configAnswer("Settings saved successfully", app.UpdateConfig(config)), "Settings saved successfully");
    }
    // Calls a method by name through the bridge and parses the JSON text it answers with. A
    // refusal fails the test and yields a null value, so tests that expect a refusal use
    // dispatchCall directly.
    json call(App& app, std::string_view method, json args = json::array()) {
        auto answer = dispatchCall(app, facilities, method, args);
        // The streamed part is evaluated only when the expectation fails, so error() is not
        // touched on a successful answer.
        EXPECT_TRUE(answer.has_value()) << method << ": " << answer.error().message;
        return answer ? json::parse(*answer) : json();
    }
    // The newest payload sent for the event, or null JSON if there was none, so a comparison fails
    // instead of reading from an empty list.
    static json last(const RecordingShell& shell, std::string_view event) {
        auto all = shell.payloads(event);
        return all.empty() ? json() : json::parse(all.back());
    }
};

// Four batches take Beta through UP, DOWN, DOWN, UP while Alpha stays UP. The expected figures,
// one incident and an uptime of one half, follow from that sequence.
TEST_F(HistoryFixture, SummaryTitleAndBoardFollowEachCheckAndTheHistoryKeepsTheIncident) {
    site.route("/a", {.body = "ok"});
    site.route("/b", {.body = "ok"});
    App app(shell, options());
    app.openHistory();
    save(app, {target("Srv1", "Alpha", "/a"), target("Srv2", "Beta", "/b")});

    app.runBatch(nullptr);
    EXPECT_EQ(last(shell, "summary"),
              (json{{"down", 0}, {"slow", 0}, {"up", 2}, {"paused", 0}, {"title", "Tallowick \u2014 all UP"}, {"offline", false}}));
    // back() on an empty vector is undefined, so the test has to stop here if no title was set.
    ASSERT_FALSE(shell.titles().empty());
    EXPECT_EQ(shell.titles().back(), "Tallowick \u2014 all UP");

    // Beta breaks: its row, the summary and the title say so at its check, before the batch ends.
    site.route("/b", {.body = "maintenance"});
    app.runBatch(nullptr);
    const auto results = shell.payloads("checkResult");
    // Two targets in two batches give four results. Results arrive in configured order, so index 3
    // is Beta in the second batch.
    ASSERT_EQ(results.size(), 4u);
    const json beta = json::parse(results[3]);
    EXPECT_EQ(beta["key"], targetKey("Srv2", "Beta", site.url("/b")));
    EXPECT_EQ(beta["status"], "DOWN");
    EXPECT_EQ(beta["message"], "Missing expected text: ok");
    EXPECT_EQ(last(shell, "summary")["title"], "Tallowick \u2014 1 DOWN");
    EXPECT_EQ(shell.titles().back(), "Tallowick \u2014 1 DOWN");
    // Taken from the first failing check, since the incident must start there and not at the
    // second failure that follows.
    const std::int64_t downAt = beta["at"].get<std::int64_t>();

    app.runBatch(nullptr);  // still down: the same incident
    site.route("/b", {.body = "ok"});
    app.runBatch(nullptr);
    const std::int64_t upAt = json::parse(shell.payloads("checkResult").back())["at"].get<std::int64_t>();
    // Results have to reach the store before the board and the history are read from it, otherwise
    // the counts below could fall short.
    app.historyStore()->flush();

    const json board = call(app, "GetStatusBoard");
    ASSERT_EQ(board["targets"].size(), 2u);
    const json& row = board["targets"][1];
    EXPECT_EQ(row["labelName"], "Beta");
    EXPECT_EQ(row["status"], "UP");
    // The present status dates from the check that changed it, here the fourth one.
    EXPECT_EQ(row["since"], upAt);
    EXPECT_EQ(row["uptime"]["day"]["checks"], 4);
    // Beta was up in 2 of its 4 checks, 2 / 4 = 0.5; Alpha was up in 4 of 4.
    EXPECT_DOUBLE_EQ(row["uptime"]["day"]["ratio"].get<double>(), 0.5);
    EXPECT_EQ(board["targets"][0]["uptime"]["day"]["ratio"], 1.0);
    EXPECT_EQ(board["history"]["state"], "ok");

    const std::int64_t now = board["now"].get<std::int64_t>();
    // Times are in milliseconds: the period runs from one hour back to one second past the board's
    // own clock, so that results from this very moment fall inside it.
    const json history = call(app, "GetTargetHistory", json::array({row["key"], now - 3600'000, now + 1000}));
    ASSERT_EQ(history["incidents"].size(), 1u);
    EXPECT_EQ(history["incidents"][0]["start"], downAt);
    EXPECT_EQ(history["incidents"][0]["end"], upAt);
    EXPECT_EQ(history["incidents"][0]["message"], "Missing expected text: ok");
}

TEST_F(HistoryFixture, APausedTargetIsNotCheckedAndResumesWithTheAlertStateItHad) {
    site.route("/a", {.body = "ok"});
    site.route("/b", {.status = 503, .body = "down"});
    // Declared before the App because the delivery function holds a reference to it and mail is
    // delivered from a background task.
    std::vector<std::string> subjects;
    AppOptions withMail = options();
    withMail.deliverMail = [&](const MailRequest& mail, std::stop_token) -> std::optional<std::string> {
        subjects.push_back(mail.subject);
        return std::nullopt;
    };
    App app(shell, withMail);
    app.openHistory();
    const Target beta = target("Srv2", "Beta", "/b");
    const std::string betaKey = targetKey(beta.labelServer, beta.labelName, beta.url);
    save(app, {target("Srv1", "Alpha", "/a"), beta}, true);
    app.runBatch(nullptr);
    // Without this wait the vector could be read while the delivery task is still adding to it.
    app.waitForBackgroundTasks();
    // One mail only: Beta's first result is already DOWN and raises an alert, while Alpha's first
    // UP raises none.
    ASSERT_EQ(subjects, std::vector<std::string>{"DOWN: Srv2 Beta"});

    ASSERT_TRUE(app.SetPaused(betaKey, true));
    EXPECT_EQ(last(shell, "summary")["paused"], 1);
    // Pausing moves Beta from the down count to the paused count at once, without a check. Alpha
    // is then the only one counted, hence "all UP".
    EXPECT_EQ(last(shell, "summary")["down"], 0);
    EXPECT_EQ(shell.titles().back(), "Tallowick \u2014 all UP");
    const std::size_t requestsBefore = site.requestCount(), linesBefore = shell.count("newLog");
    site.route("/b", {.body = "ok"});  // it comes back while paused: nobody looks
    app.runBatch(nullptr);
    EXPECT_EQ(site.requestCount(), requestsBefore + 1);  // Alpha only
    EXPECT_EQ(shell.count("newLog"), linesBefore + 1);
    // The remembered state survives the pause although the page now answers well. The RECOVERY
    // mail after resuming depends on it.
    EXPECT_EQ(app.lastStatesSnapshot().at(betaKey), Status::Down);
    // Copied, not bound by reference, because the whole answer is a temporary that ends with this
    // statement.
    const json row = call(app, "GetStatusBoard")["targets"][1];
    EXPECT_EQ(row["paused"], true);
    EXPECT_TRUE(row["pausedAt"].is_number());
    EXPECT_TRUE(testing::readFile(home.configFile()).find("\"paused\": true") != std::string::npos);

    // Resumed, it is compared with the state it had: the DOWN it was in before the pause recovers.
    ASSERT_TRUE(app.SetPaused(betaKey, false));
    app.runBatch(nullptr);
    app.waitForBackgroundTasks();
    EXPECT_EQ(subjects, (std::vector<std::string>{"DOWN: Srv2 Beta", "RECOVERY: Srv2 Beta"}));
    // A resumed target leaves no member behind in the file, rather than a "paused" set to false.
    EXPECT_EQ(testing::readFile(home.configFile()).find("paused"), std::string::npos);
    EXPECT_FALSE(app.SetPaused(targetKey("No", "Such", "target"), true));
}

TEST_F(HistoryFixture, AMuteIsSavedOnItsTargetInUtcAndAnUnmuteLeavesNoMember) {
    App app(shell, options());
    const Target alpha = target("Srv1", "Alpha", "/a"), beta = target("Srv2", "Beta", "/b");
    const std::string betaKey = targetKey(beta.labelServer, beta.labelName, beta.url);
    save(app, {alpha, beta});
    // Kept to compare the whole file later: both an unmute and a refused mute must leave exactly
    // this text.
    const std::string before = testing::readFile(home.configFile());
    // Asks for the configuration in force on each call, so it shows what the latest save left
    // there, in configured order.
    auto mutes = [&] {
        std::vector<std::string> found;
        for (const Target& t : *app.configInForce()->targets) found.push_back(t.mutedUntil);
        return found;
    };

    // Through the bridge, as the page calls it; an offset is stored as the same instant in UTC.
    call(app, "SetMuted", json::array({betaKey, "2999-01-01T09:30:00+02:00"}));
    EXPECT_EQ(mutes(), (std::vector<std::string>{"", "2999-01-01T07:30:00Z"}));
    const std::string muted = testing::readFile(home.configFile());
    // The first and last occurrence being the same means the member is there at most once: neither
    // Alpha nor the settings gain an empty one. The next check proves it is there at all.
    EXPECT_EQ(muted.find("mutedUntil"), muted.rfind("mutedUntil")) << muted;
    // Pins the layout too: the member follows slowOffset as the last one of its target, so a
    // change of order or indentation in the encoder fails here.
    EXPECT_NE(muted.find("\"slowOffset\": 0,\n      \"mutedUntil\": \"2999-01-01T07:30:00Z\"\n"), std::string::npos)
        << muted;
    EXPECT_EQ(last(shell, "configUpdated")["targets"][1]["mutedUntil"], "2999-01-01T07:30:00Z");

    ASSERT_TRUE(app.SetMuted(betaKey, "9999-12-31T23:59:59Z"));
    EXPECT_EQ(mutes()[1], "9999-12-31T23:59:59Z");

    // Unmuted, the file reads as it did before the mute.
    ASSERT_TRUE(app.SetMuted(betaKey, ""));
    EXPECT_EQ(testing::readFile(home.configFile()), before);

    // Refused: nothing is saved.
    const std::size_t saves = shell.count("configUpdated");
    // Three ways to miss the format: no time at all, a space in place of the T, and a time without
    // Z or offset, which would not name one instant.
    for (const char* wrong : {"tomorrow", "2999-01-01 07:30:00Z", "2999-01-01T07:30:00"}) {
        auto refused = app.SetMuted(betaKey, wrong);
        ASSERT_FALSE(refused) << wrong;
        EXPECT_NE(refused.error().message.find("a time such as 2026-12-18T07:00:00Z"), std::string::npos);
    }
    // The time is valid here, so the refusal can only come from the key.
    auto unknown = app.SetMuted(targetKey("No", "Such", "target"), "2999-01-01T00:00:00Z");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "no configured target has the key " + targetKey("No", "Such", "target"));
    EXPECT_EQ(shell.count("configUpdated"), saves);
    EXPECT_EQ(testing::readFile(home.configFile()), before);
}

TEST_F(HistoryFixture, MutesThatHaveEndedAreDroppedAtTheNextSave) {
    App app(shell, options());
    Target ended = target("Srv1", "Alpha", "/a"), running = target("Srv2", "Beta", "/b"),
           unreadable = target("Srv3", "Gamma", "/c");
    ended.mutedUntil = "2001-01-01T00:00:00Z";
    running.mutedUntil = "9999-12-31T23:59:59Z";
    unreadable.mutedUntil = "after lunch";
    FullConfig config;
    config.settings.intervalSeconds = 3600;
    // The settings have a mute of their own, and an offset must be taken into account there as
    // well: this is 07:00Z on a day long past.
    config.settings.mutedUntil = "2001-01-01T08:00:00+01:00";
    config.targets = std::vector<Target>{ended, running, unreadable};
    ASSERT_TRUE(app.UpdateConfig(config));
    std::string text = testing::readFile(home.configFile());
    // Both ended mutes, the target's and the one in the settings, contain this date, so one search
    // covers them.
    EXPECT_EQ(text.find("2001-01-01"), std::string::npos) << text;
    EXPECT_NE(text.find("\"mutedUntil\": \"9999-12-31T23:59:59Z\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"mutedUntil\": \"after lunch\""), std::string::npos) << "kept as written";
    EXPECT_EQ(app.configInForce()->settings.mutedUntil, "");

    // Any typed save drops them: here a pause of another target, over a file that still has one.
    testing::writeFile(home.configFile(), encodeFullConfig(config));
    // The local config still holds the ended mutes. Saving it as text puts them in force
    // unchanged, which sets up the typed save below.
    ASSERT_TRUE(app.SaveConfig(testing::readFile(home.configFile())));
    EXPECT_EQ(app.configInForce()->settings.mutedUntil, "2001-01-01T08:00:00+01:00") << "text is written as it comes";
    ASSERT_TRUE(app.SetPaused(targetKey(running.labelServer, running.labelName, running.url), true));
    text = testing::readFile(home.configFile());
    EXPECT_EQ(text.find("2001-01-01"), std::string::npos) << text;
    EXPECT_EQ((*app.configInForce()->targets)[0].mutedUntil, "");
    EXPECT_EQ((*app.configInForce()->targets)[1].mutedUntil, "9999-12-31T23:59:59Z");
}

TEST_F(HistoryFixture, TheSummaryCountsOnlyTargetsStillConfigured) {
    site.route("/a", {.body = "ok"});
    App app(shell, options());
    app.openHistory();
    // No route exists for the second path, so its check comes out DOWN.
    save(app, {target("Srv1", "Alpha", "/a"), target("Srv2", "Gone", "/missing")});
    app.runBatch(nullptr);
    EXPECT_EQ(shell.titles().back(), "Tallowick \u2014 1 DOWN");

    // No batch runs after this save: the title has to be worked out again from the remaining
    // targets and the results already held.
    save(app, {target("Srv1", "Alpha", "/a")});
    EXPECT_EQ(shell.titles().back(), "Tallowick \u2014 all UP");
    // A renamed target is a new identity: unchecked, so it counts nowhere until its first result.
    save(app, {target("Srv1", "Alpha renamed", "/a")});
    EXPECT_EQ(shell.titles().back(), "Tallowick");
    EXPECT_EQ(call(app, "GetStatusBoard")["targets"][0]["status"], nullptr);
}

TEST_F(HistoryFixture, AMailOutcomeIsListedWithTheTargetItIsAbout) {
    site.route("/a", {.body = "ok"});
    App app(shell, options());
    app.openHistory();
    // The history keeps the address without its password; the mail still names the target's key.
    Target alpha = target("Srv1", "Alpha", "/a");
    // Adding 3 steps over "://", which puts the user part right before the host. The key is built
    // after this change and therefore from the full address.
    alpha.url.insert(alpha.url.find("://") + 3, "alice:secret@");
    const std::string key = targetKey("Srv1", "Alpha", alpha.url);
    save(app, {alpha}, true);
    app.runBatch(nullptr);
    site.route("/a", {.status = 503, .body = "down"});
    app.runBatch(nullptr);  // DOWN: an alert mail, refused by the server
    // The outcome exists only once the delivery task has ended, and the flush then brings it into
    // the store; the reverse order could miss it.
    app.waitForBackgroundTasks();
    app.historyStore()->flush();

    const json mails = call(app, "GetMails", json::array({10}));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["key"], key);
    EXPECT_EQ(json::parse(shell.payloads("mailOutcome").back())["key"], key);

    const std::int64_t now = call(app, "GetStatusBoard")["now"].get<std::int64_t>();
    const json history = call(app, "GetTargetHistory", json::array({key, now - 3600'000, now + 1000}));
    ASSERT_EQ(history["mails"].size(), 1u);
    EXPECT_EQ(history["mails"][0]["subject"], "DOWN: Srv1 Alpha");
    EXPECT_EQ(history["mails"][0]["sent"], false);
    EXPECT_EQ(history["mails"][0]["error"], "550 mailbox unavailable");
    EXPECT_EQ(history["mails"][0]["recipients"], "ops@example.test");
}

TEST_F(HistoryFixture, ExportsGoToTheDownloadFolderUnderANameNoLabelCanSteer) {
    site.route("/a", {.body = "ok"});
    App app(shell, options());
    app.openHistory();
    // Both labels are hostile on purpose: the first would be a formula in a spreadsheet cell, the
    // second a path leading out of the folder.
    Target odd = target("=HYPERLINK(1)", "../../etc/passwd", "/a");
    save(app, {odd});
    app.runBatch(nullptr);
    app.historyStore()->flush();
    const std::filesystem::path downloads = home.root() / "Downloads";
    std::filesystem::create_directories(downloads);

    const std::string key = targetKey(odd.labelServer, odd.labelName, odd.url);
    const std::int64_t now = call(app, "GetStatusBoard")["now"].get<std::int64_t>();
    const json args = json::array({key, now - 3600'000, now + 1000});
    const json first = call(app, "ExportHistoryCsv", args);
    const json second = call(app, "ExportHistoryCsv", args);
    // One batch over one target makes one row.
    EXPECT_EQ(first["rows"], 1);
    ASSERT_NE(first["path"], second["path"]);  // a second export never overwrites the first
    for (const json& done : std::vector<json>{first, second}) {
        const std::filesystem::path path = done["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), downloads);
        // The name "../../etc/passwd" is reduced to "etc-passwd": without dots and slashes it
        // stays a plain part of the file name.
        EXPECT_TRUE(path.filename().string().starts_with("tallowick-etc-passwd-")) << path;
        EXPECT_NE(testing::readFile(path).find("'=HYPERLINK(1)"), std::string::npos);  // no formula for a spreadsheet
    }
}

TEST_F(HistoryFixture, BadArgumentsAreRefusedAsText) {
    App app(shell, options());
    app.openHistory();
    const Target alpha = target("Srv1", "Alpha", "/a");
    save(app, {alpha});
    const std::string key = targetKey(alpha.labelServer, alpha.labelName, alpha.url);
    struct Case {
        const char* method;
        json args;
        // Null where the call must be refused but the wording is left open.
        const char* failure;
    };
    const Case cases[] = {
        {"GetTargetHistory", json::array({"not a key", 0, 1000}), "no configured target has the key not a key"},
        {"GetTargetHistory", json::array({key, "yesterday", 1000}),
         "GetTargetHistory takes times as milliseconds since 1970"},
        {"GetTargetHistory", json::array({key, 2000, 1000}), "the period ends before it starts"},
        // The key of a target that is no longer configured names nothing.
        {"ExportHistoryCsv", json::array({targetKey("Srv1", "Gone", alpha.url), 0, 1000}),
         nullptr},
        {"GetTargetHistory", json::array({key, 0}), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Goes past call(), which would report the expected refusal as a failure.
        auto answer = dispatchCall(app, facilities, c.method, c.args);
        ASSERT_FALSE(answer.has_value());
        if (c.failure) {
            EXPECT_EQ(answer.error().message, c.failure);
        }
    }
}

// The uptime figures come from the stored history, while the status comes from what the App
// remembers itself, so clearing the store resets the first and leaves the second.
TEST_F(HistoryFixture, ClearHistoryEmptiesTheBoardsPastButNotThePresent) {
    site.route("/a", {.body = "ok"});
    App app(shell, options());
    app.openHistory();
    save(app, {target("Srv1", "Alpha", "/a")});
    app.runBatch(nullptr);
    // Makes sure the one check is stored, so that there is something to count and to clear.
    app.historyStore()->flush();
    EXPECT_EQ(call(app, "GetStatusBoard")["targets"][0]["uptime"]["day"]["checks"], 1);
    EXPECT_GT(call(app, "GetHistoryInfo")["sizeBytes"].get<std::uint64_t>(), 0u);

    call(app, "ClearHistory");
    const json row = call(app, "GetStatusBoard")["targets"][0];
    EXPECT_EQ(row["uptime"]["day"]["checks"], 0);
    EXPECT_EQ(row["status"], "UP");  // what this session has seen stays the present
}

}  // namespace
}  // namespace tallowick
