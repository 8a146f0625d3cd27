// Alert state tracking: which status sequences make which mails, the mails' texts, and how the
// mail tasks relate to the batch and to App's lifetime. Mails are recorded instead of sent.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using Subjects = std::vector<std::string>;

constexpr auto kElapsed = std::chrono::nanoseconds(1'234'567'890);
const std::string kUrl = "https://shop.example.org/";

struct Mail {
    std::string subject;
    std::string body;
    std::vector<std::string> recipients;
};

struct AlertsFixture : ::testing::Test {
    testing::TempHome home;
    testing::RecordingShell shell;
    std::mutex mu;
    std::vector<Mail> mails;

    AppOptions recording() {
        AppOptions options;
        options.deliverMail = [this](const MailRequest& request, std::stop_token) -> std::optional<std::string> {
            std::lock_guard lock(mu);
            mails.push_back({request.subject, request.body, request.recipients});
            return std::nullopt;
        };
        return options;
    }

    static Settings mailSettings() {
        Settings settings;
        settings.emailSendTo = std::vector<std::string>{"ops@example.org"};
        settings.emailSMTP_Host = "mail.example.org";
        settings.emailSMTP_Port = "465";
        return settings;
    }

    // One check's outcome, then every mail it started has been handed over.
    static void check(App& app, const std::string& status, const std::string& server = "Srv001",
                      const std::string& name = "Shop") {
        app.handleAlerts(server, name, kUrl, status, kElapsed, status == "DOWN" ? "connection refused" : "",
                         mailSettings());
        app.waitForBackgroundTasks();
    }

    Subjects subjects() {
        std::lock_guard lock(mu);
        Subjects out;
        for (const auto& mail : mails) out.push_back(mail.subject);
        return out;
    }
};

struct SequenceCase {
    std::vector<std::string> statuses;
    Subjects mails;
    std::int64_t slowCount;
    bool slowAlertSent;
};

TEST_F(AlertsFixture, StatusSequencesMakeTheseMails) {
    const std::string down = "DOWN: Srv001 Shop", up = "RECOVERY: Srv001 Shop", slow = "SLOW (3x): Srv001 Shop";
    const std::vector<SequenceCase> cases = {
        {{"DOWN"}, {down}, 0, false},
        {{"UP"}, {}, 0, false},
        {{"SLOW"}, {}, 1, false},
        {{"UP", "SLOW", "SLOW", "SLOW"}, {slow}, 3, true},
        {{"UP", "SLOW", "SLOW", "SLOW", "SLOW"}, {slow}, 4, true},
        {{"SLOW", "SLOW", "SLOW", "SLOW", "UP", "SLOW", "SLOW", "SLOW"}, {slow, slow}, 3, true},
        {{"DOWN", "SLOW", "UP"}, {down}, 0, false},
        {{"SLOW", "SLOW", "DOWN", "SLOW", "SLOW"}, {down}, 2, false},
        {{"DOWN", "DOWN", "DOWN"}, {down}, 0, false},
        {{"DOWN", "UP", "UP", "DOWN", "UP"}, {down, up, down, up}, 0, false},
        // SLOW counts whatever came before, DOWN included; DOWN after SLOW is a new DOWN.
        {{"DOWN", "SLOW", "SLOW", "SLOW", "DOWN"}, {down, slow, down}, 0, false},
        {{"SLOW", "SLOW", "SLOW", "DOWN", "DOWN", "SLOW"}, {slow, down}, 1, false},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& status : c.statuses) trace += status + " ";
        SCOPED_TRACE(trace);
        mails.clear();
        App app(shell, recording());
        for (const auto& status : c.statuses) check(app, status);

        EXPECT_EQ(subjects(), c.mails);
        const std::string key = alertKey("Srv001", "Shop", kUrl);
        EXPECT_EQ(app.lastStatesSnapshot()[key], c.statuses.back());
        EXPECT_EQ(app.slowCountSnapshot()[key], c.slowCount);
        EXPECT_EQ(app.slowAlertSentSnapshot()[key], c.slowAlertSent);
    }
}

TEST_F(AlertsFixture, MailTextsNameTheTargetAndTheFailure) {
    App app(shell, recording());
    check(app, "DOWN");
    check(app, "UP");
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].subject, "DOWN: Srv001 Shop");
    EXPECT_EQ(mails[0].body,
              "Status: DOWN\nTime: 1.235s\nServer: Srv001\nName: Shop\nURL: https://shop.example.org/\n"
              "Message: connection refused");
    EXPECT_EQ(mails[1].subject, "RECOVERY: Srv001 Shop");
    EXPECT_EQ(mails[1].body,
              "Status: UP\nTime: 1.235s\nServer: Srv001\nName: Shop\nURL: https://shop.example.org/\nMessage: ");
    EXPECT_EQ(mails[1].recipients, std::vector<std::string>{"ops@example.org"});
}

