// SPDX-License-Identifier: GPL-3.0-or-later
// A batch in the program: which targets it checks, and where each result goes once the batch
// reports it. When a result is UP, SLOW or DOWN is monitor/verdict.cpp's; the batch's order is
// monitor/batch.cpp's; what alert a result makes is alerts/alert_policy.cpp's.

#include <map>
#include <optional>

#include "app.h"
#include "base/unix_time.h"
#include "monitor/batch.h"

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

history::CheckRecord historyRecord(const CheckResult& result) {
    history::CheckRecord record{{result.labelServer, result.labelName, result.url},
                                unixMillis(result.endedAt),
                                result.status,
                                result.seconds,
                                static_cast<std::int64_t>(result.bodyBytes),
                                result.message};
    if (result.certificate)
        record.certificate = history::CertificateRecord{result.certificate->notAfterMs, result.certificate->subject,
                                                        result.certificate->issuer};
    return record;
}

// A day after the last reading from a full handshake, the next check makes a new one.
constexpr std::int64_t kFreshCertificateEveryMs = 24LL * 3600 * 1000;

// The targets of a batch by key; two equal targets share one (their results are one target's).
std::map<std::string, const Target*> targetsByKey(const std::vector<Target>& targets) {
    std::map<std::string, const Target*> byKey;
    for (const Target& target : targets)
        byKey.emplace(targetKey(target.labelServer, target.labelName, target.url), &target);
    return byKey;
}

}  // namespace

std::vector<Target> App::getMonitorTargets() {
    std::shared_ptr<const FullConfig> current;
    {
        std::lock_guard lock(mu);
        current = cfg;
    }
    if (!current->targets) return {};
    return *current->targets;
}

void App::runBatch(std::function<void(const std::vector<std::string>&)> onComplete) {
    {
        std::lock_guard lock(checkMu);
        if (checkRunning) return;
        checkRunning = true;
    }
    RunGuard guard(checkMu, checkRunning);
    // A re-check running now ends first; none starts until this batch is complete.
    const CheckFloor::Turn turn = floor_.batch();

    Settings settings;
    {
        std::lock_guard lock(mu);
        settings = cfg->settings;
    }
    std::vector<Target> targets = getMonitorTargets();
    // A paused target is not checked at all; its alert state waits for the resume.
    std::erase_if(targets, [](const Target& target) { return target.paused.on; });
    emitBatchStart(targets.size());
    const std::map<std::string, const Target*> byKey = targetsByKey(targets);
    const bool firstBatch = static_cast<bool>(onComplete);
    std::vector<std::string> lines;
    ActivityLogger* const activityLogger = currentLogger();
    // Written to the history as one transaction when the batch ends, never row by row.
    std::vector<history::CheckRecord> records;
    if (history_) records.reserve(targets.size());
    // The batch's desktop notices go out together at its end (see notifyBatch).
    std::vector<Alert> alerts;
    std::vector<Alert> downAtStart;

    const bool whole = tallowick::runBatch(
        probe_, targets, slowThresholdSeconds(settings), stopToken(), options_.checkBounds,
        [&](CheckResult&& result) {
            noteCertificate(result);
            const Target* target = byKey.at(result.key);
            if (!firstBatch) {
                for (Alert& alert : reportAndAlert(result, activityLogger, settings, target))
                    alerts.push_back(std::move(alert));
            } else {
                report(result, activityLogger, {std::nullopt, silenceAt(silenceRulesOf(settings, *target), unixMillis(result.endedAt))});
                {
                    std::lock_guard lock(alertMu_);
                    alerts_.observe(result);
                }
                // The start notice names these targets itself; no mail text is needed.
                if (result.status == Status::Down)
                    downAtStart.push_back({Alert::Kind::Down, result.key, result.labelServer, result.labelName,
                                           result.url, result.message, {}, {}});
                lines.push_back(result.line);
                // The launch mail lists statuses, not certificates: a warning owed goes on its own.
                if (std::optional<Alert> warning = warnCertificate(result, settings, target))
                    alerts.push_back(std::move(*warning));
            }
            if (history_) records.push_back(historyRecord(result));
        },
        [this](const Target& target) { return needsFreshCertificate(target); });
    // What reached the log reaches the history, even from a batch cut short.
    if (history_ && !records.empty()) history_->submitBatch(std::move(records));
    if (!whole) return;

    emitBatchComplete();
    notifyBatch(alerts, downAtStart, firstBatch);
    if (onComplete) onComplete(lines);
}

CheckResult App::checkTarget(const Target& target, ActivityLogger* activityLogger, const Settings& settings,
                             bool skipAlerts) {
    const std::stop_token stop = stopToken();
    const ProbeResult probe =
        probe_.get({target.url, target.expectedText, target.unexpectedText, needsFreshCertificate(target)}, stop);
    if (stop.stop_requested()) return {};  // nothing is logged, shown or mailed once stopping
    CheckResult result = judge(target, probe, slowThresholdSeconds(settings));
    noteCertificate(result);
    if (skipAlerts) {
        report(result, activityLogger);
        return result;
    }
    reportAndAlert(result, activityLogger, settings, &target);
    return result;
}

