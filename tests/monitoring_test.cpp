// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <set>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "app.h"
#include "check_results.h"
#include "http_server.h"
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

    // Each line is followed by its result for the status board and the summary line. (The launch
    // mail's outcome follows in its own time.)
    std::vector<std::string> names = shell.eventNames();
    std::erase(names, "mailOutcome");
    EXPECT_EQ(names, (std::vector<std::string>{"settingsLoaded", "batchStart", "newLog", "checkResult",
                                                            "summary", "newLog", "checkResult", "summary",
                                                            "batchComplete"}));
    auto settings = nlohmann::json::parse(*shell.events().front().payload);
    EXPECT_EQ(settings["intervalSeconds"], 3600);
    // The page counts the checks in against the batch's size.
    EXPECT_EQ(shell.payloads("batchStart"), std::vector<std::string>{R"({"total":2})"});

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
              (std::map<std::string, Status>{{targetKey("Srv001", "Site 1", refusedUrl(1)), Status::Down},
                                             {targetKey("Srv002", "Site 2", refusedUrl(2)), Status::Down}}));
}

TEST_F(MonitorFixture, LaunchMailWithoutTargetsListsNothing) {
    writeConfig(configText(3600, 0, true));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(gate.waitForMail(1));
    EXPECT_EQ(gate.mails().at(0).body, "Monitoring started for 0 targets.\n\nFirst Batch Results:\n[]");
    std::vector<std::string> names = shell.eventNames();
    std::erase(names, "mailOutcome");  // the launch mail's, in its own time
    EXPECT_EQ(names, (std::vector<std::string>{"settingsLoaded", "batchStart", "batchComplete"}));
}

TEST_F(MonitorFixture, WithTheLaunchMailOffTheFirstBatchMailsNothingAndLaterAlertsStillGo) {
    nlohmann::json config = nlohmann::json::parse(configText(3600, 1, true));
    config["settings"]["sendLaunchMail"] = false;
    writeConfig(config.dump(2));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    app.waitForBackgroundTasks();
    EXPECT_TRUE(gate.mails().empty());
    EXPECT_EQ(shell.count("mailOutcome"), 0u);

    // Only the launch mail is off: alerts after the first batch are mailed as ever.
    app.handleAlerts(testing::resultOf("Srv009", "Other", "http://127.0.0.1:1/other", Status::Down), app.configInForce()->settings);
    ASSERT_TRUE(gate.waitForMail(1));
    EXPECT_EQ(gate.mails().at(0).subject, "DOWN: Srv009 Other");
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
    ASSERT_EQ(events.size(), before + 8);
    const std::vector<RecordedEvent> replay(events.begin() + before, events.end());
    EXPECT_EQ(replay[0].name, "settingsLoaded");
    auto settings = nlohmann::json::parse(*replay[0].payload);
    EXPECT_EQ(settings["intervalSeconds"], 3600);
    // The next tick is an interval after the first batch started, not a minute from now.
    const double left = settings["secondsUntilNextCheck"].get<double>();
    EXPECT_GT(left, 3000);
    EXPECT_LE(left, 3600);
    EXPECT_EQ(replay[1].name, "batchStart");
    EXPECT_EQ(replay[1].payload, std::optional<std::string>(R"({"replayed":true,"total":2})"));
    // Each line with its result, as they went out live.
    std::vector<std::string> liveResults;
    for (const RecordedEvent& event : std::vector<RecordedEvent>(events.begin(), events.begin() + before))
        if (event.name == "checkResult") liveResults.push_back(event.payload.value_or(""));
    ASSERT_EQ(liveResults.size(), 2u);
    EXPECT_EQ(replay[2].name, "newLog");
    EXPECT_EQ(nlohmann::json::parse(*replay[2].payload), live[0]);
    EXPECT_EQ(replay[3].name, "checkResult");
    EXPECT_EQ(replay[3].payload.value_or(""), liveResults[0]);
    EXPECT_EQ(replay[4].name, "newLog");
    EXPECT_EQ(nlohmann::json::parse(*replay[4].payload), live[1]);
    EXPECT_EQ(replay[5].name, "checkResult");
    EXPECT_EQ(replay[5].payload.value_or(""), liveResults[1]);
    EXPECT_EQ(replay[6].name, "batchComplete");
    EXPECT_EQ(replay[6].payload, std::optional<std::string>(R"({"replayed":true})"));
    EXPECT_EQ(replay[7].name, "summary");  // the new page's summary line and title, at once
    // Replayed, not run again: still one batch.
    EXPECT_EQ(shell.count("newLog"), 4u);
    EXPECT_FALSE(app.batchRunning());
}

