// The batch run and the monitor loop, with a recording shell in place of the window.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "app.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::RecordedEvent;
using testing::RecordingShell;
using testing::TempHome;

// Addresses that fail at once: nothing listens on port 1 of loopback.
std::string refusedUrl(int n) { return "http://127.0.0.1:1/t" + std::to_string(n); }

std::string configText(std::int64_t intervalSeconds, int targets, bool mail,
                       const std::function<std::string(int)>& url = refusedUrl) {
    nlohmann::json settings = {{"intervalSeconds", intervalSeconds}, {"logFileKeepDays", 10}};
    if (mail) {
        settings["emailSendTo"] = {"ops@example.test"};
        settings["emailSMTP_Host"] = "mail.example.test";
        settings["emailSMTP_Port"] = "25";
    }
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < targets; ++i)
        list.push_back({{"labelServer", "Srv00" + std::to_string(i + 1)},
                        {"labelName", "Site " + std::to_string(i + 1)},
                        {"url", url(i + 1)},
                        {"expectedText", "x"}});
    return nlohmann::json{{"settings", settings}, {"targets", list}}.dump(2);
}

// Records mails and can hold deliveries until released, to keep a batch running.
class MailGate {
public:
    std::function<std::optional<std::string>(const MailRequest&, std::stop_token)> hook() {
        return [this](const MailRequest& request, std::stop_token) -> std::optional<std::string> {
            std::unique_lock lock(mu_);
            mails_.push_back(request);
            arrived_.notify_all();
            released_.wait(lock, [this] { return open_; });
            return std::nullopt;
        };
    }
    void close() {
        std::lock_guard lock(mu_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        released_.notify_all();
    }
    bool waitForMail(std::size_t n) {
        std::unique_lock lock(mu_);
        return arrived_.wait_for(lock, 30s, [&] { return mails_.size() >= n; });
    }
    std::vector<MailRequest> mails() {
        std::lock_guard lock(mu_);
        return mails_;
    }

private:
    std::mutex mu_;
    std::condition_variable arrived_, released_;
    std::vector<MailRequest> mails_;
    bool open_ = true;
};

struct MonitorFixture : ::testing::Test {
    TempHome home;
    RecordingShell shell;
    MailGate gate;
    std::stop_source context;

    AppOptions options(std::chrono::nanoseconds unit = 1s) {
        AppOptions result;
        result.checkTimeLimit = 2s;
        result.intervalUnit = unit;
        result.deliverMail = gate.hook();
        return result;
    }
    void writeConfig(const std::string& text) { testing::writeFile(home.configFile(), text); }
};

std::vector<std::string> newLogLines(const RecordingShell& shell) {
    std::vector<std::string> lines;
    for (const auto& event : shell.events())
        if (event.name == "newLog") lines.push_back(nlohmann::json::parse(*event.payload).get<std::string>());
    return lines;
}

TEST_F(MonitorFixture, FirstBatchSendsEventsInOrderAndListsItsLinesInTheLaunchMail) {
    writeConfig(configText(3600, 2, true));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(gate.waitForMail(1));
    ASSERT_TRUE(shell.waitFor("batchComplete"));

    EXPECT_EQ(shell.eventNames(),
              (std::vector<std::string>{"settingsLoaded", "batchStart", "newLog", "newLog", "batchComplete"}));
    auto settings = nlohmann::json::parse(*shell.events().front().payload);
    EXPECT_EQ(settings["intervalSeconds"], 3600);

    auto lines = newLogLines(shell);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" DOWN "), std::string::npos);
    EXPECT_NE(lines[0].find(" Srv001 Site 1 "), std::string::npos);
    EXPECT_NE(lines[1].find(" Srv002 Site 2 "), std::string::npos);

    auto mail = gate.mails().at(0);
    EXPECT_EQ(mail.subject, "Tallowick Launched");
    EXPECT_EQ(mail.body,
              "Monitoring started for 2 targets.\n\nFirst Batch Results:\n" + lines[0] + "\n" + lines[1] + "\n");
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"ops@example.test"});

    // The first batch makes no alert decisions but records every status word.
    app.waitForBackgroundTasks();
    EXPECT_EQ(gate.mails().size(), 1u);
    EXPECT_EQ(app.lastStatesSnapshot(),
              (std::map<std::string, std::string>{{alertKey("Srv001", "Site 1", refusedUrl(1)), "DOWN"},
                                                  {alertKey("Srv002", "Site 2", refusedUrl(2)), "DOWN"}}));
}

