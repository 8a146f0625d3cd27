// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox: its retry schedule and order on a real SQLite file with the time handed in, the
// courier's workers on a clock the test moves, and the program's alert mail through both against a
// loopback SMTP server that refuses and then accepts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "alerts/courier.h"
#include "alerts/outbox.h"
#include "app.h"
#include "history/sqlite.h"
#include "check_results.h"
#include "recording_shell.h"
#include "smtp_server.h"
#include "temp_home.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;
using State = OutboxEntry::State;

// Drives the alert outbox at three depths that share one notion of time, milliseconds counted from
// a fixed start. The first group calls the outbox directly and passes the time into each call, so
// a day of retries runs without waiting. The second puts a courier over the same file, whose
// workers read a clock held by the fixture: a test changes the clock, pokes the courier and waits
// until it is idle before looking at the results. The third starts the whole program with that
// kind of clock and follows an alert from sending to the SMTP session, the log, the shell messages
// and the mail history.
constexpr std::int64_t kT0 = 1'800'000'000'000;  // 2027-01-15, any fixed time will do
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

// The key ties an alert to its target: alerts with the same key wait for one another, while
// nullopt makes a mail that belongs to no target and so waits for none.
OutboxAlert mailAlert(std::optional<std::string> key, std::string subject) {
    return {"mail", std::move(key), std::move(subject), "body of " + subject};
}

// A failed open is recorded with ADD_FAILURE and gives back null, because the ASSERT macros can
// only be used in functions that return void. The time is a parameter so that a test can reopen
// the file at a later moment.
std::unique_ptr<Outbox> openAt(const std::filesystem::path& path, std::int64_t now = kT0) {
    auto opened = Outbox::open(path.string(), now);
    if (!opened) ADD_FAILURE() << opened.error().message;
    return opened ? std::move(*opened) : nullptr;
}

// Reduces entries to their subjects, keeping the order, so that one comparison checks both which
// alerts came back and in what sequence.
std::vector<std::string> subjects(const std::vector<OutboxEntry>& entries) {
    std::vector<std::string> out;
    for (const OutboxEntry& entry : entries) out.push_back(entry.subject);
    return out;
}

struct OutboxFile : ::testing::Test {
    TempHome home;
    std::filesystem::path path = home.root() / "state" / "outbox.sqlite3";
};

// Follows one alert through failures only. Each round takes its next time from the outcome of the
// attempt before, so the collected times are the outbox's own schedule, which is then compared as
// a whole with the expected one.
TEST_F(OutboxFile, RetriesFollowTheScheduleUntilTheDayIsOverThenTheAlertIsDropped) {
    auto outbox = openAt(path);
    const std::int64_t id = *outbox->add(mailAlert("k", "DOWN: A"), kT0);
    // Due at once; then 30 s, 2 min, 10 min, 30 min after each failure, hourly after that, and a
    // last try at the end of the 24 hours.
    std::vector<std::int64_t> expected = {0, 30 * kSecond, 150 * kSecond, 750 * kSecond, 2550 * kSecond};
    // The hourly tries run from 6150 s to 85350 s, which makes 23 of them. Another hour would pass
    // the limit of 86400 s, so the final try is pulled forward to exactly 24 hours; with the five
    // early ones that gives 29 attempts.
    for (std::int64_t at = 2550 * kSecond + kHour; at < 24 * kHour; at += kHour) expected.push_back(at);
    expected.push_back(24 * kHour);

    std::vector<std::int64_t> tried;
    std::int64_t now = kT0;
    // The loop ends only when an attempt is answered with Dropped. An alert that is not due at the
    // promised time, or any state other than Waiting, ends the test through an ASSERT instead of
    // looping on.
    for (;;) {
        // Not a moment early.
        if (!tried.empty()) ASSERT_TRUE(outbox->due("mail", now - 1, 10)->empty()) << "at +" << (now - kT0);
        auto due = outbox->due("mail", now, 10);
        ASSERT_EQ(due->size(), 1u) << "at +" << (now - kT0);
        tried.push_back(now - kT0);
        // The third argument is the error text, and nullopt in its place reports a delivery. The
        // outcome carries the new state, the attempt count and, while the alert waits, the time of
        // its next try.
        const AttemptOutcome outcome = *outbox->recordAttempt(id, now, "451 try later", "ops@example.org");
        EXPECT_EQ(outcome.attempts, static_cast<int>(tried.size()));
        if (outcome.state == State::Dropped) break;
        ASSERT_EQ(outcome.state, State::Waiting);
        now = outcome.nextMs;
    }
    EXPECT_EQ(tried, expected);
    const OutboxEntry dropped = **outbox->entry(id);
    EXPECT_EQ(dropped.state, State::Dropped);
    // The alert ends at the time of its last failed attempt, which here is also the full 24 hours
    // after it was added.
    EXPECT_EQ(dropped.doneMs, kT0 + 24 * kHour);
    EXPECT_EQ(dropped.lastError, "451 try later");
    EXPECT_TRUE(outbox->due("mail", now + kHour, 10)->empty());
}