// A page that becomes ready while batches run: what was queued for it is dropped in the same step
// as the replay, so no live batch event can sit between the drop and the replay and reach the page
// twice (once queued, once replayed).
TEST_F(MonitorFixture, APageReadyDuringBatchesGetsNoLiveBatchEventBeforeItsReplay) {
    writeConfig(configText(3600, 6, false));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    for (int round = 0; round < 40; ++round) {
        app.TriggerCheck();
        app.pageReady();
    }
    app.waitForBackgroundTasks();

    const auto events = shell.events();
    const auto drops = shell.drops();
    ASSERT_EQ(drops.size(), 40u);
    for (std::size_t at : drops) {
        std::size_t replay = at;
        while (replay < events.size() && events[replay].name != "settingsLoaded") {
            EXPECT_TRUE(events[replay].name != "batchStart" && events[replay].name != "newLog" &&
                        events[replay].name != "batchComplete")
                << events[replay].name << " between the drop at " << at << " and its replay";
            ++replay;
        }
        EXPECT_LT(replay, events.size()) << "no replay after the drop at " << at;
    }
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

// ---- Checks side by side, reported in target order ----------------------------------------------

using testing::HttpGate;
using testing::HttpRoute;
using testing::HttpServer;

// Records each line as the page gets it, with the targets alert tracking had heard of by then.
class OrderShell final : public ShellPort {
public:
    void emitEvent(std::string_view name, std::optional<std::string> payload) override {
        if (name != "newLog") return;
        std::set<std::string> heard;
        if (app)
            for (const auto& [key, count] : app->slowCountSnapshot()) heard.insert(key);
        std::lock_guard lock(mu);
        lines.push_back(nlohmann::json::parse(*payload).get<std::string>());
        alertedBefore.push_back(std::move(heard));
        cv.notify_all();
    }
    void showErrorBox(std::string_view, std::string_view) override {}
    bool waitForLines(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return lines.size() >= n; });
    }

    App* app = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<std::set<std::string>> alertedBefore;
};

AppOptions limited(std::chrono::nanoseconds checkTimeLimit) {
    AppOptions options;
    options.checkTimeLimit = checkTimeLimit;
    return options;
}

struct BatchOrderFixture : ::testing::Test {
    TempHome home;
    OrderShell shell;
    HttpServer slowHost{"127.0.0.71"};
    HttpServer fastHost{"127.0.0.72"};

    Target target(HttpServer& server, int n, const std::string& path) {
        return {.labelServer = "Srv" + std::to_string(n), .labelName = "Site " + std::to_string(n),
                .url = server.url(path), .expectedText = "ok"};
    }
    void save(App& app, std::vector<Target> targets) {
        FullConfig config;
        config.settings.intervalSeconds = 3600;
        config.settings.timing = std::vector<Timing>{{"Slow", 0, ""}};  // every answer is SLOW: alerts count it
        config.targets = std::move(targets);
        ASSERT_EQ(configAnswer("Settings saved successfully", app.UpdateConfig(config)), "Settings saved successfully");
    }
};

