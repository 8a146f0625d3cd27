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

#include "log/activity_log.h"
#include "config/config.h"
#include "base/error.h"
#include "monitor/http_probe.h"
#include "shell_port.h"
#include "alerts/smtp_client.h"
#include "base/task_group.h"
#include "history/history_store.h"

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

// A check's elapsed time in seconds: the whole seconds plus the remaining nanoseconds, so a long
// duration loses no precision on the way to a double. Decides SLOW and is printed in the check
// line and in alert mails.
double elapsedSeconds(std::chrono::nanoseconds elapsed);

// The key of a target's alert state: its server label, name label and address together, so two
// targets on one address with other labels never share a state. Also names the target to the
// desktop (notification ids). JSON array text, so no label can run into the next.
std::string alertKey(std::string_view labelServer, std::string_view labelName, std::string_view url);

// The monitor timer's period for intervalSeconds, one interval second lasting `unit`: 0 or less
// means 60. A count too large to be held in 64-bit nanoseconds (about 292 years) saturates to the
// largest period, so such a timer never ticks in practice; restarts and Check Now still run.
std::chrono::nanoseconds monitorTimerPeriod(std::int64_t intervalSeconds,
                                            std::chrono::nanoseconds unit = std::chrono::seconds(1));

// The one-slot restart queue: senders never wait, a second pending signal is dropped.
class RestartChannel {
public:
    // Returns false when a signal was already pending (the new one is dropped).
    bool trySend();
    // Takes the pending signal, if any.
    bool tryReceive();
    bool pending() const;

    // The monitor loop waits on these together with its timer and the context.
    std::mutex& mutex() { return mu_; }
    std::condition_variable_any& changed() { return cv_; }
    bool pendingLocked() const { return full_; }
    void takeLocked() { full_ = false; }

private:
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    bool full_ = false;
};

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
};

// An alert decided for one check: its mail's subject, and what its desktop notice names.
struct Alert {
    enum class Kind { Down, Recovery, Slow };
    Kind kind = Kind::Down;
    std::string key;  // alertKey of the target
    std::string subject;
    std::string labelServer;
    std::string labelName;
    std::string message;  // the check's message (empty for UP and SLOW)
};

// What became of one mail delivery.
struct MailDelivery {
    enum class State {
        NotTried,  // the settings name no SMTP host or no recipient
        Sent,
        Failed,
    };
    State state = State::NotTried;
    std::string failure;  // Failed: the failure's text
};

struct CheckOutcome {
    std::string line;    // the check line
    std::string status;  // "UP", "SLOW" or "DOWN"
    double seconds = 0;
    std::string message;
    std::optional<Alert> alert;  // the alert this check made, if any
};

// Above this many alerts in one batch, one summary notice stands for them all.
inline constexpr std::size_t kNoticesBeforeSummary = 5;
// The desktop notices for one batch's alerts, in the order the alerts came: one per target (its
// latest alert wins, so the desktop never gets two notices for one target at once), or, past
// kNoticesBeforeSummary, one summary notice in their place.
std::vector<Notice> alertNotices(const std::vector<Alert>& alerts);
// The notice after the first batch: the targets DOWN at start (`down`: DOWN alerts, their mail
// subjects unused), none when nothing is DOWN.
std::optional<Notice> startNotice(const std::vector<Alert>& down);
// The notice that says monitoring goes on with the window closed.
Notice backgroundNotice();
inline constexpr std::string_view kNotificationsUnavailableText = "Desktop notifications are unavailable";