// Alerts queue per destination and key. The steps below fail, deliver and discard the head of a
// queue in turn and check each time what that lets through and what it leaves alone.
TEST_F(OutboxFile, ATargetsAlertsGoInTheirOrderAndAFailureHoldsBackOnlyItsOwn) {
    auto outbox = openAt(path);
    const std::int64_t downA = *outbox->add(mailAlert("a", "DOWN: A"), kT0);
    const std::int64_t downB = *outbox->add(mailAlert("b", "DOWN: B"), kT0);
    const std::int64_t recoveryA = *outbox->add(mailAlert("a", "RECOVERY: A"), kT0 + 1);
    (void)outbox->add(mailAlert(std::nullopt, "Tallowick Launched"), kT0 + 2);
    (void)outbox->add({"phone", "a", "DOWN: A", "pushed"}, kT0 + 3);

    // A's RECOVERY waits behind its DOWN; the launch mail has no target and waits for nothing; the
    // other destination has its own line.
    EXPECT_EQ(subjects(*outbox->due("mail", kT0 + 10, 10)),
              (std::vector<std::string>{"DOWN: A", "DOWN: B", "Tallowick Launched"}));
    EXPECT_EQ(subjects(*outbox->due("phone", kT0 + 10, 10)), (std::vector<std::string>{"DOWN: A"}));

    (void)outbox->recordAttempt(downA, kT0 + 10, "connection refused", "");
    (void)outbox->recordAttempt(downB, kT0 + 10, std::nullopt, "ops@example.org");
    // B was delivered and is gone from the list. A failed at +10 ms, so its retry is due at
    // +30.010 s, and until then its RECOVERY stays hidden as well, although that one has never
    // been tried.
    EXPECT_EQ(subjects(*outbox->due("mail", kT0 + 20, 10)), (std::vector<std::string>{"Tallowick Launched"}));
    // A's retry comes first, and only once it is through does its RECOVERY follow.
    EXPECT_EQ(subjects(*outbox->due("mail", kT0 + 10 + 30 * kSecond, 10)),
              (std::vector<std::string>{"DOWN: A", "Tallowick Launched"}));
    (void)outbox->recordAttempt(downA, kT0 + 40 * kSecond, std::nullopt, "ops@example.org");
    auto next = *outbox->due("mail", kT0 + 40 * kSecond, 10);
    ASSERT_EQ(subjects(next), (std::vector<std::string>{"RECOVERY: A", "Tallowick Launched"}));
    // The subject alone would not show that this is the entry added at the start; the id does.
    EXPECT_EQ(next.front().id, recoveryA);
    // A discarded DOWN lets its successor go too.
    const std::int64_t downC = *outbox->add(mailAlert("c", "DOWN: C"), kT0 + 50 * kSecond);
    (void)outbox->recordAttempt(downC, kT0 + 50 * kSecond, "refused", "");
    (void)outbox->add(mailAlert("c", "RECOVERY: C"), kT0 + 51 * kSecond);
    // DOWN: C failed at 50 s and is next due at 80 s, so at 52 s neither it nor the RECOVERY
    // behind it is listed.
    EXPECT_EQ(subjects(*outbox->due("mail", kT0 + 52 * kSecond, 10)),
              (std::vector<std::string>{"RECOVERY: A", "Tallowick Launched"}));
    ASSERT_TRUE(outbox->discard(downC));
    // The time is the same 52 s as before, so only the discard can have released the RECOVERY. It
    // comes last because it was added last.
    EXPECT_EQ(subjects(*outbox->due("mail", kT0 + 52 * kSecond, 10)),
              (std::vector<std::string>{"RECOVERY: A", "Tallowick Launched", "RECOVERY: C"}));
}

