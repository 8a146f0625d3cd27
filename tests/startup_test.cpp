// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
    // Declared first and so destroyed last: the folder and the shell are still there while the App
    // winds down.
    TempHome home;
    RecordingShell shell;
    std::stop_source context;
    // A pointer, so that a test can lay out the disk before the App is built in start().
    std::unique_ptr<App> app;

    void start() {
        AppOptions options;
        options.checkTimeLimit = std::chrono::milliseconds(500);
        app = std::make_unique<App>(shell, options);
        app->startup(context.get_token());
    }
    ~Started() {
        // The stop comes before the App is destroyed, so work that holds the token is told to end
        // while the App still exists.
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
    // The record in force has to equal what the default text decodes to, so writing the file and
    // applying it cannot drift apart.
    EXPECT_EQ(*run.app->configInForce(), expected);

    // The batch has to be complete before the events and the log are counted, or a check still
    // under way would be missed.
    ASSERT_TRUE(run.shell.waitFor("batchComplete"));
    ASSERT_TRUE(expected.targets);
    // One entry per target whatever its status, so the count does not depend on the network.
    EXPECT_EQ(run.shell.count("newLog"), expected.targets->size());
    // The default turns the activity log on: one line per check.
    std::istringstream log(readFile(run.home.logFile()));
    std::size_t lines = 0;
    // The pattern is anchored at the start only: a date and time, a second time, the status and a
    // space, as in "2025/01/31 23:59:59 23:59:58 UP ". What follows is free. The counter rises
    // after each line read, so an empty log counts 0.
    for (std::string line; std::getline(log, line); ++lines)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \d{2}:\d{2}:\d{2} (UP|SLOW|DOWN) )")))
            << line;
    EXPECT_EQ(lines, expected.targets->size());
}

TEST(Startup, ConfigThatDoesNotDecodeIsReportedAndLeftAlone) {
    Started run;
    // The bare word oops makes this invalid JSON, so decoding fails on syntax and not on a
    // setting's type.
    const std::string text = "{ \"settings\": oops }";
    writeFile(run.home.configFile(), text);
    run.start();

    const auto boxes = run.shell.errorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Config Error");
    // The expected message comes from decoding the same text here, which ties the test to the
    // decoder's error and not to a wording of its own.
    const Decoded decoded = decodeConfig(text);
    ASSERT_TRUE(decoded.error);
    EXPECT_EQ(boxes[0].second, "Could not load config: " + decoded.error->message);
    EXPECT_EQ(readFile(run.home.configFile()), text);
    // A failed decode still yields a record, and that record is what runs.
    EXPECT_EQ(*run.app->configInForce(), decoded.config);

    // Monitoring still runs, with nothing to check.
    ASSERT_TRUE(run.shell.waitFor("batchComplete"));
    EXPECT_EQ(run.shell.count("newLog"), 0u);

    // A page that opens is told, so its Settings can start from the defaults; a save ends it.
    run.app->pageReady();
    // Each pageReady adds a settingsLoaded event, so back() is the answer to the call just made.
    // The page gets the same sentence as the error box.
    EXPECT_EQ(nlohmann::json::parse(run.shell.payloads("settingsLoaded").back())["configError"], boxes[0].second);
    // Only the start of the answer is compared, because a successful save may add a note about a
    // file it kept aside.
    ASSERT_TRUE(configAnswer("Settings saved successfully", run.app->UpdateConfig(decodeConfig(defaultConfigText()).config)).starts_with("Settings saved successfully"));
    run.app->pageReady();
    EXPECT_FALSE(nlohmann::json::parse(run.shell.payloads("settingsLoaded").back()).contains("configError"));
}

TEST(Startup, ConfigPathThatCannotBeReadIsNotReplacedByTheDefault) {
    Started run;
    // A folder at the path of config.json makes reading fail although the path is not missing. The
    // folder inside it shows afterwards that nothing was cleared away to make room for a default.
    fs::create_directories(run.home.configFile() / "kept");
    run.start();

    const auto boxes = run.shell.errorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Config Error");
    // The reason after the prefix is left open, since it is not a decoding error that the test
    // could work out itself.
    EXPECT_TRUE(boxes[0].second.starts_with("Could not load config: ")) << boxes[0].second;
    EXPECT_TRUE(fs::is_directory(run.home.configFile() / "kept"));
    EXPECT_EQ(*run.app->configInForce(), FullConfig{});
    ASSERT_TRUE(run.shell.waitFor("batchComplete"));
    EXPECT_EQ(run.shell.count("newLog"), 0u);
}


// Runs `work` on a thread of its own and waits for it. Start-up must return at once whatever
// stands at config.json; should it ever block on one (a FIFO's open, an endless read), the program
// stops with a clear failure here instead of hanging until the test runner kills it.
void finishesWithin(std::chrono::seconds limit, const std::function<void()>& work) {
    // The promise is fulfilled only after work() returns, so the future tells a finished start-up
    // from a blocked one without joining the thread.
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // Capturing by reference is sound because this function either joins the thread or ends the
    // process; it never returns with the thread running.
    std::thread runner([&] {
        work();
        finished.set_value();
    });
    if (done.wait_for(limit) == std::future_status::timeout) {
        std::fprintf(stderr, "start-up did not return within %lld s\n", static_cast<long long>(limit.count()));
        // A blocked thread cannot be joined, and destroying a joinable std::thread calls
        // std::terminate. _Exit ends the process at once without running destructors.
        std::_Exit(1);
    }
    runner.join();
}

