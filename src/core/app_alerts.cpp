// Alerts in the program: the policy's decision for a result, its mail sent without holding up
// the batch, and every mail's outcome recorded. Which alert a result makes, and its words, is
// alerts/alert_policy.cpp's.

#include "app.h"

namespace tallowick {
namespace {

// A delivery that was tried, from the failure's text, if any.
MailDelivery tried(std::optional<std::string> failure) {
    if (failure) return {MailDelivery::State::Failed, std::move(*failure)};
    return {MailDelivery::State::Sent, {}};
}

}  // namespace

std::optional<Alert> App::handleAlerts(const CheckResult& result, const Settings& settings) {
    std::optional<Alert> alert;
    {
        std::lock_guard lock(alertMu_);
        alert = alerts_.decide(result).alert;
    }
    if (!alert) return std::nullopt;
    // Never awaited by the batch. It obeys App's stop token, so a shutdown aborts it at once.
    tasks_.spawn([this, subject = alert->subject, body = alert->body, settings,
                  about = history::TargetId{result.labelServer, result.labelName, result.url}](std::stop_token) {
        sendEmail(subject, body, settings, stopToken(), about);
    });
    return alert;
}

void App::sendEmail(const std::string& subject, const std::string& body, const Settings& settings,
                    std::stop_token stop, std::optional<history::TargetId> about) {
    (void)deliverEmail(subject, body, settings, stop, std::move(about));
}

MailDelivery App::deliverEmail(const std::string& subject, const std::string& body, const Settings& settings,
                               std::stop_token stop, std::optional<history::TargetId> about) {
    std::optional<MailRequest> request = mailRequest(settings, subject, body);
    if (!request) return {MailDelivery::State::NotTried, {}};

    std::optional<std::string> failure =
        options_.deliverMail ? options_.deliverMail(*request, stop) : sendMail(*request, options_.smtp, stop);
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
