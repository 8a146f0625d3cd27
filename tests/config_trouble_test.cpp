// SPDX-License-Identifier: GPL-3.0-or-later
// config.json that did not load at start: the program says so (the page's account, the title,
// one desktop notice), leaves the file alone, finds the newest backup that loads, monitors with it
// without writing, and restores it through the save path.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "app.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::readFile;
using testing::RecordingShell;
using testing::TempHome;
using testing::writeFile;

// Targets nobody answers: the checks end at once, refused on loopback.
std::string configWith(int targets, const std::string& server = "Srv") {
    // Names and addresses are numbered from 1, so no two targets are alike. The number of targets
    // is also how the tests tell which backup was read.
    Json list = Json::array();
    for (int n = 1; n <= targets; ++n)
        list.push_back({{"labelServer", server}, {"labelName", "Site " + std::to_string(n)},
                        {"url", "http://127.0.0.1:1/" + std::to_string(n)}, {"expectedText", "x"}});
    // The restore test compares config.json byte for byte with this text, so the two-space
    // indentation counts there too.
    return Json{{"settings", {{"intervalSeconds", 3600}, {"sendLaunchMail", false}}}, {"targets", list}}.dump(2);
}

// Line 3 ends in a comma before the closing brace.
const std::string kTrailingComma = "{\n  \"settings\": {\n    \"intervalSeconds\": 60,\n  },\n  \"targets\": []\n}\n";

// A sorted set, because a directory is listed in no fixed order and the tests compare whole
// listings.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The app is built on a reference to the shell, so the shell is declared before it. Each test
// writes its files into the home first and calls start() after, since the config is read at
// startup.
struct Broken : ::testing::Test {
    TempHome home;
    RecordingShell shell;
    std::stop_source context;
    std::unique_ptr<App> app;

    // Returns void because ASSERT_TRUE demands it; when the wait times out, it leaves this
    // function before pageReady().
    void start() {
        AppOptions options;
        options.checkTimeLimit = std::chrono::seconds(2);
        app = std::make_unique<App>(shell, options);
        app->startup(context.get_token());
        // A batch is reported complete even when config.json did not load, so all three fixture
        // tests can wait for it.
        ASSERT_TRUE(shell.waitFor("batchComplete"));
        app->pageReady();
    }
    // Asks the app afresh on each call, so a later call shows a change such as backupInForce
    // turning true.
    Json trouble() { return Json::parse(app->GetConfigTrouble()); }
    // Stops the context first and then destroys the app by hand, while the shell and the temporary
    // home it works with still exist.
    ~Broken() override {
        context.request_stop();
        app.reset();
    }
};

// Backups are tried from the newest name down. The one of 20261218_090000 comes first and fails to
// load; then, within 20261217_175100, suffix 10 beats 2 because suffixes count as numbers. As
// text, "_10" would sort before "_2".
TEST(ConfigTroubleParts, NewestBackupThatLoadsAndTheErrorsPlace) {
    TempHome home;
    const fs::path folder = home.root() / "backups";
    writeFile(folder / "config_20261217_175100.json", configWith(3));
    writeFile(folder / "config_20261217_175100_2.json", configWith(4));
    writeFile(folder / "config_20261217_175100_10.json", configWith(5));  // the tenth of that second
    writeFile(folder / "config_20261218_090000.json", kTrailingComma);    // newer, but does not load
    writeFile(folder / "config_20261218_100000.broken", configWith(6));    // not a backup's name
    // One digit short in the date. Compared as text it would come out newest, since '_' sorts
    // after the digits, and the count below would then be 7.
    writeFile(folder / "config_2026121_100000.json", configWith(7));
    const std::optional<ConfigBackup> backup = newestLoadableBackup(folder.string());
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->name, "config_20261217_175100_10.json");
    EXPECT_EQ(backup->config.targets->size(), 5u);
    // A folder that does not exist gives no backup, not an exception.
    EXPECT_FALSE(newestLoadableBackup((home.root() / "none").string()));
    // The limit counts files tried, not files that loaded: the single try goes to the one with the
    // trailing comma.
    EXPECT_FALSE(newestLoadableBackup(folder.string(), 1)) << "only the newest was to be read";

    EXPECT_EQ(errorLineColumn("syntax error at line 131, column 3 (byte offset 4000): unexpected '}'"),
              (std::pair{131, 3}));
    EXPECT_EQ(errorLineColumn("wrong type at settings.intervalSeconds: expected an integer"), std::nullopt);
}

