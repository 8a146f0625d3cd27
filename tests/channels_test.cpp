// SPDX-License-Identifier: GPL-3.0-or-later
// Channels in the program, against loopback receivers and on a clock the test moves: each
// channel's alerts through its own outbox queue, a refusing receiver reached on the third try while
// the others go at once, a channel the program cannot use skipped with one line, and the page's
// test of a channel.

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "alerts/outbox.h"
#include "alerts/webhook_channel.h"
#include "app.h"
#include "bridge.h"
#include "check_results.h"
#include "history/sqlite.h"
#include "http_server.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::int64_t kT0 = 1'800'000'000'000;
constexpr std::int64_t kSecond = 1000;
constexpr std::string_view kToken = "hook-secret-42";

class NoFacilities : public ShellFacilities {
public:
    Result<void> openInBrowser(const std::string&, std::stop_token) override { return fail("not here"); }
};

struct AppChannels : ::testing::Test {
    testing::TempHome home;
    testing::RecordingShell shell;
    testing::HttpServer site{"127.0.0.91"};
    testing::HttpServer receiver;
    std::stop_source context;
    std::atomic<std::int64_t> now{kT0};
    std::string shopUrl;

    AppChannels() {
        site.route("/", {.body = "open"});
        shopUrl = "http://alice:pw@127.0.0.91:" + std::to_string(site.port()) + "/";
    }

