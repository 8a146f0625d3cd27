// SPDX-License-Identifier: GPL-3.0-or-later
// Certificate expiry warnings: which threshold a reading owes, once per certificate, and the
// program's warning mail from a real TLS exchange with a certificate a test authority made to
// expire soon, kept across a restart and held while the target is muted.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "alerts/certificate_warning.h"
#include "alerts/notices.h"
#include "alerts/outbox.h"
#include "app.h"
#include "check_results.h"
#include "http_server.h"
#include "monitor_idle.h"
#include "recording_shell.h"
#include "temp_home.h"
#include "test_ca.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr long kDay = 24 * 3600;

TEST(CertificateWarningDays, OnlyWholeDaysFromOneTo365CountEachOnce) {
    EXPECT_EQ(certificateWarningDays(std::nullopt), std::vector<int>{});
    EXPECT_EQ(certificateWarningDays(std::vector<std::int64_t>{}), std::vector<int>{});
    EXPECT_EQ(certificateWarningDays(std::vector<std::int64_t>{21, 7, 1}), (std::vector<int>{1, 7, 21}));
    EXPECT_EQ(certificateWarningDays(std::vector<std::int64_t>{0, -3, 366, 365, 7, 7}), (std::vector<int>{7, 365}));
}

TEST(CertificateThresholdDue, TheLowestThresholdCrossedAndNotYetWarnedOf) {
    const std::vector<int> thresholds{1, 7, 21};
    struct Case {
        std::int64_t daysLeft;
        std::optional<int> warned;
        std::optional<int> due;
    };
    const std::vector<Case> cases = {
        {40, std::nullopt, std::nullopt},  // far off
        {22, std::nullopt, std::nullopt},
        {21, std::nullopt, 21},            // "to or below"
        {20, 21, std::nullopt},            // already told
        {7, 21, 7},
        {5, std::nullopt, 7},              // 21 and 7 at once: the lowest alone
        {5, 7, std::nullopt},
        {0, 7, 1},                         // under a day
        {-2, 1, std::nullopt},
        {30, 7, std::nullopt},             // a later reading of the same certificate never re-arms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.daysLeft) + " days left");
        EXPECT_EQ(certificateThresholdDue(thresholds, c.daysLeft, c.warned), c.due);
    }
}

CheckResult resultWithCertificate(std::int64_t atMs, std::int64_t notAfterMs, const std::string& url = "https://shop.example.test/") {
    CheckResult result = testing::resultOf("Srv1", "Shop", url, Status::Up, 1s, {},
                                           std::chrono::system_clock::time_point(std::chrono::milliseconds(atMs)));
    result.certificate = CertificateReading{notAfterMs, "CN=shop.example.test", "CN=Test Authority, O=Tallowick tests", true};
    return result;
}

TEST(CertificateWarnings, EachThresholdOncePerCertificateAndARenewalStartsAgain) {
    constexpr std::int64_t t0 = 1'800'000'000'000;
    const std::int64_t expiry = t0 + 30 * kDayMs;
    const std::int64_t renewed = expiry + 60 * kDayMs;
    const std::vector<int> thresholds{1, 7, 21};
    CertificateWarnings warnings;
    struct Step {
        std::int64_t day;  // from t0
        std::int64_t notAfter;
        std::optional<int> warned;
    };
    const std::vector<Step> steps = {
        {0, expiry, std::nullopt},    // 30 days left
        {9, expiry, 21},              // 21
        {10, expiry, std::nullopt},   // 20
        {24, expiry, 7},              // 6: 7
        {25, expiry, std::nullopt},
        {26, renewed, std::nullopt},  // renewed: 64 days left
        {27, expiry, std::nullopt},   // a server still on the old one: nothing new to say
        {29, expiry, 1},              // 1 day left on the old one
        {85, renewed, 7},             // 5 days left on the new one: 21 and 7 at once, 7 alone
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("day " + std::to_string(step.day));
        const std::optional<CertificateWarned> warned =
            warnings.decide(resultWithCertificate(t0 + step.day * kDayMs, step.notAfter), thresholds);
        EXPECT_EQ(warned ? std::optional(warned->days) : std::nullopt, step.warned);
        if (warned) EXPECT_EQ(warned->notAfterMs, step.notAfter);
    }
    EXPECT_FALSE(warnings.decide(resultWithCertificate(t0 + 24 * kDayMs, expiry), {}).has_value());

    // What an earlier run sent holds in the next.
    CertificateWarnings next;
    const std::string key = targetKey("Srv1", "Shop", "https://shop.example.test/");
    next.remember({{key, expiry, 21}, {key, expiry, 7}});
    EXPECT_FALSE(next.decide(resultWithCertificate(t0 + 25 * kDayMs, expiry), thresholds).has_value());
    EXPECT_EQ(next.decide(resultWithCertificate(t0 + 29 * kDayMs, expiry), thresholds)->days, 1);
}