TEST_F(Broken, AFileThatDoesNotLoadIsToldEverywhereAndLeftAlone) {
    writeFile(home.configFile(), kTrailingComma);
    writeFile(home.dataFolder() / "config_20261217_175100.json", configWith(2, "Old"));
    writeFile(home.dataFolder() / "config_20261217_180000.json", configWith(12));
    start();
    // Taken after startup, so whatever startup itself wrote is already in the list and only later
    // files stand out.
    const std::set<std::string> files = namesIn(home.dataFolder());

    const Json told = trouble();
    EXPECT_EQ(told["unreadable"], true);
    EXPECT_EQ(told["line"], 4);
    EXPECT_EQ(told["column"], 3);
    EXPECT_EQ(told["backup"]["name"], "config_20261217_180000.json");
    EXPECT_EQ(told["backup"]["targets"], 12);
    EXPECT_EQ(told["backupInForce"], false);
    EXPECT_EQ(Json::parse(shell.payloads("settingsLoaded").back())["configTrouble"], told);
    EXPECT_EQ(shell.titles().back(), "Tallowick \u2014 config error");
    std::vector<Notice> notices;
    // Other notices may be raised as well, so only those with this id are counted.
    for (const Notice& notice : shell.notices())
        if (notice.id == "config-error") notices.push_back(notice);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "config.json has an error at line 4, column 3. Open Tallowick to monitor with a backup, or mend the file.");

    // Only the backup offered can be used; the page never names a path.
    for (const std::string name : {"config_20261217_175100.json", "../config.json", "/etc/passwd", ""})
        EXPECT_FALSE(app->MonitorWithBackup(name)) << name;

    // Monitoring with the backup writes nothing and checks its targets.
    const std::size_t lines = shell.count("newLog");
    ASSERT_TRUE(app->MonitorWithBackup("config_20261217_180000.json"));
    EXPECT_EQ(app->configInForce()->targets->size(), 12u);
    // One line for each of the backup's 12 targets, on top of those counted before the switch.
    EXPECT_TRUE(shell.waitFor("newLog", lines + 12));
    EXPECT_EQ(readFile(home.configFile()), kTrailingComma);
    EXPECT_EQ(namesIn(home.dataFolder()), files);
    EXPECT_EQ(trouble()["backupInForce"], true);
    EXPECT_EQ(Json::parse(shell.payloads("configTrouble").back())["backupInForce"], true);
    // The title keeps the error while a backup is in force, because config.json itself is still
    // broken.
    EXPECT_EQ(shell.titles().back().find("config error") != std::string::npos, true) << shell.titles().back();

    // Restoring it saves it as config.json, keeping the broken text in a backup of its own.
    EXPECT_EQ(configAnswer("Backup restored", app->RestoreConfigBackup("config_20261217_180000.json")), "Backup restored");
    EXPECT_EQ(readFile(home.configFile()), configWith(12));
    bool brokenKept = false;
    // The name of the new backup depends on the time of the save, so it is looked for by its
    // content among the files that were not there after startup.
    for (const std::string& name : namesIn(home.dataFolder()))
        if (!files.contains(name) && name != "config.json") brokenKept |= readFile(home.dataFolder() / name) == kTrailingComma;
    EXPECT_TRUE(brokenKept);
    // The text "null" is what withdraws the account the page was given.
    EXPECT_EQ(shell.payloads("configTrouble").back(), "null");
    EXPECT_EQ(shell.titles().back().find("config error"), std::string::npos) << shell.titles().back();
    EXPECT_FALSE(app->RestoreConfigBackup("config_20261217_180000.json")) << "nothing is offered once mended";
}

// This file is valid JSON with a value of the wrong type, so it counts as readable. The account
// names the member, and neither title nor notice speaks of an error. The backup in the folder
// would load, yet it is not offered, and asking for it by its right name is refused.
TEST_F(Broken, AMismatchNamesTheMemberAndOffersNoBackup) {
    writeFile(home.configFile(), R"({"settings": {"intervalSeconds": "often"}, "targets": []})");
    writeFile(home.dataFolder() / "config_20261217_180000.json", configWith(3));
    start();
    const Json told = trouble();
    EXPECT_EQ(told["unreadable"], false);
    EXPECT_EQ(told["member"], "settings.intervalSeconds");
    EXPECT_TRUE(told["backup"].is_null());
    EXPECT_FALSE(app->MonitorWithBackup("config_20261217_180000.json"));
    EXPECT_EQ(shell.titles().back().find("config error"), std::string::npos);
    for (const Notice& notice : shell.notices()) EXPECT_NE(notice.id, "config-error");
}

TEST_F(Broken, AFileThatLoadsHasNoTrouble) {
    writeFile(home.configFile(), configWith(1));
    start();
    EXPECT_EQ(app->GetConfigTrouble(), "null");
    // Without trouble the event leaves the member out altogether, while the call above answers
    // "null".
    EXPECT_FALSE(Json::parse(shell.payloads("settingsLoaded").back()).contains("configTrouble"));
}

}  // namespace
}  // namespace tallowick