// The counts behind the summary line and the window title, over the configured targets that have
// a result.
struct StatusSummary {
    std::int64_t down = 0;
    std::int64_t slow = 0;
    std::int64_t up = 0;
    std::int64_t paused = 0;  // not counted in the others, whatever their last result
};
// "Tallowick" while nothing has a result; then the worst status with its count, or "all UP".
std::string windowTitle(const StatusSummary& summary);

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
    // Saves `config` / writes the default text. The page's answer in words is configAnswer's.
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
    // Sends "Tallowick test mail" with these mail settings (saved or not; a protected password is
    // revealed as for any mail); the failure's exact text when it is not sent.
    Result<void> SendTestMail(const Settings& mail);
    std::string GetDefaultConfig() const;
    // Pauses or resumes every configured target with this key, and saves the configuration.
    Result<void> SetPaused(const std::string& key, bool paused);
    // Where the history store is (or would be) kept; empty when the home folder is unknown.
    std::string historyFilePath() const;
    // The folder of "config", "log" or "history".
    Result<std::string> folderOf(std::string_view kind) const;
    // Start at login (app_autostart.cpp): the entry in the autostart folder starts this very
    // executable; it acts at once, outside the configuration file.
    AutostartState GetAutostart() const;
    Result<AutostartState> SetAutostart(bool on);

    // Internal operations (public for tests; the page cannot reach them).
    void runMonitor();
    void doBatchLogic(std::function<void(const std::vector<std::string>&)> onComplete);
    // The token every batch, check and mail task obeys; it ends with the application context or
    // with shutdown().
    std::stop_token stopToken() const { return stop_.get_token(); }
    std::vector<Target> getMonitorTargets();
    CheckOutcome checkTarget(const Target& target, ActivityLogger* logger, const Settings& settings,
                             bool skipAlerts);
    // The second half of a check, once its exchange has ended: the status word, the line, the log,
    // the page and alert tracking. `key`: the target's alertKey.
    CheckOutcome reportCheck(const Target& target, const std::string& key, const ProbeResult& probe,
                             ActivityLogger* logger, const Settings& settings, bool skipAlerts);
    // Returns the alert it made, if any; the mail is on its way by then.
    std::optional<Alert> handleAlerts(const std::string& labelServer, const std::string& labelName,
                                      const std::string& url, const std::string& status,
                                      std::chrono::nanoseconds elapsed, const std::string& message,
                                      const Settings& settings);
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

    // Snapshots for tests and the bridge.
    std::shared_ptr<const FullConfig> configInForce();
    std::map<std::string, std::string> lastStatesSnapshot();
    std::map<std::string, std::int64_t> slowCountSnapshot();
    std::map<std::string, bool> slowAlertSentSnapshot();
    ActivityLogger* currentLogger() const { return logger.load(std::memory_order_acquire); }
    RestartChannel& restartChannel() { return restartChan; }
    bool batchRunning();
    // True once the monitor loop has started its timer, so the time to the next tick is known.
    bool nextTickKnown() const { return nextTick_.load() != 0; }
    StatusSummary statusSummary();
    // Opens the history store (state folder, or AppOptions::historyPath) and forwards its state
    // changes to the page; start-up calls it before the monitor starts.
    void openHistory();
    history::HistoryStore* historyStore() { return history_.get(); }
    // Waits until TriggerCheck batches and alert mails started so far have finished (tests).
    void waitForBackgroundTasks();
    // Waits until the monitor loop has returned; false when `limit` passes first (tests).
    bool waitMonitorStopped(std::chrono::milliseconds limit);