TEST_F(OutboxFile, AReopenedOutboxResumesWhereItStoodAndSaysSinceWhenDeliveryFails) {
    std::int64_t id;
    {
        // The inner scope closes the first outbox before the file is opened again, so what the
        // second one knows can only have come from disk.
        auto outbox = openAt(path);
        id = *outbox->add(mailAlert("a", "DOWN: A"), kT0);
        (void)outbox->recordAttempt(id, kT0, "refused", "ops@example.org");
        (void)outbox->recordAttempt(id, kT0 + 30 * kSecond, "refused again", "ops@example.org");
    }
    auto outbox = openAt(path, kT0 + kMinute);
    const OutboxEntry entry = **outbox->entry(id);
    EXPECT_EQ(entry.state, State::Waiting);
    EXPECT_EQ(entry.attempts, 2);
    // The second failure came at 30 s and the wait after it is two minutes, hence 150 s. Reopening
    // at 60 s neither restarts the schedule nor makes the alert due at once.
    EXPECT_EQ(entry.nextMs, kT0 + 150 * kSecond);
    EXPECT_EQ(entry.lastError, "refused again");
    EXPECT_TRUE(outbox->due("mail", kT0 + kMinute, 10)->empty());
    EXPECT_EQ(outbox->list("mail", 10)->failingSinceMs, kT0);  // the first of the failures in a row

    (void)outbox->recordAttempt(id, kT0 + 150 * kSecond, std::nullopt, "ops@example.org");
    const OutboxList list = *outbox->list("mail", 10);
    // One delivery ends the run of failures, so the start time is cleared, not merely moved on.
    EXPECT_EQ(list.failingSinceMs, std::nullopt);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].state, State::Sent);
    EXPECT_EQ(list.entries[0].doneMs, kT0 + 150 * kSecond);
    EXPECT_EQ(outbox->upcoming("mail")->tryMs, std::nullopt);
}

// Sets up one alert that waits after a failure and one that was delivered, then tries both
// operations on the delivered one and on an id that was never given out.
TEST_F(OutboxFile, OnlyAWaitingAlertCanBeRetriedOrDiscarded) {
    auto outbox = openAt(path);
    const std::int64_t waiting = *outbox->add(mailAlert("a", "DOWN: A"), kT0);
    (void)outbox->recordAttempt(waiting, kT0, "refused", "");
    const std::int64_t sent = *outbox->add(mailAlert("b", "DOWN: B"), kT0);
    (void)outbox->recordAttempt(sent, kT0, std::nullopt, "");

    // The alert failed at kT0 and would next be due 30 s later. The manual retry makes it due
    // after one second instead.
    ASSERT_TRUE(outbox->retryNow(waiting, kT0 + kSecond));
    EXPECT_EQ(subjects(*outbox->due("mail", kT0 + kSecond, 10)), (std::vector<std::string>{"DOWN: A"}));
    // For the delivered entry and the unknown id 999 both calls must report failure, and the check
    // further down confirms that the delivered entry is still there as Sent.
    for (std::int64_t id : {sent, std::int64_t(999)}) {
        EXPECT_FALSE(outbox->retryNow(id, kT0));
        EXPECT_FALSE(outbox->discard(id));
    }
    ASSERT_TRUE(outbox->discard(waiting));
    EXPECT_EQ((*outbox->entry(sent))->state, State::Sent);
    EXPECT_FALSE(outbox->entry(waiting)->has_value());
    // A discarded alert's attempt, ending after the discard, records nothing.
    EXPECT_FALSE(outbox->recordAttempt(waiting, kT0 + 2 * kSecond, std::nullopt, ""));
}

// Nothing is attempted here, so the age limit has to come from expire alone. It counts from the
// time each alert was added, not from a first attempt.
TEST_F(OutboxFile, AlertsHeldPastTheirDayAreDroppedUntried) {
    auto outbox = openAt(path);
    (void)outbox->add(mailAlert("a", "DOWN: A"), kT0);
    (void)outbox->add(mailAlert("b", "DOWN: B"), kT0 + kHour);
    EXPECT_EQ(outbox->upcoming("mail")->expiryMs, kT0 + 24 * kHour);
    // The limit is reached at exactly 24 hours: one millisecond earlier nothing is dropped, and at
    // the full day only A is.
    EXPECT_TRUE(outbox->expire("mail", kT0 + 24 * kHour - 1)->empty());
    const auto dropped = *outbox->expire("mail", kT0 + 24 * kHour);
    ASSERT_EQ(subjects(dropped), (std::vector<std::string>{"DOWN: A"}));
    EXPECT_EQ(dropped[0].state, State::Dropped);
    // With A dropped, the next expiry is that of B, which was added an hour later: 1 + 24 = 25
    // hours.
    EXPECT_EQ(outbox->upcoming("mail")->expiryMs, kT0 + 25 * kHour);
}