TEST_F(BatchOrderFixture, LinesEventsAndAlertCallsFollowTheTargetsWhenTheFirstIsSlowest) {
    auto gate = std::make_shared<HttpGate>();
    slowHost.route("/slow", {.body = "ok", .gate = gate});
    fastHost.route("/fast", {.body = "ok"});
    App app(shell, limited(30s));
    shell.app = &app;
    std::vector<Target> targets = {target(slowHost, 1, "/slow")};
    for (int n = 2; n <= 6; ++n) targets.push_back(target(fastHost, n, "/fast"));
    save(app, targets);

    auto batch = std::async(std::launch::async, [&] { app.runBatch(nullptr); });
    // The fast checks run while the first is held, and their answers go out; their rows wait.
    ASSERT_TRUE(fastHost.waitForRequests(5, 30s));
    ASSERT_TRUE(slowHost.inFlight().waitFor(1, 30s));
    gate->open();
    ASSERT_EQ(batch.wait_for(30s), std::future_status::ready);

    ASSERT_EQ(shell.lines.size(), targets.size());
    std::set<std::string> alerted;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(i);
        const Target& t = targets[i];
        EXPECT_NE(shell.lines[i].find(" SLOW "), std::string::npos) << shell.lines[i];
        EXPECT_TRUE(shell.lines[i].ends_with(" " + t.labelServer + " " + t.labelName + " ")) << shell.lines[i];
        // When a row reaches the page, alert tracking has heard exactly the targets up to it: the
        // row shows the policy's word on its own result (a confirmation, a silence), and its mail
        // is sent after it.
        alerted.insert(targetKey(t.labelServer, t.labelName, t.url));
        EXPECT_EQ(shell.alertedBefore[i], alerted);
    }
    EXPECT_EQ(app.slowCountSnapshot().size(), targets.size());
}

TEST_F(BatchOrderFixture, ASilentTargetHoldsBackNoRowBeforeIt) {
    auto gate = std::make_shared<HttpGate>();  // opened only to end the test
    slowHost.route("/silent", {.body = "ok", .gate = gate});
    fastHost.route("/fast", {.body = "ok"});
    App app(shell, limited(60s));
    std::vector<Target> targets;
    for (int n = 1; n <= 5; ++n) targets.push_back(target(fastHost, n, "/fast"));
    targets.push_back(target(slowHost, 6, "/silent"));
    save(app, targets);

    auto batch = std::async(std::launch::async, [&] { app.runBatch(nullptr); });
    ASSERT_TRUE(shell.waitForLines(5));
    EXPECT_TRUE(slowHost.inFlight().waitFor(1, 30s));  // the last target is still held at its server
    EXPECT_TRUE(app.batchRunning());
    gate->open();
    ASSERT_EQ(batch.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(shell.lines.size(), 6u);
    EXPECT_TRUE(shell.lines[5].ends_with(" Srv6 Site 6 ")) << shell.lines[5];
}

TEST_F(MonitorFixture, ASilentTargetEndsTheBatchAtItsLimitAndTheOthersRunMeanwhile) {
    HttpServer silentHost("127.0.0.73");
    HttpServer fastHost("127.0.0.74");
    auto gate = std::make_shared<HttpGate>();  // never opened
    silentHost.route("/t1", {.body = "x", .gate = gate});
    for (int n = 2; n <= 12; ++n) fastHost.route("/t" + std::to_string(n), {.body = "x", .headerDelay = 100ms});
    writeConfig(configText(3600, 12, true, [&](int n) { return (n == 1 ? silentHost : fastHost).url("/t" + std::to_string(n)); }));
    AppOptions quick = options();
    quick.checkTimeLimit = 1s;
    App app(shell, quick);
    const auto before = std::chrono::steady_clock::now();
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    const auto took = std::chrono::steady_clock::now() - before;

    const auto lines = newLogLines(shell);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_NE(lines[0].find(" DOWN 1.0"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(silentHost.url("/t1") + ": timed out after 1 s")) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].find(" UP "), std::string::npos) << lines[i];
    // Eleven answers after 100 ms each, two at a time, fit inside the silent one's second: one at
    // a time they would add 1.1 s to it.
    EXPECT_LT(took, 30s);
    EXPECT_EQ(silentHost.inFlight().peak(), 1);
    EXPECT_EQ(fastHost.inFlight().peak(), 2);
}

TEST_F(MonitorFixture, TheLaunchMailListsTheFirstBatchInTargetOrder) {
    HttpServer slowHost("127.0.0.75");
    HttpServer fastHost("127.0.0.76");
    slowHost.route("/t1", {.body = "x", .headerDelay = 300ms});
    for (int n = 2; n <= 5; ++n) fastHost.route("/t" + std::to_string(n), {.body = "x"});
    writeConfig(configText(3600, 5, true, [&](int n) { return (n == 1 ? slowHost : fastHost).url("/t" + std::to_string(n)); }));
    App app(shell, options());
    app.startup(context.get_token());
    ASSERT_TRUE(gate.waitForMail(1));

    const auto lines = newLogLines(shell);
    ASSERT_EQ(lines.size(), 5u);
    std::string list;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(" Srv00" + std::to_string(i + 1) + " Site " + std::to_string(i + 1) + " "),
                  std::string::npos)
            << lines[i];
        list += lines[i] + "\n";
    }
    EXPECT_EQ(gate.mails().at(0).body, "Monitoring started for 5 targets.\n\nFirst Batch Results:\n" + list);
}