TEST_F(MonitorFixture, LaunchMailWithoutTargetsListsNothing) {
    writeConfig(configText(3600, 0, true));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(gate.waitForMail(1));
    EXPECT_EQ(gate.mails().at(0).body, "Monitoring started for 0 targets.\n\nFirst Batch Results:\n[]");
    EXPECT_EQ(shell.eventNames(), (std::vector<std::string>{"settingsLoaded", "batchStart", "batchComplete"}));
}

TEST_F(MonitorFixture, StartMonitorRunsOneLoopHoweverOftenItIsCalled) {
    writeConfig(configText(3600, 1, true));
    App app(shell, options());
    app.startup(context.get_token());
    app.StartMonitor();
    app.StartMonitor();
    ASSERT_TRUE(gate.waitForMail(1));
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    EXPECT_EQ(shell.count("settingsLoaded"), 1u);
    EXPECT_EQ(shell.count("batchStart"), 1u);
}

TEST_F(MonitorFixture, BatchRequestedWhileOneRunsIsDropped) {
    writeConfig(configText(3600, 1, true));
    gate.close();  // the launch mail holds the first batch open
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(gate.waitForMail(1));
    EXPECT_TRUE(app.batchRunning());

    app.TriggerCheck();
    app.TriggerCheck();
    app.waitForBackgroundTasks();  // the dropped batches return at once
    EXPECT_EQ(shell.count("batchStart"), 1u);

    gate.open();
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    // The guard clears only after the launch step returns, a moment after batchComplete; until then
    // requests are still dropped, so ask until one runs.
    for (int attempt = 0; attempt < 100'000 && shell.count("batchStart") < 2; ++attempt) {
        app.TriggerCheck();
        app.waitForBackgroundTasks();
    }
    EXPECT_EQ(shell.count("batchStart"), 2u);
    EXPECT_EQ(shell.count("batchComplete"), 2u);
    EXPECT_EQ(shell.count("newLog"), 2u);
    EXPECT_FALSE(app.batchRunning());
}

TEST_F(MonitorFixture, RestartSignalsDuringABatchGiveOneExtraBatch) {
    writeConfig(configText(3600, 1, true));
    gate.close();
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(gate.waitForMail(1));

    EXPECT_TRUE(app.restartChannel().trySend());
    EXPECT_FALSE(app.restartChannel().trySend());
    EXPECT_FALSE(app.restartChannel().trySend());
    gate.open();

    ASSERT_TRUE(shell.waitFor("batchComplete", 2));
    EXPECT_FALSE(app.restartChannel().pending());
    EXPECT_EQ(shell.count("batchStart"), 2u);
}

TEST_F(MonitorFixture, IntervalOfZeroOrLessMeansSixty) {
    for (std::int64_t interval : {0, -5}) {
        SCOPED_TRACE(interval);
        RecordingShell localShell;
        writeConfig(configText(interval, 0, false));
        std::stop_source localContext;
        // One interval second lasts 1 ms here, so 60 of them pass quickly.
        App app(localShell, options(1ms));
        app.startup(localContext.get_token());
        ASSERT_TRUE(localShell.waitFor("batchComplete", 3));
        localContext.request_stop();
        ASSERT_TRUE(app.waitMonitorStopped(30s));
    }
}