// Puts something that is not a database at the outbox's path and expects a usable outbox all the
// same. The FIFO and the socket matter because they are not regular files; opening a FIFO for
// reading, for example, can block until a writer appears.
TEST_F(OutboxFile, WhatIsNoOutboxIsMovedAsideAndANewOneBeginsPrivateToTheUser) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    };
    const std::vector<Case> cases = {
        {"text", [](const auto& at) { testing::writeFile(at, "not a database, just words\n"); }},
        {"a FIFO", [](const auto& at) { testing::makeFifo(at); }},
        {"a socket", [](const auto& at) { testing::makeSocket(at); }},
    };
    // With a umask of 0 the system takes no permission bits away, so the 0600 checked below must
    // come from how the outbox creates its file and not from the environment of the test run.
    testing::ScopedUmask open(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty place. Otherwise files moved aside by an earlier case
        // would still lie there and the count of exactly one would fail.
        std::filesystem::remove_all(path.parent_path());
        c.make(path);
        auto outbox = openAt(path);
        ASSERT_NE(outbox, nullptr);
        EXPECT_NE(outbox->note().find("moved aside as outbox-"), std::string::npos) << outbox->note();
        ASSERT_TRUE(outbox->add(mailAlert("a", "DOWN: A"), kT0));
        EXPECT_EQ(testing::modeOf(path), 0600u) << testing::octal(testing::modeOf(path));
        std::size_t broken = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            broken += entry.path().filename().string().ends_with(".broken.sqlite3");
        EXPECT_EQ(broken, 1u);
    }
}

// The courier on a clock the test moves: a poke makes its workers look at the new time at once.
struct CourierClock : OutboxFile {
    // Atomic because the test writes it while the courier's workers read it from their own
    // threads; the same holds for the held flag.
    std::atomic<std::int64_t> now{kT0};
    // Guards the two lists that the hooks fill from worker threads. A test takes it before reading
    // them directly.
    std::mutex mu;
    std::vector<std::pair<std::string, std::int64_t>> attempts;  // subject, at (from kT0)
    std::vector<std::string> expired;
    std::atomic<bool> held{false};
    // Decides by the time since kT0 whether a delivery succeeds. Tests replace it before starting
    // a courier, since the workers call it from then on.
    std::function<bool(std::int64_t)> accepts = [](std::int64_t) { return true; };

    // Builds hooks that record what the courier does. They capture the fixture by pointer, so a
    // courier must not outlive it; the tests keep theirs as a local variable, which is destroyed
    // first. A delivery without an error text counts as accepted. Trouble reported by the courier
    // fails the test unless a test puts its own hook in place.
    CourierHooks hooks() {
        return {.nowMs = [this] { return now.load(); },
                .deliver =
                    [this](const OutboxEntry& entry, std::stop_token) {
                        std::lock_guard lock(mu);
                        attempts.emplace_back(entry.subject, now.load() - kT0);
                        return DeliveryAttempt{accepts(now.load() - kT0) ? std::nullopt
                                                                          : std::optional<std::string>("421 outage"),
                                               "ops@example.org"};
                    },
                .held = [this](std::string_view) { return held.load(); },
                .attempted = {},
                .expired =
                    [this](const OutboxEntry& entry) {
                        std::lock_guard lock(mu);
                        expired.push_back(entry.subject);
                    },
                .troubled = [](const std::string& failure) { ADD_FAILURE() << failure; }};
    }
    // The clock must change before the poke, or the workers would look at the old time and go back
    // to waiting. Returning only once they are idle makes the recorded attempts complete for the
    // new time. The 60 s are real time and just an upper bound.
    void moveTo(std::int64_t sinceT0, Courier& courier) {
        now = kT0 + sinceT0;
        courier.poke();
        ASSERT_TRUE(courier.waitIdle(60s));
    }
    std::vector<std::int64_t> attemptTimes() {
        std::lock_guard lock(mu);
        std::vector<std::int64_t> times;
        for (const auto& [subject, at] : attempts) times.push_back(at);
        return times;
    }
};

// The server refuses until 60 s after the start. The tries at 0 s and 30 s fall into the outage
// and fail, and the third, at 150 s, is accepted.
TEST_F(CourierClock, AMinuteLongOutageIsBridgedByTheTwoMinuteRetry) {
    auto outbox = openAt(path);
    accepts = [](std::int64_t sinceT0) { return sinceT0 >= kMinute; };
    Courier courier(*outbox, hooks());
    std::stop_source stop;
    courier.start(stop.get_token());
    const std::int64_t id = *outbox->add(mailAlert("a", "DOWN: A"), kT0);
    courier.poke("mail");
    ASSERT_TRUE(courier.waitIdle(60s));
    // The times come in pairs, one second before a retry and right at it, so an early attempt
    // would show up as an extra entry at 29 s or 149 s.
    for (std::int64_t at : {29 * kSecond, 30 * kSecond, 149 * kSecond, 150 * kSecond}) moveTo(at, courier);
    EXPECT_EQ(attemptTimes(), (std::vector<std::int64_t>{0, 30 * kSecond, 150 * kSecond}));
    EXPECT_EQ((*outbox->entry(id))->state, State::Sent);
    // Well past several later steps of the schedule, the count is still three: a delivered alert
    // is not sent again.
    moveTo(2 * kHour, courier);
    EXPECT_EQ(attemptTimes().size(), 3u);
}