    AppOptions options() {
        AppOptions result;
        result.checkTimeLimit = 5s;
        result.nowMs = [this] { return now.load(); };
        return result;
    }
    void writeConfig(const json& channels) {
        const json settings = {{"intervalSeconds", 3600}, {"logFileKeepDays", 10}, {"sendLaunchMail", false},
                               {"channels", channels}};
        const json targets = json::array(
            {{{"labelServer", "Srv1"}, {"labelName", "Shop"}, {"url", shopUrl}, {"expectedText", "open"}}});
        testing::writeFile(home.configFile(), json{{"settings", settings}, {"targets", targets}}.dump());
    }
    void start(App& app) {
        app.startup(context.get_token());
        ASSERT_TRUE(shell.waitFor("batchComplete"));
        app.waitForBackgroundTasks();
    }
    // The shop goes DOWN: the alert policy decides, as after any batch.
    void shopDown(App& app) {
        CheckResult result = testing::resultOf("Srv1", "Shop", shopUrl, Status::Down, 1500ms, "connection refused",
                                               std::chrono::system_clock::time_point(std::chrono::milliseconds(kT0)));
        app.handleAlerts(result, app.configInForce()->settings);
        app.waitForBackgroundTasks();
    }
    void moveTo(std::int64_t sinceT0, App& app) {
        now = kT0 + sinceT0;
        app.pokeOutbox();
        app.waitForBackgroundTasks();
    }
    std::size_t logCount(const std::string& text) {
        const std::string log = testing::readFile(home.logFile());
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    std::vector<testing::RecordedRequest> requestsTo(const std::string& target) {
        std::vector<testing::RecordedRequest> found;
        for (auto& request : receiver.requests())
            if (request.target == target) found.push_back(std::move(request));
        return found;
    }
};

TEST_F(AppChannels, AReceiverDownTwiceGetsTheAlertOnTheThirdTryWhileTheOtherChannelGetsItAtOnce) {
    receiver.route("/hook", {.status = 200, .unavailableFirst = 2});
    receiver.route("/phone", {.status = 200});
    writeConfig(json::array({
        {{"kind", "webhook"}, {"name", "Hook"}, {"url", receiver.url("/hook")}, {"token", kToken}},
        {{"kind", "ntfy"}, {"name", "Phone"}, {"url", receiver.url("/phone")}, {"token", ""}, {"alerts", {"DOWN"}}},
        {{"kind", "sms"}, {"name", "Texts"}, {"url", receiver.url("/sms")}, {"token", ""}},
        {{"kind", "ntfy"}, {"name", "Muted"}, {"url", receiver.url("/muted")}, {"token", ""}, {"off", true}},
    }));
    App app(shell, options());
    start(app);

    shopDown(app);
    EXPECT_EQ(requestsTo("/phone").size(), 1u);
    EXPECT_EQ(requestsTo("/hook").size(), 1u);
    moveTo(29 * kSecond, app);
    EXPECT_EQ(requestsTo("/hook").size(), 1u);  // not a moment early
    moveTo(30 * kSecond, app);
    EXPECT_EQ(requestsTo("/hook").size(), 2u);
    moveTo(150 * kSecond, app);  // 2 min after the second failure
    const auto hook = requestsTo("/hook");
    ASSERT_EQ(hook.size(), 3u);
    EXPECT_TRUE(requestsTo("/sms").empty());
    EXPECT_TRUE(requestsTo("/muted").empty());

    // Every try carried the same alert, with the address's password hidden and the outage's start.
    const json body = json::parse(hook[2].body);
    EXPECT_EQ(hook[2].body, hook[0].body);
    EXPECT_EQ(body["kind"], "DOWN");
    EXPECT_EQ(body["url"], "http://alice:***@127.0.0.91:" + std::to_string(site.port()) + "/");
    EXPECT_EQ(body["status"], "DOWN");
    EXPECT_EQ(body["since"], body["time"]);
    EXPECT_EQ(body["tallowick"], app.GetAppInfo().version);
    EXPECT_EQ(hook[2].header("X-Tallowick-Signature"), webhookSignature(kToken, hook[2].body));

    const json listed = json::parse(*app.GetOutbox(100));
    ASSERT_EQ(listed["entries"].size(), 2u);
    for (const json& entry : listed["entries"]) {
        EXPECT_EQ(entry["state"], "sent") << entry.dump();
        EXPECT_EQ(entry["attempts"], entry["destination"] == "Hook" ? 3 : 1) << entry.dump();
    }
    EXPECT_TRUE(listed["failing"].empty());
    EXPECT_EQ(logCount("Channel \"Hook\" error: HTTP 503: unavailable"), 1u);

    // A channel the program cannot use is told once, however often the settings are saved.
    ASSERT_TRUE(app.UpdateConfig(*app.configInForce()));
    EXPECT_EQ(logCount("Channel \"Texts\" skipped: unknown kind \"sms\""), 1u);
}

TEST_F(AppChannels, TheTestSendsNowOutsideTheOutboxAndSaysWhatTheReceiverAnswered) {
    auto silent = std::make_shared<testing::HttpGate>();
    receiver.route("/phone", {.status = 200, .body = "{\"id\":\"x1\"}"});
    receiver.route("/hook", {.status = 403, .body = "forbidden"});
    receiver.route("/silent", {.gate = silent});
    writeConfig(json::array({
        {{"kind", "ntfy"}, {"name", "Phone"}, {"url", receiver.url("/phone")}, {"token", ""}, {"off", true}},
        {{"kind", "webhook"}, {"name", "Hook"}, {"url", receiver.url("/hook")}, {"token", ""}},
        {{"kind", "webhook"}, {"name", "Silent"}, {"url", receiver.url("/silent")}, {"token", ""}},
        {{"kind", "sms"}, {"name", "Texts"}, {"url", receiver.url("/sms")}, {"token", ""}},
    }));
    AppOptions silentAfter = options();
    silentAfter.channelTimeLimit = 2s;
    App app(shell, silentAfter);
    start(app);
    NoFacilities facilities;
    struct Case {
        const char* name;
        std::optional<json> answer;  // none: the call fails
    };
    const Case cases[] = {
        {"Phone", json{{"ok", true}, {"status", 200}, {"answer", "{\"id\":\"x1\"}"}}},  // a test goes even when off
        {"Hook", json{{"ok", false}, {"status", 403}, {"answer", "forbidden"}}},
        {"Silent", json{{"ok", false}, {"status", 0}, {"answer", "timed out after 2 s"}}},
        {"Texts", std::nullopt},
        {"Nobody", std::nullopt},
    };
    for (const Case& c : cases) {
        auto answer = dispatchCall(app, facilities, "TestChannel", json::array({c.name}));
        if (!c.answer) {
            EXPECT_FALSE(answer) << c.name;
            continue;
        }
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
        EXPECT_EQ(json::parse(*answer), *c.answer) << c.name;
    }
    ASSERT_EQ(requestsTo("/phone").size(), 1u);
    EXPECT_EQ(requestsTo("/phone")[0].header("Tags"), "test_tube");
    EXPECT_TRUE(json::parse(*app.GetOutbox(10))["entries"].empty());
}

TEST(OutboxFacts, AnOutboxFromBeforeChannelsIsMigratedInPlaceAndKeepsItsAlerts) {
    testing::TempHome home;
    const std::string path = (home.root() / "outbox.sqlite3").string();
    {
        auto outbox = Outbox::open(path, kT0);
        ASSERT_TRUE(outbox);
        ASSERT_TRUE((*outbox)->add({"mail", "k", "DOWN: A", "body"}, kT0));
    }
    {
        history::sql::Db db;
        ASSERT_TRUE(db.open(path, history::sql::Db::Mode::ReadWrite, 1s));
        ASSERT_TRUE(db.exec("ALTER TABLE entries DROP COLUMN facts"));
    }
    auto outbox = Outbox::open(path, kT0);
    ASSERT_TRUE(outbox) << outbox.error().message;
    EXPECT_TRUE((*outbox)->note().empty());
    ASSERT_TRUE((*outbox)->add({"Hook", "k", "DOWN: B", "body", "{\"kind\":\"DOWN\"}"}, kT0));
    const auto listed = (*outbox)->list({}, 10);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->entries.size(), 2u);
    EXPECT_EQ(listed->entries[0].facts, "{\"kind\":\"DOWN\"}");
    EXPECT_EQ(listed->entries[1].subject, "DOWN: A");
    EXPECT_EQ(listed->entries[1].facts, "");
}

}  // namespace
}  // namespace tallowick
