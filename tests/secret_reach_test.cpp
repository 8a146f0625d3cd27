// SPDX-License-Identifier: GPL-3.0-or-later
// A password in a target's address stays in config.json: every other place the address reaches
// (page events and answers, desktop notices, the window title, mails, the activity log, the
// history file and its CSV export) shows it as user:***@. A channel's token goes further: it is
// in the clear only in the request it opens, not even in config.json once saved.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "alerts/outbox.h"
#include "app.h"
#include "bridge.h"
#include "config/password.h"
#include "http_server.h"
#include "log/activity_log.h"
#include "monitor_idle.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kSecret = "s3cr3t-Pw";

class NoFacilities : public ShellFacilities {
public:
    Result<void> openInBrowser(const std::string&, std::stop_token) override { return fail("not here"); }
};

// "http://host:port/path" with alice's password put in front of the host.
std::string withPassword(const std::string& url) {
    const std::size_t host = url.find("://") + 3;
    return url.substr(0, host) + "alice:" + std::string(kSecret) + "@" + url.substr(host);
}

TEST(SecretReach, APasswordInAnAddressReachesNoPlaceButTheConfiguration) {
    testing::TempHome home;
    testing::RecordingShell shell;
    testing::HttpServer site{"127.0.0.82"};
    NoFacilities facilities;
    site.route("/up", {.body = "ok"});
    site.route("/broken", {.body = "ok"});

    std::string mails;
    AppOptions options;
    options.checkTimeLimit = 5s;
    options.deliverMail = [&](const MailRequest& mail, std::stop_token) -> std::optional<std::string> {
        mails += mail.subject + "\n" + mail.body + "\n";
        return std::nullopt;
    };
    App app(shell, options);
    app.openHistory();

    // One that stays UP, one that breaks (its DOWN mail and notice name the address), one no
    // server answers (the refusal's message carries the address).
    const std::vector<Target> targets = {
        {.labelServer = "Srv1", .labelName = "Up", .url = withPassword(site.url("/up")), .expectedText = "ok"},
        {.labelServer = "Srv1", .labelName = "Broken", .url = withPassword(site.url("/broken")), .expectedText = "ok"},
        {.labelServer = "Srv2", .labelName = "Refused", .url = "http://alice:" + std::string(kSecret) + "@127.0.0.1:1/"},
    };
    FullConfig config;
    config.settings.intervalSeconds = 3600;
    config.settings.emailSendTo = std::vector<std::string>{"ops@example.test"};
    config.settings.emailSMTP_Host = "mail.example.test";
    config.targets = targets;
    ASSERT_TRUE(app.UpdateConfig(config));

    app.runBatch(nullptr);
    site.route("/broken", {.body = "maintenance"});
    app.runBatch(nullptr);
    app.waitForBackgroundTasks();
    app.pageReady();  // the replay sends the latest batch again

    const std::filesystem::path logFile = home.logFile();
    std::filesystem::create_directories(logFile.parent_path());
    ActivityLogger logger(std::make_unique<AppendingFileWriter>(logFile.string()));
    for (const Target& target : targets) app.checkTarget(target, &logger, config.settings, true);
    app.historyStore()->flush();

    auto call = [&](std::string_view method, json args = json::array()) {
        auto answer = dispatchCall(app, facilities, method, args);
        EXPECT_TRUE(answer.has_value()) << method << ": " << answer.error().message;
        return answer ? *answer : std::string();
    };
    const json board = json::parse(call("GetStatusBoard"));
    ASSERT_EQ(board["targets"].size(), 3u);
    const json broken = board["targets"][1];
    const std::int64_t now = board["now"].get<std::int64_t>();
    const json period = json::array({broken["key"], now - 3600'000, now + 1000});
    const json exported = json::parse(call("ExportHistoryCsv", period));

    // The configuration's own events carry it as the page edits it, address field and all.
    std::string events, notices;
    for (const auto& event : shell.events())
        if (event.name != "configUpdated" && event.name != "settingsLoaded")
            events += event.name + " " + event.payload.value_or("") + "\n";
    for (const Notice& notice : shell.notices())
        notices += notice.id + "\n" + notice.title + "\n" + notice.body + "\n" + notice.targetKey + "\n";
    std::string titles;
    for (const std::string& title : shell.titles()) titles += title + "\n";
    const std::filesystem::path historyFile = app.historyStore()->path();
    auto fileBytes = [](const std::filesystem::path& path) {
        return std::filesystem::exists(path) ? testing::readFile(path) : std::string();
    };

    // The places are filled, so an empty text cannot pass for one without the secret.
    EXPECT_NE(board.dump().find("alice:***@"), std::string::npos);
    EXPECT_NE(mails.find("DOWN: Srv1 Broken"), std::string::npos);
    EXPECT_FALSE(shell.notices().empty());
    EXPECT_GE(exported["rows"].get<int>(), 2);

    struct Place {
        const char* name;
        std::string text;
    };
    const Place places[] = {
        {"page events", events},
        {"GetStatusBoard", board.dump()},
        {"GetTargetHistory", call("GetTargetHistory", period)},
        {"GetMails", call("GetMails", json::array({100}))},
        {"GetHistoryInfo", call("GetHistoryInfo")},
        {"desktop notices", notices},
        {"window titles", titles},
        {"mails", mails},
        {"activity log", fileBytes(logFile)},
        {"CSV export", fileBytes(exported["path"].get<std::string>())},
        {"history file", fileBytes(historyFile)},
        {"history -wal", fileBytes(historyFile.string() + "-wal")},
        {"history -shm", fileBytes(historyFile.string() + "-shm")},
    };
    for (const Place& place : places)
        EXPECT_EQ(place.text.find(kSecret), std::string::npos) << place.name << " holds the password:\n" << place.text;

    // Where it belongs, it stays: the configuration the page edits keeps the address as typed.
    EXPECT_NE(call("GetConfig").find(kSecret), std::string::npos);
    EXPECT_NE(shell.payloads("configUpdated").back().find(kSecret), std::string::npos);
    EXPECT_EQ(testing::modeOf(exported["path"].get<std::string>()), 0600u);
}

TEST(SecretReach, AChannelTokenIsInTheClearOnlyInTheRequestItOpens) {
    constexpr std::string_view kToken = "tk-Vx81-secret";
    testing::TempHome home;
    testing::RecordingShell shell;
    testing::HttpServer receiver;
    NoFacilities facilities;
    receiver.route("/site", {.body = "ok"});
    // Receivers that quote the token back in their refusal.
    receiver.route("/hook", {.status = 401, .body = "unknown key " + std::string(kToken)});
    receiver.route("/phone", {.status = 401, .body = "token " + std::string(kToken) + " refused"});
    const json channels = json::array({
        {{"kind", "webhook"}, {"name", "Hook"}, {"url", receiver.url("/hook")}, {"token", kToken}},
        {{"kind", "ntfy"}, {"name", "Phone"}, {"url", receiver.url("/phone")}, {"token", kToken}},
    });
    // Written by hand, the token in the clear.
    testing::writeFile(home.configFile(),
                       json{{"settings", {{"intervalSeconds", 3600}, {"logFileKeepDays", 10}, {"sendLaunchMail", false},
                                          {"channels", channels}}},
                            {"targets", json::array({{{"labelServer", "Srv1"}, {"labelName", "Site"},
                                                      {"url", receiver.url("/site")}, {"expectedText", "ok"}}})}}
                           .dump(2));

    AppOptions options;
    options.checkTimeLimit = 5s;
    App app(shell, options);
    std::stop_source context;
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    ASSERT_TRUE(testing::waitMonitorIdle(app));
    app.waitForBackgroundTasks();
    receiver.route("/site", {.body = "gone"});
    app.runBatch(nullptr);
    app.waitForBackgroundTasks();
    app.pageReady();

    auto call = [&](std::string_view method, json args = json::array()) {
        auto answer = dispatchCall(app, facilities, method, args);
        EXPECT_TRUE(answer.has_value()) << method << ": " << answer.error().message;
        return answer ? *answer : std::string();
    };
    const std::string shownConfig = call("GetConfig");
    const std::string tested = call("TestChannel", json::array({"Phone"}));
    // The page saves what it was shown: the token stays protected, and now config.json holds it so.
    ASSERT_TRUE(app.UpdateConfig(*app.configInForce()));
    app.historyStore()->flush();

    // Both receivers were asked with the token, so the places below had the chance to show it.
    ASSERT_TRUE(receiver.waitForRequests(4, 60s));
    bool sentAsBearer = false;
    for (const auto& request : receiver.requests())
        sentAsBearer = sentAsBearer || request.header("Authorization") == "Bearer " + std::string(kToken);
    EXPECT_TRUE(sentAsBearer);

    std::string events;
    for (const auto& event : shell.events()) events += event.name + " " + event.payload.value_or("") + "\n";
    auto fileBytes = [](const std::filesystem::path& path) {
        return std::filesystem::exists(path) ? testing::readFile(path) : std::string();
    };
    const std::string log = fileBytes(home.logFile());
    const std::filesystem::path historyFile = app.historyStore()->path();
    const std::filesystem::path outboxFile = app.outbox()->path();
    EXPECT_NE(log.find("Channel \"Hook\" error: HTTP 401: unknown key ***"), std::string::npos) << log;
    EXPECT_NE(tested.find("token *** refused"), std::string::npos) << tested;
    EXPECT_NE(shownConfig.find("tallowick:v1:"), std::string::npos);

    struct Place {
        const char* name;
        std::string text;
    };
    const Place places[] = {
        {"page events", events},
        {"GetConfig", shownConfig},
        {"TestChannel", tested},
        {"GetOutbox", call("GetOutbox", json::array({100}))},
        {"GetMails", call("GetMails", json::array({100}))},
        {"activity log", log},
        {"config.json", fileBytes(home.configFile())},
        {"history file", fileBytes(historyFile)},
        {"history -wal", fileBytes(historyFile.string() + "-wal")},
        {"outbox file", fileBytes(outboxFile)},
        {"outbox -wal", fileBytes(outboxFile.string() + "-wal")},
    };
    for (const Place& place : places)
        EXPECT_EQ(place.text.find(kToken), std::string::npos) << place.name << " holds the token:\n" << place.text;
    EXPECT_EQ(revealPassword(app.configInForce()->settings.channels->at(0).token), kToken);
}

}  // namespace
}  // namespace tallowick