// Holding stops deliveries but not the passing of the alert's day, so one alert is delivered after
// the hold and the other expires during a second one.
TEST_F(CourierClock, AHeldDestinationIsNotTriedButItsAlertsStillEndWithTheirDay) {
    auto outbox = openAt(path);
    held = true;
    (void)outbox->add(mailAlert("a", "DOWN: A"), kT0);
    Courier courier(*outbox, hooks());
    std::stop_source stop;
    courier.start(stop.get_token());
    ASSERT_TRUE(courier.waitIdle(60s));
    moveTo(kHour, courier);
    EXPECT_TRUE(attemptTimes().empty());
    // Back online: tried at once.
    held = false;
    // While held, the alert used up no attempt and has no retry time to wait for. It is therefore
    // due as soon as the workers look again.
    moveTo(kHour + kSecond, courier);
    EXPECT_EQ(attemptTimes(), (std::vector<std::int64_t>{kHour + kSecond}));

    (void)outbox->add(mailAlert("b", "DOWN: B"), kT0 + 2 * kHour);
    held = true;
    // B was added at 2 h, so its day ends at 26 h, the very moment the clock is moved to.
    moveTo(26 * kHour, courier);
    std::lock_guard lock(mu);
    EXPECT_EQ(expired, (std::vector<std::string>{"DOWN: B"}));
    // The single attempt is that of A; B ended without ever being tried.
    EXPECT_EQ(attempts.size(), 1u);
}

// The delivery succeeds here but its result cannot be stored, so the entry still looks due.
// Without a pause the worker would send the same alert in a tight loop.
TEST_F(CourierClock, AnOutboxThatCannotNoteAnAttemptPausesInsteadOfSendingAgainAndAgain) {
    auto outbox = openAt(path);
    (void)outbox->add(mailAlert("a", "DOWN: A"), kT0);
    {
        // As a full disk would: every change to an entry fails from now on.
        history::sql::Db db;
        // A second connection adds the trigger to the file the outbox already has open. It is
        // closed at the end of the block, before the courier starts.
        ASSERT_TRUE(db.open(path.string(), history::sql::Db::Mode::ReadWrite, 5s));
        // RAISE(ABORT) makes each update fail with this text, while reading still works. The
        // courier therefore finds the alert and sends it, and fails only when noting the attempt.
        ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON entries BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }
    std::vector<std::string> troubles;
    CourierHooks withTrouble = hooks();
    // This test expects trouble, so the default hook, which would fail it, is replaced by one that
    // collects the messages.
    withTrouble.troubled = [&](const std::string& failure) {
        std::lock_guard lock(mu);
        troubles.push_back(failure);
    };
    Courier courier(*outbox, withTrouble);
    std::stop_source stop;
    courier.start(stop.get_token());
    ASSERT_TRUE(courier.waitIdle(60s));
    EXPECT_EQ(attemptTimes(), (std::vector<std::int64_t>{0}));
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(troubles.size(), 1u);
        EXPECT_NE(troubles[0].find("disk full"), std::string::npos) << troubles[0];
    }
    // A minute later it tries once more.
    moveTo(kMinute, courier);
    // The second attempt falls exactly one minute after the first, which is the length of the
    // pause and not the 30 s step of the retry schedule, since no failure was stored.
    EXPECT_EQ(attemptTimes(), (std::vector<std::int64_t>{0, kMinute}));
}

// The program's alert mail through the outbox, against real SMTP peers on loopback.
struct AppOutbox : ::testing::Test {
    TempHome home;
    testing::RecordingShell shell;
    std::stop_source context;
    std::atomic<std::int64_t> now{kT0};

