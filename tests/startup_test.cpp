#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>

#include "app.h"
#include "config/config.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::RecordingShell;
using testing::TempHome;
using testing::writeFile;

// Start-up on a fresh home. The default targets are public sites; a short check limit keeps the
// first batch quick whether or not they can be reached.
struct Started {
    TempHome home;
    RecordingShell shell;
    std::stop_source context;
    std::unique_ptr<App> app;

    void start() {
        AppOptions options;
        options.checkTimeLimit = std::chrono::milliseconds(500);
        app = std::make_unique<App>(shell, options);
        app->startup(context.get_token());
    }
    ~Started() {
        context.request_stop();
        app.reset();
    }
};

TEST(Startup, FirstRunCreatesTheFoldersAndTheDefaultFileAndChecksTheDefaultTargets) {
    Started run;
    run.start();
    EXPECT_TRUE(fs::is_directory(run.home.dataFolder()));
    EXPECT_TRUE(fs::is_directory(run.home.logFolder()));
    EXPECT_EQ(readFile(run.home.configFile()), defaultConfigText());
    EXPECT_TRUE(run.shell.errorBoxes().empty());
    const FullConfig expected = decodeConfig(defaultConfigText()).config;
    EXPECT_EQ(*run.app->configInForce(), expected);

    ASSERT_TRUE(run.shell.waitFor("batchComplete"));
    ASSERT_TRUE(expected.targets);
    EXPECT_EQ(run.shell.count("newLog"), expected.targets->size());
    // The default turns the activity log on: one line per check.
    std::istringstream log(readFile(run.home.logFile()));
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line); ++lines)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \d{2}:\d{2}:\d{2} (UP|SLOW|DOWN) )")))
            << line;
    EXPECT_EQ(lines, expected.targets->size());
}

TEST(Startup, ConfigThatDoesNotDecodeIsReportedAndLeftAlone) {
    Started run;
    const std::string text = "{ \"settings\": oops }";
    writeFile(run.home.configFile(), text);
    run.start();

    const auto boxes = run.shell.errorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Config Error");
    const Decoded decoded = decodeConfig(text);
    ASSERT_TRUE(decoded.error);
    EXPECT_EQ(boxes[0].second, "Could not load config: " + decoded.error->message);
    EXPECT_EQ(readFile(run.home.configFile()), text);
    EXPECT_EQ(*run.app->configInForce(), decoded.config);

    // Monitoring still runs, with nothing to check.
    ASSERT_TRUE(run.shell.waitFor("batchComplete"));
    EXPECT_EQ(run.shell.count("newLog"), 0u);
}

TEST(Startup, ConfigPathThatCannotBeReadIsNotReplacedByTheDefault) {
    Started run;
    fs::create_directories(run.home.configFile() / "kept");
    run.start();

    const auto boxes = run.shell.errorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Config Error");
    EXPECT_TRUE(boxes[0].second.starts_with("Could not load config: ")) << boxes[0].second;
    EXPECT_TRUE(fs::is_directory(run.home.configFile() / "kept"));
    EXPECT_EQ(*run.app->configInForce(), FullConfig{});
    ASSERT_TRUE(run.shell.waitFor("batchComplete"));
    EXPECT_EQ(run.shell.count("newLog"), 0u);
}

}  // namespace
}  // namespace tallowick