TEST_F(AlertsFixture, AMailNeverCarriesThePasswordOfAnAddress) {
    App app(shell, recording());
    app.handleAlerts("S", "N", "https://ops:hunter2@shop.example.org:8443/status", "DOWN", kElapsed, "x",
                     mailSettings());
    app.waitForBackgroundTasks();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].body.find("hunter2"), std::string::npos) << mails[0].body;
    EXPECT_NE(mails[0].body.find("\nURL: https://ops:***@shop.example.org:8443/status\n"), std::string::npos)
        << mails[0].body;
}

TEST_F(AlertsFixture, TimeLineRoundsToMilliseconds) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {1'234'567'890ns, "Time: 1.235s"},
        {0ns, "Time: 0.000s"},
        {999'500'000ns, "Time: 1.000s"},  // rounds up into the next second
        {10s + 4'000'000ns, "Time: 10.004s"},
    };
    for (const auto& [elapsed, line] : cases) {
        mails.clear();
        App app(shell, recording());
        app.handleAlerts("S", "N", kUrl, "DOWN", elapsed, "", mailSettings());
        app.waitForBackgroundTasks();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_NE(mails[0].body.find("\n" + line + "\n"), std::string::npos) << mails[0].body;
    }
}

TEST_F(AlertsFixture, StateBelongsToTheTargetNotToItsAddress) {
    // Two targets on one address that look for different texts: one is UP, the other DOWN, batch
    // after batch. Keyed by address alone they would mail DOWN and RECOVERY at every batch.
    App app(shell, recording());
    for (int batch = 0; batch < 4; ++batch) {
        check(app, "UP", "Srv001", "Home");
        check(app, "DOWN", "Srv001", "Login");
    }
    EXPECT_EQ(subjects(), Subjects{"DOWN: Srv001 Login"});
    EXPECT_EQ(app.lastStatesSnapshot().size(), 2u);

    // Targets equal in all three parts are one target as far as alerts go.
    mails.clear();
    check(app, "DOWN", "Srv001", "Home");
    check(app, "DOWN", "Srv001", "Home");
    EXPECT_EQ(subjects(), Subjects{"DOWN: Srv001 Home"});
}

TEST(AlertKey, NoLabelCanRunIntoTheNext) {
    EXPECT_NE(alertKey("a b", "c", "u"), alertKey("a", "b c", "u"));
    EXPECT_NE(alertKey("a\",\"b", "c", "u"), alertKey("a", "b\",\"c", "u"));
    EXPECT_EQ(alertKey("S", "N", "https://x/"), R"(["S","N","https://x/"])");
}

TEST_F(AlertsFixture, ResetConfigMakesEveryUrlNewAgain) {
    App app(shell, recording());
    check(app, "SLOW");
    check(app, "DOWN");
    ASSERT_EQ(configAnswer("success", app.ResetConfig()), "success");
    EXPECT_TRUE(app.lastStatesSnapshot().empty());
    EXPECT_TRUE(app.slowCountSnapshot().empty());
    EXPECT_TRUE(app.slowAlertSentSnapshot().empty());

    check(app, "UP");  // no RECOVERY: the DOWN before the reset is forgotten
    check(app, "DOWN");
    EXPECT_EQ(subjects(), (Subjects{"DOWN: Srv001 Shop", "DOWN: Srv001 Shop"}));
}

TEST_F(AlertsFixture, MailsNeverHoldUpTheCheckThatMadeThem) {
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool released = false;
    std::size_t waiting = 0;
    AppOptions options;
    options.deliverMail = [&](const MailRequest&, std::stop_token) -> std::optional<std::string> {
        std::unique_lock lock(gateMu);
        ++waiting;
        gateCv.notify_all();
        gateCv.wait(lock, [&] { return released; });
        return std::nullopt;
    };
    App app(shell, options);
    // Both calls return while both deliveries are still blocked.
    app.handleAlerts("S", "N", "https://a.example.org/", "DOWN", 1s, "x", mailSettings());
    app.handleAlerts("S", "N", "https://b.example.org/", "DOWN", 1s, "x", mailSettings());
    {
        std::unique_lock lock(gateMu);
        ASSERT_TRUE(gateCv.wait_for(lock, 30s, [&] { return waiting == 2; }));
        released = true;
        gateCv.notify_all();
    }
    app.waitForBackgroundTasks();
}

TEST_F(AlertsFixture, ClosingTheAppStopsMailsStillBeingDelivered) {
    std::mutex gateMu;
    std::condition_variable_any gateCv;
    bool started = false, sawStop = false;
    {
        AppOptions options;
        options.deliverMail = [&](const MailRequest&, std::stop_token stop) -> std::optional<std::string> {
            std::unique_lock lock(gateMu);
            started = true;
            gateCv.notify_all();
            // Waits for nothing but the stop request, as a delivery to a silent server would.
            gateCv.wait(lock, stop, [] { return false; });
            sawStop = stop.stop_requested();
            return "smtp: delivery cancelled";
        };
        App app(shell, options);
        app.handleAlerts("S", "N", kUrl, "DOWN", 1s, "x", mailSettings());
        std::unique_lock lock(gateMu);
        ASSERT_TRUE(gateCv.wait_for(lock, 30s, [&] { return started; }));
    }
    EXPECT_TRUE(sawStop);
}

}  // namespace
}  // namespace tallowick