    // Gives the program the fixture's clock. Checks are limited to 2 s so that the batch run at
    // startup ends soon.
    AppOptions options() {
        AppOptions result;
        result.checkTimeLimit = 2s;
        result.nowMs = [this] { return now.load(); };
        return result;
    }
    // The launch mail is switched off so that the outbox, the log and the SMTP sessions hold only
    // the alerts a test sends itself. Encryption is off because the peers speak plain SMTP on
    // loopback.
    static nlohmann::json mailSettings(const std::string& host, const std::string& port) {
        return {{"intervalSeconds", 3600},   {"logFileKeepDays", 10},        {"sendLaunchMail", false},
                {"emailSendTo", {"ops@example.org"}}, {"emailSMTP_Host", host}, {"emailSMTP_Port", port},
                {"emailSMTP_UseSSL", false}, {"emailSMTP_UseTLS", false}};
    }
    // Writes one target with the same server, name and address that alert() puts into its key, so
    // the alerts belong to a configured target.
    void writeConfig(const nlohmann::json& settings) {
        const nlohmann::json targets = nlohmann::json::array(
            {{{"labelServer", "Srv1"}, {"labelName", "Shop"}, {"url", "https://shop.example.test/"}, {"expectedText", "x"}}});
        testing::writeFile(home.configFile(), nlohmann::json{{"settings", settings}, {"targets", targets}}.dump());
    }
    // Waits for the first batch and its background work, so that what it leaves behind cannot mix
    // with what the test does next.
    void start(App& app) {
        app.startup(context.get_token());
        ASSERT_TRUE(shell.waitFor("batchComplete"));
        app.waitForBackgroundTasks();
    }
    static Alert alert(Alert::Kind kind, const std::string& subject) {
        return {kind, targetKey("Srv1", "Shop", "https://shop.example.test/"), "Srv1", "Shop",
                "https://shop.example.test/", "", subject, "About the shop: " + subject};
    }
    // Reads the settings at the moment of the call, so an alert sent after UpdateConfig goes out
    // with the new ones.
    void send(App& app, Alert::Kind kind, const std::string& subject) {
        const CheckResult result = testing::resultOf("Srv1", "Shop", "https://shop.example.test/", Status::Down);
        app.sendAlert(alert(kind, subject), result, app.configInForce()->settings);
    }
    // The same order as for the courier: set the clock, wake the workers, then wait until their
    // work is done.
    void moveTo(std::int64_t sinceT0, App& app) {
        now = kT0 + sinceT0;
        app.pokeOutbox();
        app.waitForBackgroundTasks();
    }
    // Reads the log afresh on each call and counts occurrences of the text, not lines.
    std::size_t logCount(const std::string& text) {
        const std::string log = testing::readFile(home.logFile());
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    nlohmann::json outbox(App& app) { return nlohmann::json::parse(*app.GetOutbox(100)); }
};

// Runs two servers side by side: one answers each message with a temporary refusal, the other
// accepts. The session counts of the two show which settings an attempt used.
TEST_F(AppOutbox, ARefusedAlertIsRetriedWithTheSettingsInForceInItsTargetsOrderAndLoggedOnce) {
    testing::SmtpScript refusing;
    refusing.messageReply = "451 4.3.0 Try again later";
    testing::SmtpServer down(refusing), up;
    writeConfig(mailSettings("127.0.0.1", down.port()));
    App app(shell, options());
    start(app);

    send(app, Alert::Kind::Down, "DOWN: Srv1 Shop");
    app.waitForBackgroundTasks();
    ASSERT_TRUE(down.waitStarted(1));
    EXPECT_EQ(logCount("Email error: "), 1u);
    EXPECT_NE(testing::readFile(home.logFile()).find("451 4.3.0 Try again later"), std::string::npos);
    nlohmann::json failed = nlohmann::json::parse(shell.payloads("mailOutcome").back());
    EXPECT_EQ(failed["sent"], false);
    EXPECT_EQ(failed["nextAt"], kT0 + 30 * kSecond);

    // Its RECOVERY, made while the DOWN waits, never goes first.
    send(app, Alert::Kind::Recovery, "RECOVERY: Srv1 Shop");
    moveTo(10 * kSecond, app);
    // At 10 s the DOWN is not yet due again, and the RECOVERY behind it must not open a session
    // either, so the first attempt is still the only one.
    EXPECT_EQ(down.sessionsStarted(), 1u);
    nlohmann::json listed = outbox(app);
    ASSERT_EQ(listed["entries"].size(), 2u);
    EXPECT_EQ(listed["failingSince"], kT0);
    // The list has the newest entry first, so index 1 is the DOWN with its one failed attempt and
    // index 0 is the RECOVERY.
    EXPECT_EQ(listed["entries"][1]["state"], "waiting");
    EXPECT_EQ(listed["entries"][1]["attempts"], 1);
    EXPECT_EQ(listed["entries"][1]["lastError"].get<std::string>().find("451"), 0u);

    // The mail settings changed meanwhile: the retry uses the new server, which accepts.
    FullConfig config = *app.configInForce();
    config.settings.emailSMTP_Port = up.port();
    ASSERT_TRUE(app.UpdateConfig(config));
    moveTo(30 * kSecond, app);
    ASSERT_TRUE(up.waitStarted(2));
    // Session 0 carries the DOWN and session 1 the RECOVERY, so the order held although both went
    // out after the same move of the clock.
    EXPECT_NE(up.session(0).data.at(0).find("Subject: DOWN: Srv1 Shop"), std::string::npos);
    EXPECT_NE(up.session(1).data.at(0).find("Subject: RECOVERY: Srv1 Shop"), std::string::npos);
    EXPECT_EQ(down.sessionsStarted(), 1u);

    listed = outbox(app);
    EXPECT_EQ(listed["failingSince"], nullptr);
    for (const auto& entry : listed["entries"]) EXPECT_EQ(entry["state"], "sent") << entry.dump();
    EXPECT_EQ(logCount("Email error: "), 1u);  // the retries said nothing more
    // The history lists the first failure and the delivery, each with its target.
    ASSERT_TRUE(app.historyStore()->flush());
    const nlohmann::json mails = nlohmann::json::parse(*app.GetMails(10));
    // Three rows, newest first: the RECOVERY delivered, the DOWN delivered and, oldest, the DOWN's
    // first failure.
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[2]["sent"], false);
    EXPECT_EQ(mails[1]["sent"], true);
    EXPECT_EQ(mails[0]["subject"], "RECOVERY: Srv1 Shop");
    EXPECT_EQ(mails[0]["key"], targetKey("Srv1", "Shop", "https://shop.example.test/"));
}

