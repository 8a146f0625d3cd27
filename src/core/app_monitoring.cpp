#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <optional>

#include "app.h"

namespace tallowick {
namespace {

// Clears the run guard however the batch ends.
class RunGuard {
public:
    RunGuard(std::mutex& mu, bool& running) : mu_(mu), running_(running) {}
    ~RunGuard() {
        std::lock_guard lock(mu_);
        running_ = false;
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    std::mutex& mu_;
    bool& running_;
};

std::string localClock(std::chrono::system_clock::time_point at) {
    const std::time_t when = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

double elapsedSeconds(std::chrono::nanoseconds elapsed) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    return static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
}

std::vector<Target> App::getMonitorTargets() {
    std::shared_ptr<const FullConfig> current;
    {
        std::lock_guard lock(mu);
        current = cfg;
    }
    if (!current->targets) return {};
    return *current->targets;
}

void App::doBatchLogic(std::function<void(const std::vector<std::string>&)> onComplete) {
    {
        std::lock_guard lock(checkMu);
        if (checkRunning) return;
        checkRunning = true;
    }
    RunGuard guard(checkMu, checkRunning);

    emitBatchStart();
    Settings settings;
    {
        std::lock_guard lock(mu);
        settings = cfg->settings;
    }
    std::vector<Target> targets = getMonitorTargets();
    // A paused target is not checked at all; its alert state waits for the resume.
    std::erase_if(targets, [](const Target& target) { return target.paused.on; });
    const bool firstBatch = static_cast<bool>(onComplete);
    std::vector<std::string> results;
    ActivityLogger* const activityLogger = currentLogger();

    // The checks run side by side and end in any order; their lines, events and alert decisions
    // follow the target list: each is reported once it and every target before it have ended.
    std::vector<ProbeRequest> requests;
    requests.reserve(targets.size());
    for (const Target& target : targets) requests.push_back({target.url, target.expectedText});
    std::vector<std::optional<ProbeResult>> ended(targets.size());
    std::size_t reported = 0;
    // Written to the history as one transaction when the batch ends, never row by row.
    std::vector<history::CheckRecord> records;
    if (history_) records.reserve(targets.size());
    // The batch's desktop notices go out together at its end (see notifyBatch).
    std::vector<Alert> alerts;
    std::vector<Alert> downAtStart;
    const std::stop_token stop = stopToken();
    probe_.getAll(
        requests, stop,
        [&](std::size_t index, const ProbeResult& probe) {
            ended[index] = probe;
            for (; reported < targets.size() && ended[reported]; ++reported) {
                if (stop.stop_requested()) return;  // nothing is logged, shown or mailed once stopping
                const Target& target = targets[reported];
                const ProbeResult& probe = *ended[reported];
                const std::string key = alertKey(target.labelServer, target.labelName, target.url);
                CheckOutcome outcome = reportCheck(target, key, probe, activityLogger, settings, firstBatch);
                if (history_)
                    records.push_back({{target.labelServer, target.labelName, target.url},
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           probe.endedAt.time_since_epoch())
                                           .count(),
                                       outcome.status,
                                       outcome.seconds,
                                       static_cast<std::int64_t>(probe.bodyBytes),
                                       outcome.message});
                ended[reported].reset();
                if (firstBatch) results.push_back(outcome.line);
                if (outcome.alert) alerts.push_back(std::move(*outcome.alert));
                // The start notice names these targets itself; no mail subject is needed.
                if (firstBatch && outcome.status == "DOWN")
                    downAtStart.push_back(
                        {Alert::Kind::Down, key, {}, target.labelServer, target.labelName, outcome.message});
                std::lock_guard lock(mu);
                lastStates[key] = outcome.status;
            }
        },
        options_.checkBounds);
    // What reached the log reaches the history, even from a batch cut short.
    if (history_ && !records.empty()) history_->submitBatch(std::move(records));
    if (stop.stop_requested() || reported < targets.size()) return;

    emitBatchComplete();
    notifyBatch(alerts, downAtStart, firstBatch);
    if (onComplete) onComplete(results);
}

CheckOutcome App::checkTarget(const Target& target, ActivityLogger* activityLogger, const Settings& settings,
                              bool skipAlerts) {
    const std::stop_token stop = stopToken();
    const ProbeResult probe = probe_.get(target.url, target.expectedText, stop);
    if (stop.stop_requested()) return {};  // nothing is logged, shown or mailed once stopping
    return reportCheck(target, alertKey(target.labelServer, target.labelName, target.url), probe, activityLogger,
                       settings, skipAlerts);
}

CheckOutcome App::reportCheck(const Target& target, const std::string& key, const ProbeResult& probe,
                              ActivityLogger* activityLogger, const Settings& settings, bool skipAlerts) {
    const double seconds = elapsedSeconds(probe.elapsed);

    std::string status;
    std::string message;
    if (!probe.responded) {
        status = "DOWN";
        message = probe.error;
    } else if (target.expectedText.empty() && probe.status >= 500 && probe.status <= 599) {
        // With no text to look for, the status is all there is to judge: a server error page is
        // not a working site. An expected text, when given, decides alone.
        status = "DOWN";
        message = "HTTP " + std::to_string(probe.status) + (probe.reason.empty() ? "" : " " + probe.reason);
    } else if (!probe.expectedFound) {
        status = "DOWN";
        message = "Missing expected text: " + target.expectedText;
    } else {
        status = (seconds - target.slowOffset) >= slowThresholdSeconds(settings) ? "SLOW" : "UP";
    }

    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%.3fs %" PRIu64 "KB/s", seconds, probe.bodyBytes >> 10);
    // The time the exchange ended, not the time the line is written: a batch writes a line only
    // once every target before it has ended.
    std::string line = localClock(probe.endedAt) + " " + status + " " + numbers + " " + target.labelServer + " " +
                       target.labelName + " " + message;

    if (activityLogger) activityLogger->print(line + "\n");
    emitCheckLine(line);
    CheckOutcome outcome{std::move(line), std::move(status), seconds, std::move(message)};
    notePresent(target, key, outcome, probe.endedAt);
    if (!skipAlerts)
        outcome.alert = handleAlerts(key, target.labelServer, target.labelName, target.url, outcome.status,
                                     probe.elapsed, outcome.message, settings);
    return outcome;
}

}  // namespace tallowick
