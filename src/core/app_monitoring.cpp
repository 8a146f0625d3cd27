#include <cinttypes>
#include <cstdio>
#include <ctime>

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

std::string localClock() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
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
    const std::vector<Target> targets = getMonitorTargets();
    const bool firstBatch = static_cast<bool>(onComplete);
    std::vector<std::string> results;

    const std::stop_token stop = stopToken();
    for (const Target& target : targets) {
        if (stop.stop_requested()) return;
        CheckOutcome outcome = checkTarget(target, currentLogger(), settings, firstBatch);
        if (stop.stop_requested()) return;  // a check cut short by the stop says nothing
        if (firstBatch) results.push_back(outcome.line);
        std::lock_guard lock(mu);
        lastStates[alertKey(target.labelServer, target.labelName, target.url)] = outcome.status;
    }

    emitBatchComplete();
    if (onComplete) onComplete(results);
}

CheckOutcome App::checkTarget(const Target& target, ActivityLogger* activityLogger, const Settings& settings,
                              bool skipAlerts) {
    const std::stop_token stop = stopToken();
    ProbeResult probe = probe_.get(target.url, target.expectedText, stop);
    if (stop.stop_requested()) return {};  // nothing is logged, shown or mailed once stopping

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
    std::string line = localClock() + " " + status + " " + numbers + " " + target.labelServer + " " +
                       target.labelName + " " + message;

    if (activityLogger) activityLogger->print(line + "\n");
    emitCheckLine(line);
    if (!skipAlerts)
        handleAlerts(target.labelServer, target.labelName, target.url, status, probe.elapsed, message, settings);
    return {std::move(line), std::move(status)};
}

}  // namespace tallowick