TEST_F(AppOutbox, AnAlertNoServerTakesForADayIsDroppedWithOneLineAndARestartResumesTheRest) {
    writeConfig(mailSettings("127.0.0.1", "1"));  // nothing listens on port 1
    {
        App app(shell, options());
        start(app);
        send(app, Alert::Kind::Down, "DOWN: Srv1 Shop");
        app.waitForBackgroundTasks();
        // Steps of 20 minutes are coarser than the early retries, which then simply happen at the
        // next step. The 72nd step lands exactly on 24 hours, and the loop goes on to 25 hours to
        // show that nothing more is logged after the drop.
        for (std::int64_t at = 0; at <= 25 * kHour; at += 20 * kMinute) moveTo(at, app);
        EXPECT_EQ(logCount("Email error: "), 1u);
        EXPECT_EQ(logCount("Email dropped after 24 h: DOWN: Srv1 Shop"), 1u);
        nlohmann::json dropped = nlohmann::json::parse(shell.payloads("mailOutcome").back());
        EXPECT_EQ(dropped["dropped"], true);
        EXPECT_EQ(outbox(app)["entries"][0]["state"], "dropped");

        // Sent at 25 h to the port where nothing listens, this alert fails once and is left
        // waiting with its retry due 30 s later.
        send(app, Alert::Kind::Recovery, "RECOVERY: Srv1 Shop");
        app.waitForBackgroundTasks();
        app.shutdown();
    }
    // The next start finds the waiting RECOVERY and delivers it when its retry falls due.
    testing::SmtpServer up;
    {
        writeConfig(mailSettings("127.0.0.1", up.port()));
        std::stop_source again;
        // A new shell, so that the wait below sees the batchComplete of this start and not the one
        // recorded for the first program.
        testing::RecordingShell secondShell;
        App app(secondShell, options());
        app.startup(again.get_token());
        ASSERT_TRUE(secondShell.waitFor("batchComplete"));
        app.waitForBackgroundTasks();
        // The clock still stands at 25 h, half a minute before the stored retry time, so a restart
        // alone must not trigger a delivery.
        EXPECT_EQ(up.sessionsStarted(), 0u);  // not before its time
        moveTo(25 * kHour + 30 * kSecond, app);
        ASSERT_TRUE(up.waitStarted(1));
        EXPECT_NE(up.session(0).data.at(0).find("Subject: RECOVERY: Srv1 Shop"), std::string::npos);
    }
}

