// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notices: what a batch's alerts become (one notice per target, a summary past five, the
// list after the first batch), the switch that turns them off, the notice that monitoring goes on
// without a window, and the page's word that the desktop takes no notices. Batches run against a
// loopback site with a recording shell in place of the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app.h"
#include "http_server.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::RecordingShell;
using testing::TempHome;

Alert alert(Alert::Kind kind, const std::string& server, const std::string& name, std::string message = "") {
    const std::string word = kind == Alert::Kind::Down       ? "DOWN: "
                             : kind == Alert::Kind::Recovery ? "RECOVERY: "
                             : kind == Alert::Kind::Reminder ? "STILL DOWN: "
                                                             : "SLOW (3x): ";
    const std::string url = "https://" + name + ".example/";
    return {.kind = kind,
            .key = targetKey(server, name, url),
            .labelServer = server,
            .labelName = name,
            .url = url,
            .message = std::move(message),
            .subject = word + server + " " + name};
}

// Flattens a notice into one line so that a failed comparison shows every field at once. The
// urgent and quit marks are added only when set, so an expected string without them also asserts
// that they are off. An empty `targetKey` shows as two spaces between the bars.
std::string describe(const Notice& n) {
    return n.id + " | " + n.title + " | " + n.body + " | " + n.targetKey +
           (n.priority == NoticePriority::Urgent ? " | urgent" : "") + (n.offersQuit ? " | quit" : "");
}

// Comparing the whole list checks the number and order of the notices along with their text.
std::vector<std::string> describe(const std::vector<Notice>& notices) {
    std::vector<std::string> out;
    for (const Notice& n : notices) out.push_back(describe(n));
    return out;
}

TEST(AlertNotices, OneNoticePerTargetNamedLikeItsMail) {
    const Alert down = alert(Alert::Kind::Down, "Srv1", "shop", "connection refused");
    const Alert up = alert(Alert::Kind::Recovery, "Srv1", "shop");
    Alert upAfter = up;
    // One millisecond short of a minute must read "59 s": the time is cut down to whole seconds,
    // not rounded up to 1 min.
    upAfter.downForMs = 59'999;
    Alert upAfterLong = up;
    // 2 × 60 + 5 = 125 minutes, or 7,500,000 ms, which must come out as "2 h 5 min".
    upAfterLong.downForMs = (2 * 60 + 5) * 60'000;
    Alert reminder = alert(Alert::Kind::Reminder, "Srv1", "shop", "connection refused");
    const Alert slow = alert(Alert::Kind::Slow, "Srv2", "blog");
    // With no server label the body must start with "bare" alone, without the middle dot that
    // otherwise joins the two labels.
    const Alert unnamed = alert(Alert::Kind::Down, "", "bare", "HTTP 503");
    const std::string shop = targetKey("Srv1", "shop", "https://shop.example/");
    const std::string blog = targetKey("Srv2", "blog", "https://blog.example/");
    const std::string bare = targetKey("", "bare", "https://bare.example/");

    // `notices` holds the expected result in the form `describe` gives, in order.
    struct Case {
        const char* what;
        std::vector<Alert> alerts;
        std::vector<std::string> notices;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"a DOWN carries the failure and is urgent",
         {down},
         {"target:" + shop + " | DOWN: Srv1 shop | Srv1 \u00B7 shop\nconnection refused | " + shop + " | urgent"}},
        {"RECOVERY and SLOW have no message line",
         {up, slow},
         {"target:" + shop + " | RECOVERY: Srv1 shop | Srv1 \u00B7 shop | " + shop,
          "target:" + blog + " | SLOW (3x): Srv2 blog | Srv2 \u00B7 blog | " + blog}},
        {"a RECOVERY says how long the target was down",
         {upAfter},
         {"target:" + shop + " | RECOVERY: Srv1 shop | Srv1 \u00B7 shop\nback after 59 s | " + shop}},
        {"past a minute, in minutes and hours", {upAfterLong},
         {"target:" + shop + " | RECOVERY: Srv1 shop | Srv1 \u00B7 shop\nback after 2 h 5 min | " + shop}},
        {"a reminder may fade", {reminder},
         {"target:" + shop + " | STILL DOWN: Srv1 shop | Srv1 \u00B7 shop\nconnection refused | " + shop}},
        {"an empty label is left out", {unnamed}, {"target:" + bare + " | DOWN:  bare | bare\nHTTP 503 | " + bare + " | urgent"}},
        // Targets sharing a key share one notice: the later alert, where the first stood.
        {"one notice per key, the latest",
         {up, slow, down},
         {"target:" + shop + " | DOWN: Srv1 shop | Srv1 \u00B7 shop\nconnection refused | " + shop + " | urgent",
          "target:" + blog + " | SLOW (3x): Srv2 blog | Srv2 \u00B7 blog | " + blog}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(alertNotices(c.alerts)), c.notices);
    }
}