void App::runDueRechecks() {
    std::vector<std::string> keys = rechecks_.takeDue(std::chrono::steady_clock::now());
    if (keys.empty()) return;
    const CheckFloor::Turn turn = floor_.recheck();
    const std::shared_ptr<const FullConfig> config = configInForce();
    // A target removed, renamed or paused since its failure is not checked again.
    std::vector<Target> targets;
    for (const std::string& key : keys)
        if (const Target* target = configuredTarget(*config, key); target && !target->paused.on)
            targets.push_back(*target);
    if (targets.empty()) return;
    const std::map<std::string, const Target*> byKey = targetsByKey(targets);
    const Settings& settings = config->settings;
    ActivityLogger* const activityLogger = currentLogger();
    std::vector<history::CheckRecord> records;
    std::vector<Alert> alerts;
    tallowick::runBatch(probe_, targets, slowThresholdSeconds(settings), stopToken(), options_.checkBounds,
                        [&](CheckResult&& result) {
                            result.recheck = true;
                            noteCertificate(result);
                            for (Alert& alert : reportAndAlert(result, activityLogger, settings, byKey.at(result.key)))
                                alerts.push_back(std::move(alert));
                            if (history_) records.push_back(historyRecord(result));
                        },
                        [this](const Target& target) { return needsFreshCertificate(target); });
    if (history_ && !records.empty()) history_->submitBatch(std::move(records));
    if (!stopToken().stop_requested()) sendNotices(alertNotices(alerts));
}

std::vector<Alert> App::reportAndAlert(const CheckResult& result, ActivityLogger* activityLogger,
                                       const Settings& settings, const Target* target) {
    Decision decision = decideAlerts(result, settings, target);
    report(result, activityLogger, {decision.confirming, decision.silence});
    std::vector<Alert> alerts;
    if (decision.alert) {
        sendAlert(*decision.alert, result, settings);
        alerts.push_back(std::move(*decision.alert));
    }
    if (std::optional<Alert> warning = warnCertificate(result, settings, target)) alerts.push_back(std::move(*warning));
    return alerts;
}

std::optional<Alert> App::warnCertificate(const CheckResult& result, const Settings& settings, const Target* target) {
    if (!result.certificate) return std::nullopt;
    const std::vector<int> thresholds = certificateWarningDays(settings.certWarnDays);
    if (thresholds.empty()) return std::nullopt;
    if (target && silenceAt(silenceRulesOf(settings, *target), unixMillis(result.endedAt))) return std::nullopt;
    std::optional<CertificateWarned> warned;
    {
        std::lock_guard lock(alertMu_);
        warned = certificateWarnings_.decide(result, thresholds);
    }
    if (!warned) return std::nullopt;
    Alert alert = certificateAlert(result, *warned);
    // Queued before it is remembered: a crash between the two sends it twice, never not at all.
    sendAlert(alert, result, settings);
    if (outbox_)
        if (Result<void> noted = outbox_->noteCertificateWarning(*warned); !noted)
            std::fprintf(stderr, "tallowick: %s\n", noted.error().message.c_str());
    return alert;
}

bool App::needsFreshCertificate(const Target& target) {
    const std::string key = targetKey(target.labelServer, target.labelName, target.url);
    std::lock_guard lock(certMu_);
    const auto last = freshCertificate_.find(key);
    // Never read yet in this run: the first check's connection is new anyway.
    return last != freshCertificate_.end() && clockMs() - last->second.atMs >= kFreshCertificateEveryMs;
}

void App::noteCertificate(CheckResult& result) {
    if (!result.certificate) return;
    const std::int64_t now = clockMs();
    std::lock_guard lock(certMu_);
    // The day is counted from the first reading of this run too: a kept connection may have given it.
    auto [fresh, first] = freshCertificate_.try_emplace(result.key, FreshCertificate{now, *result.certificate});
    if (result.certificate->fresh) {
        fresh->second = {now, *result.certificate};
    } else if (!first && fresh->second.reading.fresh && fresh->second.reading.notAfterMs > result.certificate->notAfterMs) {
        // A connection older than the last full handshake still shows the certificate it began
        // with; the server has since presented a later one.
        result.certificate = fresh->second.reading;
        result.certificate->fresh = false;
    }
}

void App::report(const CheckResult& result, ActivityLogger* activityLogger, const AlertView& view) {
    if (activityLogger) activityLogger->print(result.line + "\n");
    present_.record(result);
    emitCheck(result, view);
    announceSummary(false);
}

}  // namespace tallowick
