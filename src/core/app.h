// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one backend object. Every bound operation of the page is a method of App; the window shell
// reaches the rest of the program only through it, and App reaches the shell only through
// ShellPort.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerts/alert_policy.h"
#include "alerts/certificate_warning.h"
#include "alerts/channel.h"
#include "alerts/courier.h"
#include "alerts/mail_delivery.h"
#include "alerts/notices.h"
#include "alerts/outbox.h"
#include "alerts/smtp_client.h"
#include "base/error.h"
#include "base/task_group.h"
#include "config/config.h"
#include "config/window_state.h"
#include "history/history_store.h"
#include "log/activity_log.h"
#include "monitor/http_probe.h"
#include "monitor/present_state.h"
#include "monitor/schedule.h"
#include "monitor/verdict.h"
#include "shell_port.h"

namespace tallowick {

// The name of the program's folders (configuration, state, log).
inline constexpr std::string_view kProgramFolder = "Tallowick";

// Whether the program starts at login, and the desktop entry that says so.
struct AutostartState {
    bool enabled = false;
    std::string path;  // where the entry is (or would be) kept; empty when the home is unknown
};

// What a save of config.json did besides writing it.
struct ConfigSaved {
    std::optional<std::string> keptAs;  // where an unreadable config.json was kept aside, if one was
};
// The words the page gets for a save: `success` ("Settings saved successfully" for UpdateConfig,
// "success" for ResetConfig) with where an unreadable file went, or "Error: " and the failure.
std::string configAnswer(std::string_view success, const Result<ConfigSaved>& saved);

struct AppInfo {
    std::string version;
    // Where the program keeps its files.
    std::string configPath, logPath, historyPath;
};

// "v" + productVersion of a project-information document, "v0.0.0" when it has none or does not
// decode.
std::string versionFromAppInfo(std::string_view document);

// Knobs with the program's defaults; tests shorten the waits.
struct AppOptions {
    std::chrono::nanoseconds checkTimeLimit = std::chrono::seconds(10);
    // How many checks of a batch run side by side (the benchmark compares with one at a time).
    ProbeBounds checkBounds = kCheckBounds;
    // How long one second of intervalSeconds lasts (tests make it short).
    std::chrono::nanoseconds intervalUnit = std::chrono::seconds(1);
    SmtpOptions smtp{};
    std::string extraHttpCaFile;  // PEM trust anchors added to the checks (tests)
    // Replaces the SMTP exchange (tests record mails): returns the failure to log, if any.
    std::function<std::optional<std::string>(const MailRequest&, std::stop_token)> deliverMail;
    // Keep check results and mail outcomes in the history store (the benchmark turns it off to
    // measure what it costs a batch).
    bool history = true;
    // Where the store lives; empty: history.sqlite3 in the state folder.
    std::string historyPath;
    // Alerts wait in an outbox until delivered, retried for 24 hours, once startup has opened it
    // (off, or when it cannot be written: one attempt each). Empty path: outbox.sqlite3 in the
    // state folder.
    bool outbox = true;
    std::string outboxPath;
    // How long one delivery to a channel (ntfy, webhook) may take.
    std::chrono::nanoseconds channelTimeLimit = std::chrono::seconds(10);
    // The clock the outbox's retries, the computer's sleep and the age of a target's last fresh
    // certificate reading are reckoned by (tests move it); empty: the system clock.
    std::function<std::int64_t()> nowMs;
    // Where the window's size and the page's view are remembered; empty: window.json in the state
    // folder.
    std::string windowStatePath;
};

// The settings as the page receives them in events: every channel token in its protected form, so
// a token written in clear by hand never travels to the page (one that cannot be protected is
// left out).
Settings settingsForPage(const Settings& settings);

// The page's checkResult event for a result (sent right after its line, as newLog).
std::string checkResultJson(const CheckResult& result, const AlertView& view = {});

// The page's forms of a confirmation in progress and of a silence (null when there is none).
nlohmann::json confirmingJson(const std::optional<Confirming>& confirming);
nlohmann::json silenceJson(const std::optional<Silence>& silence);
// The page's form of a certificate reading made at `readAtMs` (null when there is none).
nlohmann::json certificateJson(const std::optional<CertificateReading>& certificate, std::int64_t readAtMs);

// A dated backup of config.json that loads (app_config_trouble.cpp).
struct ConfigBackup {
    std::string name;            // config_YYYYMMDD_HHMMSS.json, in the configuration folder
    std::int64_t savedAtMs = 0;  // its stamp, read as local time
    FullConfig config;
};
// The newest dated backup in `folder` that loads without an error, reading at most `tries` of
// them from the newest; none when there is none.
std::optional<ConfigBackup> newestLoadableBackup(const std::string& folder, std::size_t tries = 20);
// "line 131, column 3" of a syntax error's text: {131, 3}; nothing for other texts.
std::optional<std::pair<int, int>> errorLineColumn(std::string_view message);

// Where the window's memory is kept under these options (empty when the home folder is unknown).
std::string windowStateFile(const AppOptions& options);

// The configured target with this key, if any (paused ones included).
const Target* configuredTarget(const FullConfig& config, std::string_view key);

// The alert rules of the settings: a value out of its range means the default.
AlertRules alertRulesOf(const Settings& settings);
// What silences `target`'s alerts: every target's mute, its own, its maintenance windows.
SilenceRules silenceRulesOf(const Settings& settings, const Target& target);

class App {
public:
    explicit App(ShellPort& shell, AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start-up hook: folders, default file, load, the configuration in force, the error box,
    // then the monitor loop. The end of `context` stops the backend (see shutdown()).
    void startup(std::stop_token context);

    // The page's document is ready: sends settingsLoaded with the seconds left until the next
    // timer tick, then replays the latest batch, so a new page shows the present at once.
    void pageReady();

    // Ends the program's work, in this order and only this order:
    //   1. the shell gives up the single-instance name, so a new start never hands its window
    //      to a process that is going away;
    //   2. the stop token ends: a running batch stops admitting checks and aborts those in
    //      flight, mail deliveries abort, nothing is logged or mailed afterwards; the monitor
    //      loop and every background task are joined;
    //   3. the shell closes the page bridge (no call reaches a stopped backend).
    // Idempotent; the destructor calls it.
    void shutdown();

    // Bound operations.
    void StartMonitor();
    void TriggerCheck();
    Result<std::string> GetConfig();
    Result<void> SaveConfig(const ConfigValue& value);
    // Saves `config` / writes the default text, each keeping the file it replaces as a backup
    // first. The page's answer in words is configAnswer's.
    Result<ConfigSaved> UpdateConfig(const FullConfig& config);
    Result<ConfigSaved> ResetConfig();
    Result<void> BackupConfig();
    AppInfo GetAppInfo() const;
    // History: JSON texts for the page (see app_history.cpp for their shape).
    Result<std::string> GetStatusBoard();
    Result<std::string> GetTargetHistory(const std::string& key, std::int64_t fromMs, std::int64_t toMs);
    Result<std::string> GetHistoryInfo();
    Result<void> ClearHistory();
    Result<std::string> ExportHistoryCsv(const std::string& key, std::int64_t fromMs, std::int64_t toMs);
    // Mail outcomes, newest first, as JSON for the page.
    Result<std::string> GetMails(std::int64_t limit);
    // The outbox (app_outbox.cpp): its alerts as JSON for the Mail view, newest first; a waiting
    // alert tried now, or given up by the user.
    Result<std::string> GetOutbox(std::int64_t limit);
    Result<void> RetryOutbox(std::int64_t id);
    Result<void> DiscardOutbox(std::int64_t id);
    // Sends "Tallowick test mail" with these mail settings (saved or not; a protected password is
    // revealed as for any mail); the failure's exact text when it is not sent.
    Result<void> SendTestMail(const Settings& mail);
    // Sends a "TEST" alert to the saved channel of this name, now and outside the outbox:
    // {"ok", "status" (0 when no answer came), "answer" (the answer's first bytes, or why none
    // came)}. Fails when no usable channel has the name.
    Result<std::string> TestChannel(const std::string& name);
    std::string GetDefaultConfig() const;
    // Holds back every alert for `length` from now: the settings' mutedUntil, saved through the
    // normal save path as the settings editor saves it; a mute already lasting longer stays.
    // Returns at once; a failure is told in the activity log. muteAllFor does it on the caller's
    // thread and says why it failed.
    void MuteAll(std::chrono::minutes length);
    Result<void> muteAllFor(std::chrono::minutes length);
    // Pauses or resumes every configured target with this key, and saves the configuration.
    Result<void> SetPaused(const std::string& key, bool paused);
    // Mutes every configured target with this key until `until` (RFC 3339, stored in UTC as
    // "YYYY-MM-DDTHH:MM:SSZ"), or unmutes it when `until` is empty, and saves the configuration.
    // A text that is no such time is refused and nothing changes.
    Result<void> SetMuted(const std::string& key, const std::string& until);
    // config.json did not load at start (app_config_trouble.cpp). GetConfigTrouble is the page's
    // account of it (null once a save mended it): the error, its line and column or the member a
    // mismatch names, and the newest backup that loads. MonitorWithBackup puts that backup in
    // force without writing anything; RestoreConfigBackup saves it as config.json through the
    // normal save path. Both take only the backup GetConfigTrouble offers.
    std::string GetConfigTrouble();
    Result<void> MonitorWithBackup(const std::string& name);
    Result<ConfigSaved> RestoreConfigBackup(const std::string& name);
    // Where the history store is (or would be) kept; empty when the home folder is unknown.
    std::string historyFilePath() const;
    // The folder of "config", "log" or "history".
    Result<std::string> folderOf(std::string_view kind) const;
    // Start at login (app_autostart.cpp): the entry in the autostart folder starts this very
    // executable; it acts at once, outside the configuration file.
    AutostartState GetAutostart() const;
    Result<AutostartState> SetAutostart(bool on);
    // The view the page was last left on, "log" or "board", and the page's word that it changed
    // (app_window.cpp). Kept with the window's size in windowMemory(), not in the configuration.
    std::string GetLastView();
    Result<void> RememberView(const std::string& view);

    // The window's remembered size and view: the shell reads it to open the window and tells it
    // the window's size as the window goes.
    WindowMemory& windowMemory() { return windowMemory_; }

    // Internal operations (public for tests; the page cannot reach them).
    void runMonitor();
    // One batch over every target that is not paused: checked, reported, alerted on and kept in
    // the history. Only the first batch passes `onComplete`, which hears the batch's log lines.
    void runBatch(std::function<void(const std::vector<std::string>&)> onComplete);
    // The token every batch, check and mail task obeys; it ends with the application context or
    // with shutdown().
    std::stop_token stopToken() const { return stop_.get_token(); }
    std::vector<Target> getMonitorTargets();
    // One target checked on its own and reported as a batch reports it.
    CheckResult checkTarget(const Target& target, ActivityLogger* logger, const Settings& settings, bool skipAlerts);
    // The alert policy's decision on `result` (a re-check it asks for is queued); `target`, the
    // configured target it is of, gives its mute and maintenance.
    Decision decideAlerts(const CheckResult& result, const Settings& settings, const Target* target);
    // Both at once, for a result of no configured target.
    std::optional<Alert> handleAlerts(const CheckResult& result, const Settings& settings);
    // Sends a decided alert by mail and to every channel that wants it (nothing is awaited).
    void sendAlert(const Alert& alert, const CheckResult& result, const Settings& settings);
    // The re-checks due now, checked together as a batch is, outside any batch; the monitor loop
    // runs them (public for tests).
    void runDueRechecks();
    // `about`: the target an alert mail is about, so its history lists the mail.
    void sendEmail(const std::string& subject, const std::string& body, const Settings& settings,
                   std::stop_token stop = {}, std::optional<history::TargetId> about = std::nullopt);
    // One delivery. Records the outcome (history, the page's mailOutcome) unless it was not tried.
    MailDelivery deliverEmail(const std::string& subject, const std::string& body, const Settings& settings,
                              std::stop_token stop, std::optional<history::TargetId> about);

    // Desktop notices (app_notify.cpp). The shell found no notification service on the session
    // bus once a page was ready: the page is told (notificationsUnavailable), once per run, unless
    // notifications are off.
    void notificationsUnavailable();
    // The window closed, or the program started without one: true when monitoring goes on
    // without a window (keepMonitoringWhenClosed); the desktop is then told so, once per run.
    bool keepsRunningWithoutWindow();

    // The computer itself (app_host.cpp). The shell reports whether the computer has a network at
    // all (at start and on every change), and when it is about to sleep (true) and has woken
    // (false). Both only note the news and wake the monitor loop; they never wait.
    void networkAvailable(bool available);
    void preparingForSleep(bool sleeping);

    // Snapshots for tests and the bridge.
    std::shared_ptr<const FullConfig> configInForce();
    // The alert policy's memory: each target's last status, SLOW count and whether its SLOW
    // alert went out.
    std::map<std::string, Status> lastStatesSnapshot();
    std::map<std::string, std::int64_t> slowCountSnapshot();
    std::map<std::string, bool> slowAlertSentSnapshot();
    ActivityLogger* currentLogger() const { return logger.load(std::memory_order_acquire); }
    RestartChannel& restartChannel() { return restartChan; }
    bool batchRunning();
    // True once the monitor loop has started its timer, so the time to the next tick is known.
    bool nextTickKnown() const { return nextTick_.load() != 0; }
    StatusSummary statusSummary() { return present_.summary(); }
    // Opens the history store (state folder, or AppOptions::historyPath) and forwards its state
    // changes to the page; start-up calls it before the monitor starts.
    void openHistory();
    history::HistoryStore* historyStore() { return history_.get(); }
    // Opens the outbox and starts its deliveries; start-up calls it before the monitor starts.
    void openOutbox();
    Outbox* outbox() { return outbox_.get(); }
    // The clock of the outbox, the computer's sleep and a certificate reading's age
    // (AppOptions::nowMs, or the system clock).
    std::int64_t clockMs() const;
    // The outbox's workers look again at once: the clock was moved, a setting changed (tests).
    void pokeOutbox();
    // Waits until TriggerCheck batches and alert mails started so far have finished, and the outbox
    // has nothing due at the present time (tests).
    void waitForBackgroundTasks();
    // Waits until the monitor loop has returned; false when `limit` passes first (tests).
    bool waitMonitorStopped(std::chrono::milliseconds limit);

private:
    Result<void> backupConfigLocked();
    // Writes `bytes` as config.json (after a backup of the previous text) and applies the record
    // read back; gives where an unreadable config.json was kept aside, if one was. Bytes that would
    // not load are refused with the loading error, and nothing is touched.
    Result<std::optional<std::string>> saveConfigText(std::string_view bytes);
    Result<void> applyConfigFile(const std::string& path);
    // The page's configTrouble event, and the desktop's one notice that nothing is monitored.
    void announceConfigTrouble();
    void noticeUnreadableConfig();
    // The offered backup, if `name` is it.
    Result<ConfigBackup> offeredBackup(const std::string& name);
    // Makes `config` the configuration in force, sends configUpdated and the restart signal.
    void applyAndAnnounce(FullConfig config);
    // Swaps in `config` as the one in force; the present state learns its targets.
    void putInForce(std::shared_ptr<const FullConfig> config);
    std::string configPath() const;
    void emit(std::string_view name, std::optional<std::string> payloadJson = std::nullopt);
    // A check has ended and every target before it in its batch too: the activity log, the present
    // state, the page (its line and its result) and the summary hear of it. The caller hands it to
    // the alert policy and the history.
    void report(const CheckResult& result, ActivityLogger* logger, const AlertView& view = {});
    // A result outside the first batch: the policy decides, the result is reported with what it
    // decided, and its alerts go by mail; they are given back for the desktop notices.
    std::vector<Alert> reportAndAlert(const CheckResult& result, ActivityLogger* logger, const Settings& settings,
                                      const Target* target);
    // The certificate warning `result` is owed under the settings' certWarnDays, sent by mail and
    // remembered in the outbox; none while the target is muted or in maintenance (it is owed after).
    std::optional<Alert> warnCertificate(const CheckResult& result, const Settings& settings, const Target* target);
    // The batch events, recorded so that pageReady() can replay the latest batch; the record and
    // the event go out under one lock, so a replay never misses a line nor repeats one. A batch
    // starts with the number of checks it will report, so the page can count them in.
    void emitBatchStart(std::size_t total);
    void emitCheck(const CheckResult& result, const AlertView& view);
    void emitBatchComplete();
    // One mail attempt with the delivery in force (a test's, or SMTP); the failure, if any.
    std::optional<std::string> attemptMail(const MailRequest& request, std::stop_token stop);
    // The outbox's hooks: an entry delivered with the settings in force, and what each attempt or
    // drop tells the log, the history and the page.
    DeliveryAttempt deliverEntry(const OutboxEntry& entry, std::stop_token stop);
    void entryAttempted(const OutboxEntry& entry, const AttemptOutcome& outcome, const DeliveryAttempt& attempt);
    void entryDropped(const OutboxEntry& entry, const std::string& why);
    // Channels (app_channels.cpp): an alert queued for each channel that wants it; one delivery
    // with the channel as the settings have it now; whether a channel must wait for the network.
    void queueChannelAlerts(const Alert& alert, const CheckResult& result, const Settings& settings);
    DeliveryAttempt deliverToChannel(const OutboxEntry& entry, std::stop_token stop);
    bool channelHeld(std::string_view destination);
    // Says once in the activity log, for each channel the settings hold that cannot be used, why
    // it is skipped.
    void noteUnusableChannels(const Settings& settings);
    // The launch mail: its first attempt here, on the monitor task; its retries from the outbox.
    void sendLaunchMail(const std::string& body, const Settings& settings);
    // True while deliveries to the mail server must wait: the computer is offline and the server
    // is not on it.
    bool mailHeld();
    // The target of an alert by its key, as the history lists it (none once it left the settings).
    std::optional<history::TargetId> historyTargetOf(const std::optional<std::string>& key);
    // A result the computer's own state explains (app_host.cpp): a transport failure of a target
    // not on this computer while it is offline, or of a check in flight across a sleep.
    bool explainedByThisComputer(const CheckResult& result);
    // True while the computer is offline and some configured target is not on it.
    bool offlineShown();
    // Whether `target`'s next check needs a new connection and a full handshake: its last reading
    // of the certificate from one is a day old, so a renewal on a kept connection is seen.
    bool needsFreshCertificate(const Target& target);
    // Notes a result's certificate reading; one from a connection older than the last full
    // handshake is replaced by what that handshake showed.
    void noteCertificate(CheckResult& result);
    // Asks the monitor loop for a batch outside the timer's, `after` from now (an earlier request
    // still pending stands).
    void requestExtraBatch(std::chrono::nanoseconds after);
    // A mail's outcome: kept in the history and shown by the page.
    void recordMail(const std::string& subject, const std::string& recipients,
                    const std::optional<std::string>& failure, const std::optional<history::TargetId>& about,
                    std::optional<std::int64_t> nextTryMs = std::nullopt, bool dropped = false,
                    std::string_view destination = "mail");
    // Tells a new page when the history store is not working (paused, unavailable, behind).
    void announceHistoryTrouble();
    // Sends the summary and sets the window title when either changed (or always when `force`).
    void announceSummary(bool force);
    // A batch has ended: its notices go to the desktop together, unless notifications are off.
    void notifyBatch(const std::vector<Alert>& alerts, const std::vector<Alert>& downAtStart, bool firstBatch);
    void sendNotices(const std::vector<Notice>& notices);
    bool notificationsOff();
    // When the monitor timer ticks next (steady clock), published by the monitor loop.
    void publishNextTick(std::chrono::steady_clock::time_point at);

    ShellPort& shell_;
    AppOptions options_;

    // Locks. A thread that holds more than one took them in this order, and takes none of the
    // later ones' predecessors while it holds a later one:
    //   storeMu_ → replayMu_ → summaryMu_ → (any one of: mu, alertMu_, hostMu_, certMu_, channelMu_, the
    //   present state's own lock, checkMu, noticeMu_, monitorStateMu_, restartChan's, the history store's)
    // The locks in parentheses are leaves: nothing else is taken while one is held, and no call
    // out (to the shell, the page, a mail server) is made under one.
    std::mutex storeMu_;       // config.json and its backups: saves run one after another
    std::mutex replayMu_;      // the latest batch's record and its events
    std::mutex summaryMu_;     // the summary and title last announced, and announcing them and the
                               // monitoring scope to the shell

    std::mutex mu;
    bool monitorRunning = false;                        // mu
    std::shared_ptr<const FullConfig> cfg;              // mu; replaced whole, never changed in place
    std::optional<std::string> configError_;            // mu; why config.json did not load at start
    std::string configMismatchAt_;                      // mu; the member a mismatch named ("": none)
    std::optional<std::string> backupInForce_;          // mu; the backup MonitorWithBackup put in force
    std::jthread monitorThread_;                        // mu

    std::mutex alertMu_;
    AlertPolicy alerts_;                                // alertMu_; its memory is lastStates
    CertificateWarnings certificateWarnings_;           // alertMu_

    PresentState present_;                              // its own lock

    std::atomic<ActivityLogger*> logger{nullptr};       // published once by the monitor task
    std::unique_ptr<ActivityLogger> loggerOwner_;       // written once, before `logger` is published
    RestartChannel restartChan;
    CheckFloor floor_;      // batches and re-checks take turns
    RecheckQueue rechecks_;
    std::mutex checkMu;
    bool checkRunning = false;                          // checkMu

    HttpProbe probe_;
    std::stop_source stop_;                             // the one stop token (see shutdown())
    std::optional<std::stop_callback<std::function<void()>>> onContextEnd_;
    std::once_flag shutdownOnce_;

    struct BatchRecord {
        bool started = false;
        bool complete = false;
        std::size_t total = 0;             // the checks the batch reports when whole
        std::vector<std::string> lines;    // newLog payloads
        std::vector<std::string> results;  // checkResult payloads, one per line
    };
    BatchRecord latestBatch_;                           // replayMu_
    std::atomic<std::chrono::steady_clock::rep> nextTick_{0};  // steady clock ticks; 0 = none yet
    TaskGroup tasks_;                                   // TriggerCheck batches and alert mails
    std::mutex monitorStateMu_;
    std::condition_variable monitorStopped_;
    bool monitorReturned_ = false;                      // monitorStateMu_

    std::string announcedSummary_;                      // summaryMu_; the last summary sent
    std::string announcedTitle_;                        // summaryMu_; the last title set
    std::unique_ptr<history::HistoryStore> history_;    // set by startup, before the monitor starts

    std::unique_ptr<Outbox> outbox_;                    // set by startup, before the monitor starts
    std::unique_ptr<Courier> courier_;                  // delivers outbox_'s alerts
    HttpPoster poster_;                                 // every channel delivery
    std::mutex channelMu_;
    std::vector<std::string> toldChannelProblems_;      // channelMu_; activity-log lines already written
    // courier_ once it runs: the shell's network news may come while start-up is still opening it.
    std::atomic<Courier*> runningCourier_{nullptr};

    // The computer's own state (app_host.cpp).
    std::mutex hostMu_;
    bool offline_ = false;                              // hostMu_
    bool asleep_ = false;                               // hostMu_
    std::int64_t sleptAtMs_ = 0;                        // hostMu_; the latest sleep's start
    std::int64_t wokeAtMs_ = 0;                         // hostMu_; its end
    // Each target's last certificate reading from a full handshake, and when (clockMs()).
    struct FreshCertificate {
        std::int64_t atMs = 0;
        CertificateReading reading;
    };
    std::mutex certMu_;
    std::map<std::string, FreshCertificate> freshCertificate_;  // certMu_

    // When the batch the network's return or a wake asks for is due (steady clock); 0: none.
    std::atomic<std::chrono::steady_clock::rep> extraBatchAt_{0};

    std::mutex noticeMu_;
    bool unavailableTold_ = false;                      // noticeMu_
    bool backgroundTold_ = false;                       // noticeMu_

    WindowMemory windowMemory_{windowStateFile(options_)};  // its own lock
};

}  // namespace tallowick