private:
    Result<void> backupConfigLocked();
    // Writes `bytes` as config.json (after a backup of the previous text) and applies the record
    // read back; gives where an unreadable config.json was kept aside, if one was.
    Result<std::optional<std::string>> saveConfigText(std::string_view bytes);
    Result<void> applyConfigFile(const std::string& path);
    // Makes `config` the configuration in force, sends configUpdated and the restart signal.
    void applyAndAnnounce(FullConfig config);
    std::string configPath() const;
    void emit(std::string_view name, std::optional<std::string> payloadJson = std::nullopt);
    // The batch events, recorded so that pageReady() can replay the latest batch; the record and
    // the event go out under one lock, so a replay never misses a line nor repeats one.
    void emitBatchStart();
    void emitCheckLine(const std::string& line);
    void emitBatchComplete();
    // A check's result reached the page: the present status, its event, the summary and title.
    // `key`: the target's alertKey.
    void notePresent(const Target& target, const std::string& key, const CheckOutcome& outcome,
                     std::chrono::system_clock::time_point endedAt);
    // handleAlerts for a check whose target's alertKey is known already.
    std::optional<Alert> handleAlerts(const std::string& key, const std::string& labelServer,
                                      const std::string& labelName, const std::string& url,
                                      const std::string& status, std::chrono::nanoseconds elapsed,
                                      const std::string& message, const Settings& settings);
    // A mail's outcome: kept in the history and shown by the page.
    void recordMail(const std::string& subject, const std::string& recipients,
                    const std::optional<std::string>& failure, const std::optional<history::TargetId>& about);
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

    // The fields below keep the order and the guards documented for App.
    std::stop_token ctx;                       // written once by startup
    bool monitorRunning = false;               // mu
    std::mutex mu;
    std::map<std::string, std::string> lastStates;      // mu
    std::map<std::string, std::int64_t> slowCount;      // mu
    std::map<std::string, bool> slowAlertSent;          // mu
    std::shared_ptr<const FullConfig> cfg;              // mu; replaced whole, never changed in place
    std::atomic<ActivityLogger*> logger{nullptr};       // published once by the monitor task
    RestartChannel restartChan;
    std::mutex checkMu;
    bool checkRunning = false;                 // checkMu

    std::unique_ptr<ActivityLogger> loggerOwner_;  // written once, before `logger` is published
    std::mutex storeMu_;                           // the store lock
    HttpProbe probe_;
    std::stop_source stop_;                        // the one stop token (see shutdown())
    std::optional<std::stop_callback<std::function<void()>>> onContextEnd_;
    std::once_flag shutdownOnce_;

    struct BatchRecord {
        bool started = false;
        bool complete = false;
        std::vector<std::string> lines;
    };
    std::mutex replayMu_;
    BatchRecord latestBatch_;                      // replayMu_
    std::atomic<std::chrono::steady_clock::rep> nextTick_{0};  // steady clock ticks; 0 = none yet
    TaskGroup tasks_;                              // TriggerCheck batches and alert mails
    std::mutex monitorStateMu_;
    std::condition_variable monitorStopped_;
    bool monitorReturned_ = false;                 // monitorStateMu_
    std::jthread monitorThread_;

    struct Present {
        std::string status;
        std::int64_t sinceMs = 0;  // first result of the present run of `status` this session
        std::int64_t atMs = 0;
        double seconds = 0;
        std::string message;
    };
    std::mutex presentMu_;
    std::map<std::string, Present> present_;       // presentMu_; by alertKey
    std::string announcedSummary_;                 // presentMu_; the last summary sent
    std::string announcedTitle_;                   // presentMu_; the last title set
    std::map<std::string, std::int64_t> pausedAt_; // presentMu_; when this session paused a target
    // The summary's counts, kept up to date check by check: recounting every configured target
    // after each check made a batch of n targets cost n² key lookups. Recounted only when the
    // configuration in force is another one.
    struct SummaryCounts {
        std::shared_ptr<const FullConfig> config;  // the configuration the counts are for
        std::map<std::string, bool> counted;      // key → checked and not paused
        StatusSummary counts;
    };
    SummaryCounts summaryCounts_;                  // presentMu_
    void countStatus(const std::string& status, int step);  // presentMu_ held
    std::unique_ptr<history::HistoryStore> history_;  // set by startup, before the monitor starts
    std::optional<std::string> configError_;       // mu; why config.json did not load at start

    std::mutex noticeMu_;
    bool unavailableTold_ = false;                 // noticeMu_
    bool backgroundTold_ = false;                  // noticeMu_
};

}  // namespace tallowick