TEST(Startup, ConfigThatIsNoRegularFileOrTooLargeIsRefusedAtOnceAndLeftAlone) {
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        std::string box;
    };
    // The first three are refused for their kind and the last for its size, one byte past the
    // limit. A sparse file has that length without filling the disk.
    const Case cases[] = {
        {"a FIFO", testing::makeFifo, "Could not load config: config.json is not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "Could not load config: config.json is not a regular file"},
        {"a socket", testing::makeSocket, "Could not load config: config.json is not a regular file"},
        {"a file over 64 MiB", [](const fs::path& p) { testing::makeSparseFile(p, kConfigFileSizeLimit + 1); },
         "Could not load config: config.json is larger than 64 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Started run;
        // The data folder has to exist first, because the makers place a single entry and start-up
        // has not run yet.
        fs::create_directories(run.home.dataFolder());
        c.make(run.home.configFile());
        // symlink_status looks at the entry itself. Following the link to /dev/zero would report a
        // character device, and a link replaced by something else could go unnoticed.
        const fs::file_status before = fs::symlink_status(run.home.configFile());

        finishesWithin(std::chrono::seconds(60), [&] { run.start(); });
        const auto boxes = run.shell.errorBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Config Error");
        EXPECT_EQ(boxes[0].second, c.box);
        EXPECT_EQ(fs::symlink_status(run.home.configFile()).type(), before.type());
        EXPECT_EQ(*run.app->configInForce(), FullConfig{});
    }
}

TEST(Startup, RemovesTheTemporaryFilesOfAKilledSaveAndNothingElse) {
    Started run;
    const fs::path folder = run.home.dataFolder();
    const std::string config = "{\"settings\": {\"intervalSeconds\": 5}}";
    writeFile(run.home.configFile(), config);
    // What a save leaves when it dies before its rename or link: hidden copies of config.json and
    // of a backup.
    const std::vector<std::string> leftovers = {".config.json.a1B2c3", ".config_20250131_235959.json.Zz9Yy8",
                                                ".config_20250131_235959_2.json.000000"};
    // Near misses for the clean-up's pattern. For example, .config_notes.json.a1B2c3 has the
    // leading dot and the six characters, but no date and time where a backup's name has them.
    const std::vector<std::string> others = {
        ".config.json.keep",        // not six characters after the name
        ".config.jsonc.a1B2c3",     // another name
        ".configuration.json.a1B2c3",
        ".config_notes.json.a1B2c3",
        "config_20250131_235959.json",  // a backup
        ".bashrc",
    };
    for (const auto& name : leftovers) writeFile(folder / name, "{\"partial");
    for (const auto& name : others) writeFile(folder / name, "keep me");
    // Only the configuration folder is cleaned.
    const fs::path elsewhere = run.home.root() / ".local" / "share" / "Tallowick" / ".config.json.a1B2c3";
    // This name would match in the configuration folder, so its survival shows that the folder
    // decides and not the name alone.
    writeFile(elsewhere, "not ours to clean");

    run.start();
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const auto& name : others) EXPECT_EQ(readFile(folder / name), "keep me") << name;
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_EQ(readFile(run.home.configFile()), config);
    // The interval of 5 comes from the file, which shows that the clean-up left config.json in
    // place and that it was then loaded.
    EXPECT_EQ(run.app->configInForce()->settings.intervalSeconds, 5);
    EXPECT_TRUE(run.shell.errorBoxes().empty());
}

TEST(Startup, RemovesTheTemporaryFilesOfAKilledSaveThroughALink) {
    Started run;
    const fs::path dotfiles = run.home.root() / "dotfiles";
    fs::create_directories(run.home.dataFolder());
    fs::create_directories(dotfiles);
    writeFile(dotfiles / "tallowick.json", "{\"settings\": {\"intervalSeconds\": 5}}");
    // A relative link is resolved from the folder that holds it, here two levels below the home's
    // root, so ../../ leads back to the root.
    fs::create_symlink("../../dotfiles/tallowick.json", run.home.configFile());
    // A save through the link stages its copy beside the file the link names.
    writeFile(dotfiles / ".tallowick.json.a1B2c3", "{\"partial");
    // .config.json.a1B2c3 would count as a leftover in the data folder. Here it has to stay,
    // because beside the link's target the name to match is the target's own, tallowick.json.
    const std::vector<std::string> others = {".other.json.a1B2c3", ".config.json.a1B2c3", ".tallowick.json.keep"};
    for (const auto& name : others) writeFile(dotfiles / name, "keep me");

    run.start();
    EXPECT_FALSE(fs::exists(dotfiles / ".tallowick.json.a1B2c3"));
    for (const auto& name : others) EXPECT_EQ(readFile(dotfiles / name), "keep me") << name;
    // Cleaning beside the target must not turn the link into a plain file.
    EXPECT_TRUE(fs::is_symlink(run.home.configFile()));
    EXPECT_EQ(run.app->configInForce()->settings.intervalSeconds, 5);
}

TEST(Startup, ALinkToNothingGetsTheDefaultWhereItPointsAndStaysALink) {
    Started run;
    fs::create_directories(run.home.dataFolder());
    fs::create_directories(run.home.root() / "dotfiles");
    // Only the dotfiles folder exists, not the file, so the link dangles: opening it reports a
    // missing file although config.json has an entry.
    fs::create_symlink("../../dotfiles/tallowick.json", run.home.configFile());
    run.start();
    EXPECT_TRUE(fs::is_symlink(run.home.configFile()));
    // The default is read at the target's own path, which shows that it was written through the
    // link and not in its place.
    EXPECT_EQ(readFile(run.home.root() / "dotfiles" / "tallowick.json"), defaultConfigText());
    EXPECT_TRUE(run.shell.errorBoxes().empty());
    EXPECT_EQ(*run.app->configInForce(), decodeConfig(defaultConfigText()).config);
}

}  // namespace
}  // namespace tallowick
