// SPDX-License-Identifier: GPL-3.0-or-later
#include "app.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "base/redact.h"
#include "base/start_trace.h"
#include "base/unix_time.h"
#include "config/alert_options.h"
#include "config/json_text.h"
#include "history/csv.h"

namespace tallowick {
namespace {

using Clock = std::chrono::steady_clock;

// Gives one quoted JSON string, the form emitCheck() needs for the payload of "newLog".
std::string jsonString(std::string_view text) {
    std::string out;
    json::appendQuoted(out, text);
    return out;
}

std::string dump(const nlohmann::json& value) {
    // Names, URLs and messages may hold invalid UTF-8. Replacing such bytes avoids the exception
    // dump() would otherwise throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json confirmingJson(const std::optional<Confirming>& confirming) {
    // Becomes a JSON null, so checkResultJson() keeps the same keys whether or not there is
    // something to tell.
    if (!confirming) return nullptr;
    return {{"count", confirming->count}, {"of", confirming->of}};
}

nlohmann::json silenceJson(const std::optional<Silence>& silence) {
    if (!silence) return nullptr;
    // A silence without an end has "until" set to null.
    return {{"kind", silence->kind == Silence::Kind::Muted ? "muted" : "maintenance"},
            {"until", silence->untilMs ? nlohmann::json(*silence->untilMs) : nlohmann::json(nullptr)}};
}

nlohmann::json certificateJson(const std::optional<CertificateReading>& certificate, std::int64_t readAtMs) {
    if (!certificate) return nullptr;
    // The days left count from the moment of the reading, not from now, so a result replayed later
    // by pageReady() still agrees with its "readAt".
    return {{"notAfter", certificate->notAfterMs},
            {"daysLeft", history::certificateDaysLeft(readAtMs, certificate->notAfterMs)},
            {"subject", certificate->subject},
            {"issuer", certificate->issuer},
            {"readAt", readAtMs}};
}

std::string checkResultJson(const CheckResult& result, const AlertView& view) {
    // The URL loses its credentials before it goes to the page. "at" and the certificate's
    // "readAt" both come from endedAt, so they always agree.
    return dump(nlohmann::json{{"key", result.key},
                               {"labelServer", result.labelServer},
                               {"labelName", result.labelName},
                               {"url", redactUrlCredentials(result.url)},
                               {"status", statusText(result.status)},
                               {"seconds", result.seconds},
                               {"at", unixMillis(result.endedAt)},
                               {"message", result.message},
                               {"bodyBytes", result.bodyBytes},
                               {"recheck", result.recheck},
                               {"confirming", confirmingJson(view.confirming)},
                               {"silence", silenceJson(view.silence)},
                               {"cert", certificateJson(result.certificate, unixMillis(result.endedAt))}});
}

// cfg begins as a default configuration, so configInForce() has something to return before
// startup() has loaded the file.
App::App(ShellPort& shell, AppOptions options)
    : shell_(shell),
      options_(std::move(options)),
      cfg(std::make_shared<const FullConfig>()),
      probe_(options_.checkTimeLimit),
      poster_(options_.channelTimeLimit, options_.extraHttpCaFile) {
    if (!options_.extraHttpCaFile.empty()) probe_.setExtraCaFile(options_.extraHttpCaFile);
}

App::~App() { shutdown(); }

void App::shutdown() {
    // Both the destructor and an explicit caller may get here. The steps run once, and a second
    // caller waits until the first has finished.
    std::call_once(shutdownOnce_, [this] {
        shell_.releaseInstance();
        // Runs the registered stop callbacks on this thread. The one in runMonitor() locks
        // restartChan's mutex, so that mutex must not be held here.
        stop_.request_stop();
        {
            // Wake the monitor loop if it waits.
            std::lock_guard lock(restartChan.mutex());
            restartChan.changed().notify_all();
        }
        std::jthread monitor;
        {
            // A start-up still under way must not start the loop after this point.
            std::lock_guard lock(mu);
            monitorRunning = true;
            // Moved out under the lock but joined after it is released: the monitor loop takes mu
            // itself, and a join with mu held could wait forever.
            monitor = std::move(monitorThread_);
        }
        if (monitor.joinable()) monitor.join();
        if (courier_) courier_->stop();
        tasks_.stopAndJoin();
        // Comes last, after the monitor and the tasks have ended, since both can still emit events
        // through the shell.
        shell_.closeBridge();
    });
}

void App::emit(std::string_view name, std::optional<std::string> payloadJson) {
    shell_.emitEvent(name, std::move(payloadJson));
}

// Prepares everything the monitor relies on before starting it: the configuration is put in force,
// then the history and the outbox are opened. Each step needs the ones before it, and
// StartMonitor() comes last because its thread starts a batch right away.
void App::startup(std::stop_token context) {
    // The application context ending (the window closed) stops the backend like shutdown() does.
    onContextEnd_.emplace(context, std::function<void()>([this] { stop_.request_stop(); }));
    const std::string dataFolder = pathAppData(kProgramFolder);
    pathLog(kProgramFolder);
    const std::string path = (std::filesystem::path(dataFolder) / "config.json").string();

    // Hidden copies that a save killed halfway left behind; the single-instance lock keeps any
    // other process of ours from saving meanwhile.
    removeInterruptedSaveFiles(dataFolder);
    // Nothing there, or a link to nothing: the default goes where the name leads.
    if (auto end = followLinks(path); end && !end->info) (void)writeFileAtomic(path, defaultConfigText());

    Decoded loaded = loadConfig(path);
    markStartPhase("config-loaded");
    // Stored before the configuration is put in force, and under mu, because pageReady() reads it
    // together with cfg to tell the page what went wrong.
    if (loaded.error) {
        std::lock_guard lock(mu);
        configError_ = "Could not load config: " + loaded.error->message;
        configMismatchAt_ = loaded.mismatchAt;
    }
    // Runs after a failed load too, so the program goes on with whatever configuration
    // loadConfig() returned beside the error.
    putInForce(std::make_shared<const FullConfig>(std::move(loaded.config)));
    if (loaded.error) {
        shell_.showErrorBox("Config Error", "Could not load config: " + loaded.error->message);
        if (loaded.mismatchAt.empty()) noticeUnreadableConfig();
    }
    openHistory();
    markStartPhase("history-open");
    openOutbox();
    markStartPhase("outbox-open");
    StartMonitor();
}

void App::StartMonitor() {
    std::lock_guard lock(mu);
    // The flag is not cleared when the loop returns, so it also stops a second start afterwards;
    // shutdown() sets it for the same purpose.
    if (monitorRunning) return;
    monitorRunning = true;
    monitorThread_ = std::jthread([this] {
        try {
            runMonitor();
        } catch (...) {
            // The loop has no failures of its own; nothing may leave its thread.
        }
        // Reached after an exception as well, so waitMonitorStopped() does not sit out its whole
        // limit for a loop that has already ended.
        std::lock_guard stopped(monitorStateMu_);
        monitorReturned_ = true;
        monitorStopped_.notify_all();
    });
}

void App::TriggerCheck() {
    // Runs on a background task so that the caller does not wait for the checks. The monitor's
    // timer is left alone, and the next timed batch comes when it would have come anyway.
    tasks_.spawn([this](std::stop_token) { runBatch(nullptr); });
}

// Runs a first batch, then repeats two nested loops: the outer one makes a timer from the interval
// in force, the inner one waits for the next cause and runs its batch. Only a restart request
// leaves the inner loop for a new timer, and only a stop ends the method.
void App::runMonitor() {
    std::shared_ptr<const FullConfig> snapshot;
    {
        std::lock_guard lock(mu);
        // Holding the pointer keeps this configuration alive and unchanged if another is put in
        // force during the first batch.
        snapshot = cfg;
    }
    emit("settingsLoaded", encodeSettings(settingsForPage(snapshot->settings)));

    const std::string logPath = (std::filesystem::path(pathLog(kProgramFolder)) / "activity.log").string();
    std::unique_ptr<LineWriter> writer;
    if (snapshot->settings.logFileKeepDays > 0)
        writer = std::make_unique<AppendingFileWriter>(logPath);
    else
        writer = std::make_unique<DiscardWriter>();
    loggerOwner_ = std::make_unique<ActivityLogger>(std::move(writer));
    // Published only after the logger is complete. The release order lets a thread that loads the
    // pointer with acquire see a finished object.
    logger.store(loggerOwner_.get(), std::memory_order_release);
    noteUnusableChannels(snapshot->settings);

    // The callback holds its own snapshot, so the launch mail follows the settings the program
    // started with even if they change during the batch.
    runBatch([this, snapshot](const std::vector<std::string>& lines) {
        if (!alertOptions(snapshot->settings).sendLaunchMail) return;
        const std::size_t count = snapshot->targets ? snapshot->targets->size() : 0;
        sendLaunchMail(launchMailBody(count, lines), snapshot->settings);
    });

    // Wake the wait below when the backend stops.
    auto wake = [this] {
        // Taking the mutex keeps the notification from falling between the loop's test of its
        // condition and its going to sleep, where it would be lost.
        std::lock_guard lock(restartChan.mutex());
        restartChan.changed().notify_all();
    };
    const std::stop_token stop = stopToken();
    std::stop_callback onStop(stop, wake);
    auto stopping = [&stop] { return stop.stop_requested(); };
    auto extraBatchTime = [this] {
        // 0 stands for no request and becomes the latest possible time, so it never wins the
        // minimum below.
        const Clock::rep asked = extraBatchAt_.load();
        return asked == 0 ? Clock::time_point::max() : Clock::time_point(Clock::duration(asked));
    };

    for (;;) {
        // Start a timer with the interval now in force.
        std::int64_t intervalSeconds;
        {
            std::lock_guard lock(mu);
            intervalSeconds = cfg->settings.intervalSeconds;
        }
        TickTimer timer(Clock::now(), monitorTimerPeriod(intervalSeconds, options_.intervalUnit));
        publishNextTick(timer.nextTick());

        for (;;) {
            bool restart = false;
            {
                std::unique_lock lock(restartChan.mutex());
                // The earliest of three causes: with the timer due in 60 s and a re-check in 10 s,
                // the wait ends after 10 s.
                const Clock::time_point wakeAt =
                    std::min({timer.wakeAt(), rechecks_.next().value_or(Clock::time_point::max()), extraBatchTime()});
                // A re-check that is due, or was queued meanwhile to fall due before this wait's end,
                // cuts it short; the loop then runs it or waits again for it.
                auto recheckCalls = [&] {
                    const std::optional<Clock::time_point> next = rechecks_.next();
                    return next && (*next <= Clock::now() || *next < wakeAt);
                };
                restartChan.changed().wait_until(lock, wakeAt, [&] {
                    // The condition is tested on every wake, so the timer learns the time here
                    // before pending() is asked.
                    timer.poll(Clock::now());
                    // So does a batch asked for meanwhile (the network is back, the computer woke).
                    return stopping() || restartChan.pendingLocked() || timer.pending() || recheckCalls() ||
                           extraBatchTime() < wakeAt;
                });
                publishNextTick(timer.nextTick());
                if (stopping()) return;
                if (restartChan.pendingLocked()) {
                    // Taken under the same lock as the test, so a request that comes in during the
                    // batch is kept for the next turn.
                    restartChan.takeLocked();
                    restart = true;
                }
            }
            // The lock is released by now, so others can queue a restart while a batch runs.
            if (restart) {
                runBatch(nullptr);
                break;  // a new timer, with the interval then in force
            }
            if (timer.pending()) {
                // The tick is taken before the batch, so one that falls due while it runs is not
                // wiped out with it.
                timer.take();
                extraBatchAt_.store(0);  // this batch is the one asked for
                runBatch(nullptr);
            } else if (Clock::rep asked = extraBatchAt_.load(); asked != 0 && extraBatchTime() <= Clock::now()) {
                // The network came back or the computer woke: every site is judged afresh now,
                // and the timer keeps its rhythm.
                extraBatchAt_.compare_exchange_strong(asked, 0);
                // The exchange above clears only the request that was read. A newer time set in
                // between stays and is handled on a later turn.
                runBatch(nullptr);
            }
            // After the batch, if both fell due: a re-check never runs inside one.
            runDueRechecks();
        }
    }
}

std::shared_ptr<const FullConfig> App::configInForce() {
    std::lock_guard lock(mu);
    return cfg;
}

std::map<std::string, Status> App::lastStatesSnapshot() {
    std::lock_guard lock(alertMu_);
    std::map<std::string, Status> out;
    // Keys without a last status are left out, while the two snapshots below list every key in
    // memory.
    for (const auto& [key, memory] : alerts_.memory())
        if (memory.last) out.emplace(key, *memory.last);
    return out;
}

std::map<std::string, std::int64_t> App::slowCountSnapshot() {
    std::lock_guard lock(alertMu_);
    std::map<std::string, std::int64_t> out;
    for (const auto& [key, memory] : alerts_.memory()) out.emplace(key, memory.slowCount);
    return out;
}

std::map<std::string, bool> App::slowAlertSentSnapshot() {
    std::lock_guard lock(alertMu_);
    std::map<std::string, bool> out;
    for (const auto& [key, memory] : alerts_.memory()) out.emplace(key, memory.slowAlertSent);
    return out;
}

// Kept as a plain count so that pageReady() can read it without a lock; 0 there means that no
// timer has run yet.
void App::publishNextTick(Clock::time_point at) { nextTick_.store(at.time_since_epoch().count()); }

void App::emitBatchStart(std::size_t total) {
    // replayMu_ covers both the record and the event here, in emitCheck() and in
    // emitBatchComplete(). pageReady() therefore falls wholly before or after each of them, and
    // the page neither misses an event nor gets it twice.
    std::lock_guard lock(replayMu_);
    latestBatch_ = BatchRecord{};
    latestBatch_.started = true;
    latestBatch_.total = total;
    emit("batchStart", nlohmann::json{{"total", total}}.dump());
}

void App::emitCheck(const CheckResult& result, const AlertView& view) {
    // Both texts are built before the lock, which keeps it short.
    std::string line = jsonString(result.line);
    std::string data = checkResultJson(result, view);
    std::lock_guard lock(replayMu_);
    emit("newLog", line);
    emit("checkResult", data);
    // Moved only after both events are sent. The two lists grow together, so the same index in
    // each belongs to one check.
    latestBatch_.lines.push_back(std::move(line));
    latestBatch_.results.push_back(std::move(data));
}

void App::emitBatchComplete() {
    std::lock_guard lock(replayMu_);
    latestBatch_.complete = true;
    emit("batchComplete");
}

void App::pageReady() {
    std::shared_ptr<const FullConfig> snapshot;
    std::optional<std::string> configError;
    {
        // mu is released before replayMu_ is taken below, so the two are not held together here.
        std::lock_guard lock(mu);
        snapshot = cfg;
        configError = configError_;
    }
    // Parsing without exceptions gives a discarded value on bad text, which the next line turns
    // into an empty object so that keys can be added.
    nlohmann::json settings = nlohmann::json::parse(encodeSettings(settingsForPage(snapshot->settings)), nullptr, false);
    if (!settings.is_object()) settings = nlohmann::json::object();
    // The page offers to start from the defaults when the file did not load.
    if (configError) {
        settings["configError"] = *configError;
        settings["configTrouble"] = nlohmann::json::parse(GetConfigTrouble());
    }
    // Until the first timer runs (the first batch and its launch mail are still under way) the
    // time left is not known yet; the page then counts from the interval as it always has.
    if (const auto ticks = nextTick_.load(); ticks != 0) {
        const auto left = Clock::time_point(Clock::duration(ticks)) - Clock::now();
        // A tick that passed while a batch was running would give a negative time; the page gets 0
        // instead.
        settings["secondsUntilNextCheck"] = std::max(0.0, std::chrono::duration<double>(left).count());
    }

    std::lock_guard lock(replayMu_);
    // What is still queued would reach the page on top of the replay, which sends the same batch
    // again from its start.
    shell_.dropQueuedEvents();
    emit("settingsLoaded", settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    announceHistoryTrouble();
    if (!latestBatch_.started) return;
    const std::string replayed = R"({"replayed":true})";
    emit("batchStart", nlohmann::json{{"replayed", true}, {"total", latestBatch_.total}}.dump());
    for (std::size_t i = 0; i < latestBatch_.lines.size(); ++i) {
        emit("newLog", latestBatch_.lines[i]);
        emit("checkResult", latestBatch_.results[i]);
    }
    // A batch still running gets no completion here; its remaining results and its end follow as
    // live events once the lock is free.
    if (latestBatch_.complete) emit("batchComplete", replayed);
    announceSummary(true);
}

bool App::batchRunning() {
    std::lock_guard lock(checkMu);
    return checkRunning;
}

void App::waitForBackgroundTasks() {
    tasks_.waitIdle();
    // The courier is waited for after the tasks, and for five minutes at most.
    if (courier_) courier_->waitIdle(std::chrono::minutes(5));
}

bool App::waitMonitorStopped(std::chrono::milliseconds limit) {
    std::unique_lock lock(monitorStateMu_);
    // Returns at once when the loop has already ended, and false when the limit passes first.
    return monitorStopped_.wait_for(lock, limit, [this] { return monitorReturned_; });
}

}  // namespace tallowick