TEST(CertificateWarnings, TheAlertNamesTheCertificateAndHidesThePassword) {
    constexpr std::int64_t t0 = 1'800'000'000'000;                // 2027-01-15T08:00:00Z
    const std::int64_t expiry = t0 + 5 * kDayMs + 3600 * 1000;     // 2027-01-20T09:00:00Z
    const CheckResult result = resultWithCertificate(t0, expiry, "https://ops:hunter2@shop.example.test/");
    const Alert alert = certificateAlert(result, {result.key, expiry, 7});
    EXPECT_EQ(alert.kind, Alert::Kind::Certificate);
    EXPECT_EQ(alertKindText(alert.kind), "CERTIFICATE");
    EXPECT_EQ(alert.subject, "CERTIFICATE: Srv1 Shop");
    EXPECT_EQ(alert.body,
              "URL: https://ops:***@shop.example.test/\nExpires: 2027-01-20 09:00:00 UTC\nDays left: 5\n"
              "Subject: CN=shop.example.test\nIssuer: CN=Test Authority, O=Tallowick tests\nServer: Srv1\nName: Shop");
    EXPECT_EQ(alert.message, "The certificate expires in 5 days, on 2027-01-20 09:00:00 UTC");

    // Beside a DOWN of the same target, the warning is a notice of its own.
    Alert down = alert;
    down.kind = Alert::Kind::Down;
    down.subject = "DOWN: Srv1 Shop";
    const std::vector<Notice> notices = alertNotices({down, alert});
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].id, notices[1].id);
    EXPECT_EQ(notices[1].title, "CERTIFICATE: Srv1 Shop");
    EXPECT_EQ(notices[1].priority, NoticePriority::Normal);
}

TEST(CertificateWarnings, TheOutboxRemembersWhatWasSent) {
    TempHome home;
    const std::string path = (home.root() / "outbox.sqlite3").string();
    constexpr std::int64_t t0 = 1'800'000'000'000;
    {
        auto outbox = Outbox::open(path, t0);
        ASSERT_TRUE(outbox) << outbox.error().message;
        ASSERT_TRUE((*outbox)->noteCertificateWarning({"k1", t0 + kDayMs, 7}));
        ASSERT_TRUE((*outbox)->noteCertificateWarning({"k1", t0 + kDayMs, 1}));
        ASSERT_TRUE((*outbox)->noteCertificateWarning({"k1", t0 + kDayMs, 7}));  // never raised again
        ASSERT_TRUE((*outbox)->noteCertificateWarning({"k2", t0 - 40 * kDayMs, 1}));
    }
    // Reopened a day later: the long-expired certificate's memory is gone.
    auto outbox = Outbox::open(path, t0 + kDayMs);
    ASSERT_TRUE(outbox) << outbox.error().message;
    auto warned = (*outbox)->certificateWarnings();
    ASSERT_TRUE(warned) << warned.error().message;
    EXPECT_EQ(*warned, (std::vector<CertificateWarned>{{"k1", t0 + kDayMs, 1}}));
}