// The limit counts distinct targets after alerts with the same key have been merged, not the
// alerts handed in.
TEST(AlertNotices, MoreThanFiveTargetsBecomeOneSummary) {
    std::vector<Alert> alerts;
    for (int i = 1; i <= 5; ++i) alerts.push_back(alert(Alert::Kind::Down, "S", "d" + std::to_string(i), "refused"));
    EXPECT_EQ(alertNotices(alerts).size(), 5u) << "five is not yet too many";

    // A repeated key does not count twice.
    alerts.push_back(alert(Alert::Kind::Recovery, "S", "d5"));
    // Six alerts, but only five keys: the RECOVERY of d5 takes the place of its DOWN, so the list
    // stays at the limit and is not summed up.
    EXPECT_EQ(alertNotices(alerts).size(), 5u);

    alerts.push_back(alert(Alert::Kind::Recovery, "S", "r1"));
    alerts.push_back(alert(Alert::Kind::Slow, "S", "s1"));
    // Eight alerts over seven keys. d1 to d4 are DOWN, d5 (its later alert counts) and r1 are
    // RECOVERY, s1 is SLOW, which gives 4, 2 and 1. The summary belongs to no single target, so
    // its key is empty, and one DOWN among the alerts is enough to make it urgent.
    EXPECT_EQ(describe(alertNotices(alerts)),
              std::vector<std::string>{"batch | Tallowick: 7 alerts | 4 DOWN, 2 RECOVERY, 1 SLOW\nDOWN: S \u00B7 d1\n"
                                       "DOWN: S \u00B7 d2\nDOWN: S \u00B7 d3\nDOWN: S \u00B7 d4\nRECOVERY: S \u00B7 d5\n"
                                       "RECOVERY: S \u00B7 r1\nSLOW: S \u00B7 s1 |  | urgent"});

    // A long list stops at ten names; no DOWN among them, no urgency.
    std::vector<Alert> recoveries;
    // 13 targets with ten names listed leave "3 more". The head line names only the kinds that
    // occur, so the body opens with "13 RECOVERY" and no zero counts.
    for (int i = 1; i <= 13; ++i) recoveries.push_back(alert(Alert::Kind::Recovery, "S", "r" + std::to_string(i)));
    const std::vector<Notice> summary = alertNotices(recoveries);
    // This has to stop the test on failure, because the lines after it index `summary[0]`.
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].title, "Tallowick: 13 alerts");
    EXPECT_TRUE(summary[0].body.starts_with("13 RECOVERY\nRECOVERY: S \u00B7 r1\n")) << summary[0].body;
    EXPECT_TRUE(summary[0].body.ends_with("\nRECOVERY: S \u00B7 r10\n\u2026 and 3 more")) << summary[0].body;
    EXPECT_EQ(summary[0].priority, NoticePriority::Normal);
}

TEST(StartNotice, ListsTheTargetsDownAtStart) {
    // With nothing down the result is an empty optional, not a notice with an empty list.
    EXPECT_FALSE(startNotice({}));

    const Alert one = alert(Alert::Kind::Down, "Srv1", "shop", "timed out");
    const std::string shop = targetKey("Srv1", "shop", "https://shop.example/");
    // Under the target's own id: its recovery replaces the notice.
    EXPECT_EQ(describe(*startNotice({one})),
              "target:" + shop + " | Tallowick: 1 target DOWN at start | Srv1 \u00B7 shop\ntimed out | " + shop + " | urgent");

    // With several targets the notice lists labels only: the "timed out" of the first is dropped,
    // and the id becomes "start" because no single target owns it.
    const std::optional<Notice> three =
        startNotice({one, alert(Alert::Kind::Down, "Srv2", "blog"), alert(Alert::Kind::Down, "Srv3", "wiki")});
    EXPECT_EQ(describe(*three), "start | Tallowick: 3 targets DOWN at start | Srv1 \u00B7 shop\nSrv2 \u00B7 blog\n"
                                "Srv3 \u00B7 wiki |  | urgent");
}

// ---- Through App: batches against a loopback site ------------------------------------------------

struct NotifyFixture : ::testing::Test {
    TempHome home;
    RecordingShell shell;
    HttpServer site{"127.0.0.82"};
    // Guards `mailSubjects`, which `deliverMail` fills from background tasks while the test thread
    // reads it.
    std::mutex mu;
    std::vector<std::string> mailSubjects;

