// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts in the program: the policy's alerts become mails to the settings' recipients, the mail
// tasks never hold up the batch and end with App, and ResetConfig makes every target new. Which
// results make which alerts is alerts/alert_policy_test.cpp's. Mails are recorded instead of sent.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app.h"
#include "check_results.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::resultOf;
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
    static void check(App& app, Status status, const std::string& server = "Srv001",
                      const std::string& name = "Shop") {
        app.handleAlerts(resultOf(server, name, kUrl, status, kElapsed, status == Status::Down ? "connection refused" : ""),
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

TEST_F(AlertsFixture, MailTextsNameTheTargetAndTheFailure) {
    App app(shell, recording());
    check(app, Status::Down);
    check(app, Status::Up);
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

TEST_F(AlertsFixture, ResetConfigMakesEveryUrlNewAgain) {
    App app(shell, recording());
    check(app, Status::Slow);
    check(app, Status::Down);
    ASSERT_EQ(configAnswer("success", app.ResetConfig()), "success");
    EXPECT_TRUE(app.lastStatesSnapshot().empty());
    EXPECT_TRUE(app.slowCountSnapshot().empty());
    EXPECT_TRUE(app.slowAlertSentSnapshot().empty());

    check(app, Status::Up);  // no RECOVERY: the DOWN before the reset is forgotten
    check(app, Status::Down);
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
    app.handleAlerts(resultOf("S", "N", "https://a.example.org/", Status::Down, 1s, "x"), mailSettings());
    app.handleAlerts(resultOf("S", "N", "https://b.example.org/", Status::Down, 1s, "x"), mailSettings());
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
        app.handleAlerts(resultOf("S", "N", kUrl, Status::Down, 1s, "x"), mailSettings());
        std::unique_lock lock(gateMu);
        ASSERT_TRUE(gateCv.wait_for(lock, 30s, [&] { return started; }));
    }
    EXPECT_TRUE(sawStop);
}

}  // namespace
}  // namespace tallowick