// The real program: a TLS site whose certificate expires in five days, mail recorded.
struct ProgramCertificateWarning : ::testing::Test {
    TempHome home;
    testing::TestCa& ca = testing::TestCa::instance();
    testing::HttpServer server{ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 5 * kDay + 3600})};
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> mails;  // subject, body

    ProgramCertificateWarning() { server.route("/", {.body = "shop"}); }

    AppOptions options() {
        AppOptions result;
        result.checkTimeLimit = 5s;
        result.extraHttpCaFile = ca.caFile();
        result.deliverMail = [this](const MailRequest& request, std::stop_token) -> std::optional<std::string> {
            std::lock_guard lock(mu);
            mails.emplace_back(request.subject, request.body);
            return std::nullopt;
        };
        return result;
    }
    void writeConfig(const nlohmann::json& extraSettings = nlohmann::json::object()) {
        nlohmann::json settings = {{"intervalSeconds", 3600},
                                   {"logFileKeepDays", 10},
                                   {"sendLaunchMail", false},
                                   {"emailSendTo", {"ops@example.org"}},
                                   {"emailSMTP_Host", "127.0.0.1"},
                                   {"emailSMTP_Port", "25"},
                                   {"certWarnDays", {21, 7, 1}}};
        settings.update(extraSettings);
        const nlohmann::json targets = nlohmann::json::array(
            {{{"labelServer", "Srv1"}, {"labelName", "Shop"}, {"url", server.url("/")}, {"expectedText", "shop"}}});
        testing::writeFile(home.configFile(), nlohmann::json{{"settings", settings}, {"targets", targets}}.dump());
    }
    // Starts the program, lets its first batch and one more run, and stops it.
    void runTwoBatches(testing::RecordingShell& shell) {
        std::stop_source context;
        App app(shell, options());
        app.startup(context.get_token());
        ASSERT_TRUE(shell.waitFor("batchComplete"));
        ASSERT_TRUE(testing::waitMonitorIdle(app));
        app.runBatch({});
        app.waitForBackgroundTasks();
        app.shutdown();
    }
    std::vector<std::string> subjects() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& mail : mails) out.push_back(mail.first);
        return out;
    }
};

TEST_F(ProgramCertificateWarning, OneMailForTheLowestThresholdThenNoneAgainAfterARestart) {
    writeConfig();
    testing::RecordingShell shell;
    runTwoBatches(shell);
    ASSERT_EQ(subjects(), std::vector<std::string>{"CERTIFICATE: Srv1 Shop"});
    {
        std::lock_guard lock(mu);
        const std::string& body = mails.front().second;
        EXPECT_NE(body.find("Days left: 5\n"), std::string::npos) << body;
        EXPECT_NE(body.find("Subject: CN=localhost\n"), std::string::npos) << body;
        EXPECT_NE(body.find("Issuer: "), std::string::npos) << body;
    }
    bool noticed = false;
    for (const Notice& notice : shell.notices()) noticed |= notice.title == "CERTIFICATE: Srv1 Shop";
    EXPECT_TRUE(noticed);

    testing::RecordingShell again;
    runTwoBatches(again);
    EXPECT_EQ(subjects().size(), 1u);
}

TEST_F(ProgramCertificateWarning, AMutedTargetIsWarnedOnceTheMuteIsOver) {
    writeConfig({{"mutedUntil", "9999-12-31T00:00:00Z"}});
    testing::RecordingShell shell;
    runTwoBatches(shell);
    EXPECT_TRUE(subjects().empty());

    writeConfig();
    testing::RecordingShell unmuted;
    runTwoBatches(unmuted);
    EXPECT_EQ(subjects(), std::vector<std::string>{"CERTIFICATE: Srv1 Shop"});
}

TEST_F(ProgramCertificateWarning, NoWarningDaysNoWarning) {
    writeConfig({{"certWarnDays", nlohmann::json::array()}});
    testing::RecordingShell shell;
    runTwoBatches(shell);
    EXPECT_TRUE(subjects().empty());
}

}  // namespace
}  // namespace tallowick