    AppOptions options() {
        AppOptions result;
        result.checkTimeLimit = 5s;
        result.history = false;
        // The callback keeps a pointer to the fixture. Each test holds its `App` as a local, so
        // the app is gone before `mu` and `mailSubjects` are.
        result.deliverMail = [this](const MailRequest& request, std::stop_token) -> std::optional<std::string> {
            std::lock_guard lock(mu);
            mailSubjects.push_back(request.subject);
            return std::nullopt;
        };
        return result;
    }

    // `n` sets the labels and the path alike, so each number has its own key and its own route on
    // the site.
    Target target(int n) {
        return {.labelServer = "Srv" + std::to_string(n), .labelName = "Site " + std::to_string(n),
                .url = site.url("/t" + std::to_string(n)), .expectedText = "ok"};
    }
    std::string key(int n) {
        const Target t = target(n);
        return targetKey(t.labelServer, t.labelName, t.url);
    }
    // Decides whether target `n` passes its next check: "all ok" contains the expected "ok",
    // "maintenance" does not. This is an ordinary helper; GoogleTest's own hook is spelled `SetUp`
    // and is not involved.
    void setUp(int n, bool up) { site.route("/t" + std::to_string(n), {.body = up ? "all ok" : "maintenance"}); }

    // Goes through `UpdateConfig`, so it can also change the settings of a running app between
    // batches. A failed assertion in here ends only this helper, and the calling test goes on.
    void save(App& app, std::vector<Target> targets, bool notificationsOff = false, bool keepMonitoring = false) {
        FullConfig config;
        config.settings.intervalSeconds = 3600;
        config.settings.emailSendTo = std::vector<std::string>{"ops@example.test"};
        config.settings.emailSMTP_Host = "mail.example.test";
        config.settings.notificationsOff.on = notificationsOff;
        config.settings.keepMonitoringWhenClosed.on = keepMonitoring;
        config.targets = std::move(targets);
        ASSERT_EQ(configAnswer("Settings saved successfully", app.UpdateConfig(config)), "Settings saved successfully");
    }

    // The titles of the notices a batch made.
    std::vector<std::string> batch(App& app, bool first = false) {
        // The shell keeps its notices across batches, so the count beforehand marks where this
        // batch's own begin.
        const std::size_t before = shell.notices().size();
        // Passing a callback, even one that does nothing, is what gets the list of targets down at
        // start; with `nullptr` the batch reports single alerts.
        if (first)
            app.runBatch([](const std::vector<std::string>&) {});
        else
            app.runBatch(nullptr);
        // Mails go out in background tasks. Without this wait a test could count `mailSubjects`
        // too early.
        app.waitForBackgroundTasks();
        std::vector<std::string> titles;
        const std::vector<Notice> all = shell.notices();
        for (std::size_t i = before; i < all.size(); ++i) titles.push_back(all[i].title);
        return titles;
    }
};

TEST_F(NotifyFixture, EachBatchSendsItsAlertsAtItsEnd) {
    std::vector<Target> targets;
    for (int n = 1; n <= 7; ++n) {
        targets.push_back(target(n));
        setUp(n, n != 1);
    }
    App app(shell, options());
    save(app, targets);

    EXPECT_EQ(batch(app, true), std::vector<std::string>{"Tallowick: 1 target DOWN at start"});
    const Notice start = shell.notices().back();
    EXPECT_EQ(start.id, "target:" + key(1));
    EXPECT_EQ(start.targetKey, key(1));
    EXPECT_EQ(start.body, "Srv1 \u00B7 Site 1\nMissing expected text: ok");

    // Two changes at once, one each way; the notices are expected in the order of the targets.
    setUp(1, true);
    setUp(2, false);
    EXPECT_EQ(batch(app), (std::vector<std::string>{"RECOVERY: Srv1 Site 1", "DOWN: Srv2 Site 2"}));

    EXPECT_EQ(batch(app), std::vector<std::string>{}) << "nothing changed, nothing to say";

    // Only target 2 was down, and now only target 2 is up: six go DOWN and one recovers. Seven
    // alerts pass the limit of five, so a single summary is expected.
    for (int n = 1; n <= 7; ++n) setUp(n, n == 2);
    EXPECT_EQ(batch(app), std::vector<std::string>{"Tallowick: 7 alerts"});
    EXPECT_TRUE(shell.notices().back().body.starts_with("6 DOWN, 1 RECOVERY\n")) << shell.notices().back().body;
    EXPECT_EQ(shell.notices().back().id, "batch");

    // Off: the same decisions, mails included, and nothing for the desktop.
    save(app, targets, true);
    for (int n = 1; n <= 7; ++n) setUp(n, true);
    // The lock is released as soon as the size is read. Held across `batch`, it would block
    // `deliverMail` while `batch` waits for the mail tasks, and the test would hang.
    const std::size_t mailsBefore = [&] {
        std::lock_guard lock(mu);
        return mailSubjects.size();
    }();
    EXPECT_EQ(batch(app), std::vector<std::string>{});
    std::lock_guard lock(mu);
    EXPECT_EQ(mailSubjects.size(), mailsBefore + 6) << "the six recoveries were still mailed";
}