TEST_F(AppOutbox, OfflineHoldsMailToServersElsewhereAndExcusesOnlyTransportFailuresOfSitesElsewhere) {
    std::mutex mu;
    std::vector<std::string> hosts;
    AppOptions opts = options();
    // Replaces the SMTP client: each request is accepted and only its host noted, so the test can
    // name a remote server without any network traffic.
    opts.deliverMail = [&](const MailRequest& request, std::stop_token) -> std::optional<std::string> {
        std::lock_guard lock(mu);
        hosts.push_back(request.host);
        return std::nullopt;
    };
    writeConfig(mailSettings("mail.example.test", "25"));
    App app(shell, opts);
    start(app);
    EXPECT_FALSE(nlohmann::json::parse(shell.payloads("summary").back())["offline"]);

    app.networkAvailable(false);
    EXPECT_TRUE(nlohmann::json::parse(shell.payloads("summary").back())["offline"]);
    const Settings settings = app.configInForce()->settings;
    struct Case {
        const char* what;
        std::string url;
        bool responded;
        bool alert;
    };
    // A failure is excused only if the site is elsewhere and did not answer. An error page proves
    // that the site was reached, and an address on this computer does not need the network.
    const std::vector<Case> cases = {
        {"a transport failure elsewhere", "https://shop.example.test/", false, false},
        {"a server error page elsewhere", "https://api.example.test/", true, true},
        {"a transport failure on this computer", "http://127.0.0.5:1/", false, true},
        {"a transport failure at localhost", "http://localhost:1/", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckResult result = testing::resultOf("Srv", c.what, c.url, Status::Down);
        result.responded = c.responded;
        const Decision decision = app.decideAlerts(result, settings, nullptr);
        EXPECT_EQ(decision.alert.has_value(), c.alert);
        EXPECT_EQ(decision.recheckAtMs, std::nullopt);
    }
    // The mail server is elsewhere: the alert waits, untried, and the Mail view says why.
    send(app, Alert::Kind::Down, "DOWN: Srv1 Shop");
    moveTo(kHour, app);
    EXPECT_TRUE(hosts.empty());
    EXPECT_EQ(outbox(app)["entries"][0]["held"], true);

    // Counted before the network returns, so that the wait below is for one more batch and cannot
    // be met by an earlier one.
    const std::size_t batches = shell.count("batchStart");
    app.networkAvailable(true);
    app.waitForBackgroundTasks();
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(hosts, (std::vector<std::string>{"mail.example.test"}));
    }
    EXPECT_FALSE(nlohmann::json::parse(shell.payloads("summary").back())["offline"]);
    // The network's return runs a batch at once, and the failure elsewhere is judged again.
    ASSERT_TRUE(shell.waitFor("batchStart", batches + 1));
    // The same kind of failure as the first case above, which gave no alert while offline, now
    // gives one.
    const Decision judged =
        app.decideAlerts(testing::resultOf("Srv", "again", "https://shop.example.test/", Status::Down), settings, nullptr);
    EXPECT_TRUE(judged.alert.has_value());

    // A mail server on this computer is tried while offline.
    FullConfig config = *app.configInForce();
    config.settings.emailSMTP_Host = "127.0.0.1";
    ASSERT_TRUE(app.UpdateConfig(config));
    app.networkAvailable(false);
    send(app, Alert::Kind::Recovery, "RECOVERY: Srv1 Shop");
    app.waitForBackgroundTasks();
    std::lock_guard lock(mu);
    EXPECT_EQ(hosts, (std::vector<std::string>{"mail.example.test", "127.0.0.1"}));
}

// The computer sleeps from kT0 to one hour later. Whether a failure counts depends on when its
// check ran in relation to that span.
TEST_F(AppOutbox, AFailureInFlightAcrossASleepOwesNothingAndTheWakeRunsABatch) {
    AppOptions opts = options();
    opts.intervalUnit = 10ms;  // the wake's 5 s become 50 ms
    writeConfig(mailSettings("127.0.0.1", "1"));
    App app(shell, opts);
    start(app);
    const Settings settings = app.configInForce()->settings;
    auto at = [](std::int64_t ms) { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };

    app.preparingForSleep(true);  // at kT0
    now = kT0 + kHour;
    // Taken before the wake is announced, so the batch waited for must be one that starts after
    // it.
    const std::size_t batches = shell.count("batchStart");
    app.preparingForSleep(false);
    ASSERT_TRUE(shell.waitFor("batchStart", batches + 1));

    struct Case {
        const char* what;
        std::int64_t endedAt;  // from kT0; every check took 10 s
        bool alert;
    };
    // With 10 s per check, the first ran from -70 s to -60 s, before the sleep. The second ended 5
    // s after the wake and so seems to have begun 5 s before it, which places it across the sleep.
    // The third began 50 s after the wake.
    const std::vector<Case> cases = {
        {"ended before the sleep", -kMinute, true},
        {"in flight when the computer slept, failed after the wake", kHour + 5 * kSecond, false},
        {"started after the wake", kHour + kMinute, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.what;
        // The end time is built into the address, so each case is a target of its own and cannot
        // be affected by the decision made for another.
        const CheckResult result = testing::resultOf("Srv", name, "https://" + std::to_string(c.endedAt) + ".example.test/",
                                                     Status::Down, 10s, "timeout", at(kT0 + c.endedAt));
        EXPECT_EQ(app.decideAlerts(result, settings, nullptr).alert.has_value(), c.alert);
    }
}

}  // namespace
}  // namespace tallowick