TEST(MonitorTimer, PeriodFollowsTheIntervalAndSaturatesWhenTooLarge) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t interval;
        std::chrono::nanoseconds period;
    } cases[] = {
        {0, 60s},
        {-5, 60s},
        {std::numeric_limits<std::int64_t>::min(), 60s},
        {1, 1s},
        {30, 30s},
        {9'223'372'036, 9'223'372'036s},  // the largest whole count of seconds that fits
        {9'223'372'037, std::chrono::nanoseconds::max()},
        {kMax, std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(monitorTimerPeriod(c.interval), c.period);
    }
    EXPECT_EQ(monitorTimerPeriod(kMax, 1ms), std::chrono::nanoseconds::max());
    EXPECT_EQ(monitorTimerPeriod(5, 1ms), 5ms);
}

TEST_F(MonitorFixture, IntervalTooLargeForTheTimerStillRunsRestarts) {
    writeConfig(configText(std::numeric_limits<std::int64_t>::max(), 0, false));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete", 1));
    app.restartChannel().trySend();
    ASSERT_TRUE(shell.waitFor("batchComplete", 2));
}

TEST_F(MonitorFixture, SavedIntervalTakesEffectAtTheRestart) {
    writeConfig(configText(1'000'000, 0, false));  // no tick within the test's life
    App app(shell, options(1ms));
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete", 1));

    auto saved = app.SaveConfig(configText(5, 0, false));
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    // The restart's batch, then ticks every 5 ms from the new timer.
    EXPECT_TRUE(shell.waitFor("batchComplete", 5));
}

TEST_F(MonitorFixture, LoopStopsWhenTheContextEnds) {
    writeConfig(configText(3600, 0, false));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    context.request_stop();
    ASSERT_TRUE(app.waitMonitorStopped(30s));

    // A stopped loop takes no more signals, and StartMonitor does not start it again.
    app.restartChannel().trySend();
    app.StartMonitor();
    EXPECT_EQ(shell.count("settingsLoaded"), 1u);
    EXPECT_TRUE(app.restartChannel().pending());
}

TEST_F(MonitorFixture, AReadyPageGetsTheTimeLeftAndTheLatestBatchAtOnce) {
    writeConfig(configText(3600, 2, false));
    App app(shell, options());
    app.pageReady();  // before any batch: the settings and the time left only
    ASSERT_EQ(shell.eventNames(), std::vector<std::string>{"settingsLoaded"});

    // Before the first timer runs, the time left is not known and not sent.
    EXPECT_FALSE(nlohmann::json::parse(*shell.events().front().payload).contains("secondsUntilNextCheck"));

    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    // The loop starts its timer a moment after batchComplete, once the launch step has returned.
    for (int attempt = 0; attempt < 10'000'000 && !(app.nextTickKnown() && !app.batchRunning()); ++attempt)
        std::this_thread::yield();
    ASSERT_TRUE(app.nextTickKnown());
    const auto live = newLogLines(shell);
    const std::size_t before = shell.events().size();

    app.pageReady();
    const auto events = shell.events();
    ASSERT_EQ(events.size(), before + 5);
    const std::vector<RecordedEvent> replay(events.begin() + before, events.end());
    EXPECT_EQ(replay[0].name, "settingsLoaded");
    auto settings = nlohmann::json::parse(*replay[0].payload);
    EXPECT_EQ(settings["intervalSeconds"], 3600);
    // The next tick is an interval after the first batch started, not a minute from now.
    const double left = settings["secondsUntilNextCheck"].get<double>();
    EXPECT_GT(left, 3000);
    EXPECT_LE(left, 3600);
    EXPECT_EQ(replay[1].name, "batchStart");
    EXPECT_EQ(replay[1].payload, std::optional<std::string>(R"({"replayed":true})"));
    EXPECT_EQ(replay[2].name, "newLog");
    EXPECT_EQ(nlohmann::json::parse(*replay[2].payload), live[0]);
    EXPECT_EQ(nlohmann::json::parse(*replay[3].payload), live[1]);
    EXPECT_EQ(replay[4].name, "batchComplete");
    EXPECT_EQ(replay[4].payload, std::optional<std::string>(R"({"replayed":true})"));
    // Replayed, not run again: still one batch.
    EXPECT_EQ(shell.count("newLog"), 4u);
    EXPECT_FALSE(app.batchRunning());
}

// A TCP listener that completes connections through its backlog and never answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        for (int client : accepted_) ::close(client);
        ::close(fd_);
    }
    std::string url(int n) const { return "http://127.0.0.1:" + std::to_string(port_) + "/t" + std::to_string(n); }
    // Blocks until a check has connected: from then on, it waits on this server.
    void acceptOne() { accepted_.push_back(::accept(fd_, nullptr, nullptr)); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

TEST_F(MonitorFixture, StoppingEndsABatchOfSilentTargetsAtOnceAndSaysNothingMore) {
    SilentListener silent;
    writeConfig(configText(3600, 4, true, [&](int n) { return silent.url(n); }));
    AppOptions slow = options();
    slow.checkTimeLimit = 60s;  // four silent targets would hold a serial batch for four minutes
    auto app = std::make_unique<App>(shell, slow);
    app->startup(context.get_token());
    silent.acceptOne();  // the first check is in flight

    auto stopped = std::async(std::launch::async, [&] { app->shutdown(); });
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the stop did not reach the check in flight";

    // Nothing after the stop: no line, no end of batch, no launch mail, no log line.
    EXPECT_EQ(shell.count("newLog"), 0u);
    EXPECT_EQ(shell.count("batchComplete"), 0u);
    EXPECT_TRUE(gate.mails().empty());
    EXPECT_FALSE(std::filesystem::exists(home.logFile()) && std::filesystem::file_size(home.logFile()) > 0);
    EXPECT_TRUE(app->lastStatesSnapshot().empty());
}

TEST_F(MonitorFixture, ChecksBeforeTheLoggerExistsWriteNoLog) {
    writeConfig(configText(3600, 1, false));
    App app(shell, options());
    // No startup: the loop never ran, so there is no logger yet.
    EXPECT_EQ(app.currentLogger(), nullptr);
    app.TriggerCheck();
    app.waitForBackgroundTasks();
    EXPECT_FALSE(std::filesystem::exists(home.logFile()));
}

}  // namespace
}  // namespace tallowick