TEST_F(NotifyFixture, NothingAtStartWhenNothingIsDownAndNothingWhenOff) {
    setUp(1, true);
    setUp(2, false);
    {
        App app(shell, options());
        save(app, {target(1)});
        EXPECT_EQ(batch(app, true), std::vector<std::string>{});
    }
    // Target 2 is down here, so only the switch can account for the missing start notice.
    App app(shell, options());
    save(app, {target(1), target(2)}, true);
    EXPECT_EQ(batch(app, true), std::vector<std::string>{});
}

TEST_F(NotifyFixture, TwoTargetsWithOneKeyMakeOneNotice) {
    // The same labels and address, but only one finds its text: the shared state goes DOWN → UP → DOWN
    // within one batch, and the desktop hears the last of it only.
    Target finds = target(1), misses = target(1);
    // Neither body of `setUp` contains this text, so `misses` fails in both batches while `finds`
    // recovers in the second.
    misses.expectedText = "never there";
    setUp(1, false);
    App app(shell, options());
    save(app, {finds, misses});
    batch(app, true);
    setUp(1, true);
    EXPECT_EQ(batch(app), std::vector<std::string>{"DOWN: Srv1 Site 1"});
    std::lock_guard lock(mu);
    std::ranges::sort(mailSubjects);  // mail tasks end in any order
    // The exact list also shows that the first batch, with both targets down, mailed nothing.
    EXPECT_EQ(mailSubjects, (std::vector<std::string>{"DOWN: Srv1 Site 1", "RECOVERY: Srv1 Site 1"}))
        << "both alerts were decided and mailed";
}

TEST_F(NotifyFixture, ThePageHearsOnceThatTheDesktopTakesNoNotices) {
    App app(shell, options());
    save(app, {});
    app.notificationsUnavailable();
    app.notificationsUnavailable();  // a second page, a second look: still once per run
    // The payload is JSON, so the expected text includes the quotes around the string.
    EXPECT_EQ(shell.payloads("notificationsUnavailable"),
              std::vector<std::string>{"\"Desktop notifications are unavailable\""});

    // A shell of its own keeps the first app's event out of the count below.
    RecordingShell quiet;
    App off(quiet, options());
    save(off, {}, true);
    off.notificationsUnavailable();
    EXPECT_EQ(quiet.count("notificationsUnavailable"), 0u) << "notifications are off: not news";
}

TEST_F(NotifyFixture, ClosingTheWindowKeepsMonitoringOnlyWhenAskedAndSaysSoOnce) {
    // `keep` and `off` are the settings saved, `keeps` is the expected answer.
    struct Case {
        const char* what;
        bool keep;
        bool off;
        bool keeps;
        std::vector<std::string> notices;  // after two closes
    };
    // Taken from `backgroundNotice` itself, so a change of wording does not break this test; the
    // properties that matter are checked after the loop.
    const std::string said = describe(backgroundNotice());
    const Case cases[] = {
        {"the default: closing quits", false, false, false, {}},
        {"kept: told once, with a Quit button", true, false, true, {said}},
        {"kept, notifications off", true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shell and app are new for each case, so the notice already given in one case cannot
        // silence the next.
        RecordingShell window;
        App app(window, options());
        save(app, {}, c.off, c.keep);
        // Asking is not a plain query: the first call also sends the notice. The two calls stand
        // for two closes, and the second must give the same answer without another notice.
        EXPECT_EQ(app.keepsRunningWithoutWindow(), c.keeps);
        EXPECT_EQ(app.keepsRunningWithoutWindow(), c.keeps);
        EXPECT_EQ(describe(window.notices()), c.notices);
    }
    EXPECT_TRUE(backgroundNotice().offersQuit);
    EXPECT_TRUE(backgroundNotice().targetKey.empty()) << "a click opens the window, no target";
}

}  // namespace
}  // namespace tallowick