TEST_F(MonitorFixture, StoppingEndsABatchOfSilentTargetsOnSeveralHostsAtOnce) {
    auto overall = std::make_shared<testing::InFlightGauge>();
    std::vector<std::unique_ptr<HttpServer>> hosts;
    auto held = std::make_shared<HttpGate>();  // never opened
    for (int i = 0; i < 10; ++i) {
        hosts.push_back(std::make_unique<HttpServer>("127.0.0." + std::to_string(81 + i)));
        hosts.back()->shareGauge(overall);
        hosts.back()->route("/silent", {.body = "x", .gate = held});
    }
    writeConfig(configText(3600, 30, true, [&](int n) { return hosts[n % 10]->url("/silent"); }));
    AppOptions slow = options();
    slow.checkTimeLimit = 60s;
    auto app = std::make_unique<App>(shell, slow);
    app->startup(context.get_token());
    ASSERT_TRUE(overall->waitFor(16, 30s));  // a full first wave is in flight

    auto stopped = std::async(std::launch::async, [&] { app->shutdown(); });
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the stop did not reach the checks in flight";
    EXPECT_EQ(shell.count("newLog"), 0u);
    EXPECT_EQ(shell.count("batchComplete"), 0u);
    EXPECT_TRUE(gate.mails().empty());
    EXPECT_TRUE(app->lastStatesSnapshot().empty());
}


TEST_F(MonitorFixture, ReChecksConfirmAFailureBetweenBatchesNeverInsideOne) {
    testing::HttpServer site{"127.0.0.73"};
    site.route("/", {.body = "ok"});
    nlohmann::json config = nlohmann::json::parse(configText(3600, 1, true, [&](int) { return site.url("/"); }));
    config["settings"]["alertAfterFailures"] = 3;
    config["settings"]["recheckSeconds"] = 5;
    config["targets"][0]["expectedText"] = "ok";
    writeConfig(config.dump(2));
    // One interval second is a millisecond: re-checks come 5 ms after a failure, batches hourly
    // (3.6 s) unless asked for.
    App app(shell, options(1ms));
    app.startup(context.get_token());
    ASSERT_TRUE(gate.waitForMail(1));  // the launch mail: UP at start

    site.route("/", {.body = "maintenance"});
    app.TriggerCheck();
    ASSERT_TRUE(shell.waitFor("batchComplete", 2));
    app.TriggerCheck();  // races the first re-check: one of them waits for the other
    ASSERT_TRUE(gate.waitForMail(2));
    app.waitForBackgroundTasks();

    std::vector<nlohmann::json> checks;
    bool inBatch = false;
    for (const auto& event : shell.events()) {
        if (event.name == "batchStart") inBatch = true;
        if (event.name == "batchComplete") inBatch = false;
        if (event.name != "checkResult") continue;
        checks.push_back(nlohmann::json::parse(*event.payload));
        EXPECT_FALSE(inBatch && checks.back()["recheck"] == true) << "a re-check inside a batch";
    }
    // Launch, then three failures in a row, re-checks among them; the third alerts.
    ASSERT_GE(checks.size(), 4u);
    EXPECT_EQ(checks[1]["recheck"], false);
    EXPECT_EQ(checks[1]["confirming"], (nlohmann::json{{"count", 1}, {"of", 3}}));
    EXPECT_EQ(checks[2]["confirming"], (nlohmann::json{{"count", 2}, {"of", 3}}));
    EXPECT_EQ(checks[3]["confirming"], nullptr);
    EXPECT_TRUE(checks[2]["recheck"] == true || checks[3]["recheck"] == true);
    EXPECT_EQ(gate.mails().at(1).subject, "DOWN: Srv001 Site 1");
    EXPECT_EQ(gate.mails().size(), 2u);
}

}  // namespace
}  // namespace tallowick
