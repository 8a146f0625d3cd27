#include "app.h"

#include <filesystem>
#include <limits>

#include "files.h"
#include "paths.h"

namespace tallowick {
namespace {

constexpr std::string_view kFolderName = "Tallowick";

using Clock = std::chrono::steady_clock;

// intervalSeconds as a timer period; 0 or less means 60. A count of seconds too large to be held
// in nanoseconds saturates, which in practice means "no tick in this lifetime".
std::chrono::nanoseconds timerPeriod(std::int64_t intervalSeconds, std::chrono::nanoseconds unit) {
    if (intervalSeconds <= 0) intervalSeconds = 60;
    const auto max = std::chrono::nanoseconds::max();
    if (intervalSeconds > max.count() / unit.count()) return max;
    return unit * intervalSeconds;
}

Clock::time_point saturatingAdd(Clock::time_point at, std::chrono::nanoseconds span) {
    const auto room = Clock::time_point::max() - at;
    if (span >= room) return Clock::time_point::max();
    return at + std::chrono::duration_cast<Clock::duration>(span);
}

}  // namespace

bool RestartChannel::trySend() {
    std::lock_guard lock(mu_);
    if (full_) return false;
    full_ = true;
    cv_.notify_all();
    return true;
}

bool RestartChannel::tryReceive() {
    std::lock_guard lock(mu_);
    bool was = full_;
    full_ = false;
    return was;
}

bool RestartChannel::pending() const {
    std::lock_guard lock(mu_);
    return full_;
}

App::App(ShellPort& shell, AppOptions options)
    : shell_(shell),
      options_(std::move(options)),
      cfg(std::make_shared<const FullConfig>()),
      probe_(options_.checkTimeLimit) {
    if (!options_.extraHttpCaFile.empty()) probe_.setExtraCaFile(options_.extraHttpCaFile);
}

App::~App() {
    lifetime_.request_stop();
    {
        // Wake the monitor loop if it waits.
        std::lock_guard lock(restartChan.mutex());
        restartChan.changed().notify_all();
    }
    if (monitorThread_.joinable()) monitorThread_.join();
    tasks_.stopAndJoin();
}

void App::emit(std::string_view name, std::optional<std::string> payloadJson) {
    shell_.emitEvent(name, std::move(payloadJson));
}

void App::startup(std::stop_token context) {
    ctx = context;
    const std::string dataFolder = pathAppData(kFolderName);
    pathLog(kFolderName);
    const std::string path = (std::filesystem::path(dataFolder) / "config.json").string();

    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        (void)writeFileAtomic(path, defaultConfigText());
    }

    Decoded loaded = loadConfig(path);
    if (loaded.error) shell_.showErrorBox("Config Error", "Could not load config: " + loaded.error->message);
    {
        std::lock_guard lock(mu);
        cfg = std::make_shared<const FullConfig>(std::move(loaded.config));
    }
    StartMonitor();
}

void App::StartMonitor() {
    std::lock_guard lock(mu);
    if (monitorRunning) return;
    monitorRunning = true;
    monitorThread_ = std::jthread([this] {
        try {
            runMonitor();
        } catch (...) {
            // The loop has no failures of its own; nothing may leave its thread.
        }
    });
}

void App::TriggerCheck() {
    tasks_.spawn([this](std::stop_token) { doBatchLogic(nullptr); });
}

void App::runMonitor() {
    std::shared_ptr<const FullConfig> snapshot;
    {
        std::lock_guard lock(mu);
        snapshot = cfg;
    }
    emit("settingsLoaded", encodeSettings(snapshot->settings));

    const std::string logPath = (std::filesystem::path(pathLog(kFolderName)) / "activity.log").string();
    std::unique_ptr<LineWriter> writer;
    if (snapshot->settings.logFileKeepDays > 0)
        writer = std::make_unique<DailyRotateWriter>(logPath);
    else
        writer = std::make_unique<DiscardWriter>();
    loggerOwner_ = std::make_unique<ActivityLogger>(std::move(writer));
    logger.store(loggerOwner_.get(), std::memory_order_release);

    doBatchLogic([this, snapshot](const std::vector<std::string>& lines) {
        std::string list = "[";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) list += ' ';
            list += lines[i];
        }
        list += ']';
        const std::size_t count = snapshot->targets ? snapshot->targets->size() : 0;
        std::string body = "Monitoring started for " + std::to_string(count) +
                           " targets.\n\nFirst Batch Results:\n" + list;
        sendEmail("Tallowick Launched", body, snapshot->settings, lifetime_.get_token());
    });

    // Wake the wait below when the application context or the App ends.
    auto wake = [this] {
        std::lock_guard lock(restartChan.mutex());
        restartChan.changed().notify_all();
    };
    std::stop_callback onContextEnd(ctx, wake);
    std::stop_callback onAppEnd(lifetime_.get_token(), wake);
    auto stopping = [this] { return ctx.stop_requested() || lifetime_.stop_requested(); };

    for (;;) {
        // Start a timer with the interval now in force.
        std::int64_t intervalSeconds;
        {
            std::lock_guard lock(mu);
            intervalSeconds = cfg->settings.intervalSeconds;
        }
        const auto period = timerPeriod(intervalSeconds, options_.intervalUnit);
        auto nextTick = saturatingAdd(Clock::now(), period);
        bool tickPending = false;

        for (;;) {
            bool restart = false;
            {
                std::unique_lock lock(restartChan.mutex());
                restartChan.changed().wait_until(lock, tickPending ? Clock::now() : nextTick, [&] {
                    return stopping() || restartChan.pendingLocked() || tickPending || Clock::now() >= nextTick;
                });
                if (stopping()) return;
                if (restartChan.pendingLocked()) {
                    restartChan.takeLocked();
                    restart = true;
                }
            }
            if (restart) {
                doBatchLogic(nullptr);
                break;  // a new timer, with the interval then in force
            }
            if (!tickPending && Clock::now() < nextTick) continue;  // woken early
            tickPending = false;
            // This tick is taken; the timer's next tick stays on its grid.
            auto advancePast = [&](Clock::time_point now) {
                while (nextTick <= now && nextTick != Clock::time_point::max())
                    nextTick = saturatingAdd(nextTick, period);
            };
            advancePast(Clock::now());
            doBatchLogic(nullptr);
            // A tick that fell during the batch is held (one only); the rest are dropped.
            if (Clock::now() >= nextTick) {
                tickPending = true;
                advancePast(Clock::now());
            }
        }
    }
}

std::shared_ptr<const FullConfig> App::configInForce() {
    std::lock_guard lock(mu);
    return cfg;
}

std::map<std::string, std::string> App::lastStatesSnapshot() {
    std::lock_guard lock(mu);
    return lastStates;
}

std::map<std::string, std::int64_t> App::slowCountSnapshot() {
    std::lock_guard lock(mu);
    return slowCount;
}

std::map<std::string, bool> App::slowAlertSentSnapshot() {
    std::lock_guard lock(mu);
    return slowAlertSent;
}

bool App::batchRunning() {
    std::lock_guard lock(checkMu);
    return checkRunning;
}

void App::waitForBackgroundTasks() { tasks_.waitIdle(); }

}  // namespace tallowick
