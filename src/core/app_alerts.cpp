// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts in the program: the policy's decision for a result, and a mail's one attempt with its
// outcome recorded (alerts go to the outbox first: app_outbox.cpp). Which alert a result makes,
// and its words, is alerts/alert_policy.cpp's.

#include <algorithm>

#include "app.h"
#include "base/unix_time.h"
#include "config/alert_options.h"

namespace tallowick {
namespace {

// A delivery that was tried, from the failure's text, if any.
MailDelivery tried(std::optional<std::string> failure) {
    if (failure) return {MailDelivery::State::Failed, std::move(*failure)};
    return {MailDelivery::State::Sent, {}};
}

}  // namespace

const Target* configuredTarget(const FullConfig& config, std::string_view key) {
    if (config.targets)
        for (const Target& target : *config.targets)
            if (targetKey(target.labelServer, target.labelName, target.url) == key) return &target;
    return nullptr;
}

AlertRules alertRulesOf(const Settings& settings) {
    const AlertOptions options = alertOptions(settings);
    return {.alertAfterFailures = static_cast<int>(options.alertAfterFailures),
            .alertAfterSuccesses = static_cast<int>(options.alertAfterSuccesses),
            .recheck = std::chrono::seconds(options.recheckSeconds),
            .remindEvery = std::chrono::minutes(options.remindEveryMinutes)};
}

SilenceRules silenceRulesOf(const Settings& settings, const Target& target) {
    SilenceRules rules{.mutedUntilMs = muteEnd(settings.mutedUntil), .targetMutedUntilMs = muteEnd(target.mutedUntil)};
    // A window that does not read silences nothing; Settings says what is wrong with it.
    if (target.maintenance)
        for (const MaintenanceWindow& stored : *target.maintenance) {
            const auto days = maintenanceDays(stored.days);
            const auto start = maintenanceStartMinutes(stored.start);
            if (!days || !start || maintenanceProblem(stored)) continue;
            rules.maintenance.push_back(
                {*days, static_cast<int>(*start), static_cast<int>(stored.minutes)});
        }
    return rules;
}

Decision App::decideAlerts(const CheckResult& result, const Settings& settings, const Target* target) {
    // What the computer's own network explains owes nothing: no alert, no confirmation, and the
    // target's memory stays as it was until a batch judges it with the network back.
    if (explainedByThisComputer(result)) return {};
    const AlertRules rules = alertRulesOf(settings);
    const SilenceRules silence = target ? silenceRulesOf(settings, *target) : SilenceRules{};
    Decision decision;
    {
        std::lock_guard lock(alertMu_);
        decision = alerts_.decide(result, rules, silence);
    }
    // A result that needs no re-check ends any still queued: the alert is owed, or the target is not
    // DOWN. One that needs it moves the queued one to its own time.
    if (!decision.recheckAtMs) {
        rechecks_.cancel(result.key);
    } else {
        // In interval seconds, so a test's short seconds shorten the wait as they do the batches'.
        const std::int64_t waitMs = std::max<std::int64_t>(*decision.recheckAtMs - unixMillis(result.endedAt), 0);
        const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.intervalUnit * waitMs / 1000);
        rechecks_.schedule(result.key, std::chrono::steady_clock::now() + wait);
        std::lock_guard lock(restartChan.mutex());
        restartChan.changed().notify_all();
    }
    return decision;
}

std::optional<Alert> App::handleAlerts(const CheckResult& result, const Settings& settings) {
    Decision decision = decideAlerts(result, settings, nullptr);
    if (decision.alert) sendAlert(*decision.alert, result, settings);
    return std::move(decision.alert);
}

void App::sendEmail(const std::string& subject, const std::string& body, const Settings& settings,
                    std::stop_token stop, std::optional<history::TargetId> about) {
    (void)deliverEmail(subject, body, settings, stop, std::move(about));
}

MailDelivery App::deliverEmail(const std::string& subject, const std::string& body, const Settings& settings,
                               std::stop_token stop, std::optional<history::TargetId> about) {
    std::optional<MailRequest> request = mailRequest(settings, subject, body);
    if (!request) return {MailDelivery::State::NotTried, {}};

    std::optional<std::string> failure = attemptMail(*request, stop);
    // A delivery cut short by the stop is not a failure worth a line: nothing is logged once stopping.
    if (stop.stop_requested()) return tried(std::move(failure));
    recordMail(subject, recipientList(request->recipients), failure, about);
    if (failure) {
        // sendMail escapes its own texts already; whatever delivery is plugged in, no control
        // character reaches the log (escaping twice changes nothing).
        if (ActivityLogger* activity = currentLogger())
            activity->print("Email error: " + escapeControlCharacters(*failure));
    }
    return tried(std::move(failure));
}

}  // namespace tallowick
