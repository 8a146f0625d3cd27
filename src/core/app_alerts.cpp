#include <cstdio>

#include "app.h"
#include "base/redact.h"
#include "config/password.h"

namespace tallowick {
namespace {

std::string secondsWithMillis(std::chrono::nanoseconds elapsed) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", elapsedSeconds(elapsed));
    return text;
}

// A delivery that was tried, from the failure's text, if any.
MailDelivery tried(std::optional<std::string> failure) {
    if (failure) return {MailDelivery::State::Failed, std::move(*failure)};
    return {MailDelivery::State::Sent, {}};
}

}  // namespace

std::optional<Alert> App::handleAlerts(const std::string& labelServer, const std::string& labelName,
                                       const std::string& url, const std::string& status,
                                       std::chrono::nanoseconds elapsed, const std::string& message,
                                       const Settings& settings) {
    return handleAlerts(alertKey(labelServer, labelName, url), labelServer, labelName, url, status, elapsed, message,
                        settings);
}

std::optional<Alert> App::handleAlerts(const std::string& key, const std::string& labelServer,
                                       const std::string& labelName, const std::string& url,
                                       const std::string& status, std::chrono::nanoseconds elapsed,
                                       const std::string& message, const Settings& settings) {
    std::string subject;
    Alert::Kind kind = Alert::Kind::Down;
    {
        std::lock_guard lock(mu);
        auto previous = lastStates.find(key);
        const bool wasDown = previous != lastStates.end() && previous->second == "DOWN";
        lastStates[key] = status;

        if (status == "SLOW") {
            const std::int64_t count = ++slowCount[key];
            bool& sent = slowAlertSent[key];
            if (count >= 3 && !sent) {
                sent = true;
                subject = "SLOW (3x): " + labelServer + " " + labelName;
                kind = Alert::Kind::Slow;
            }
        } else if (status == "UP") {
            if (wasDown) {
                subject = "RECOVERY: " + labelServer + " " + labelName;
                kind = Alert::Kind::Recovery;
            }
            slowCount[key] = 0;
            slowAlertSent[key] = false;
        } else if (status == "DOWN" && !wasDown) {
            subject = "DOWN: " + labelServer + " " + labelName;
            slowCount[key] = 0;
            slowAlertSent[key] = false;
        }
    }
    if (subject.empty()) return std::nullopt;
    Alert alert{kind, key, subject, labelServer, labelName, message};

    std::string body = "Status: " + status + "\nTime: " + secondsWithMillis(elapsed) + "s\nServer: " + labelServer +
                       "\nName: " + labelName + "\nURL: " + redactUrlCredentials(url) + "\nMessage: " + message;
    // Never awaited by the batch. It obeys App's stop token, so a shutdown aborts it at once.
    tasks_.spawn([this, subject = std::move(subject), body = std::move(body), settings,
                  about = history::TargetId{labelServer, labelName, url}](std::stop_token) {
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
    if (!settings.emailSendTo || settings.emailSendTo->empty() || settings.emailSMTP_Host.empty())
        return {MailDelivery::State::NotTried, {}};

    MailRequest request;
    request.host = settings.emailSMTP_Host;
    request.port = settings.emailSMTP_Port;
    request.username = settings.emailSMTP_Username;
    request.password = revealPassword(settings.emailSMTP_Password);
    request.recipients = *settings.emailSendTo;
    request.useSSL = settings.emailSMTP_UseSSL;
    request.subject = subject;
    request.body = body;

    std::optional<std::string> failure =
        options_.deliverMail ? options_.deliverMail(request, stop) : sendMail(request, options_.smtp, stop);
    // A delivery cut short by the stop is not a failure worth a line: nothing is logged once stopping.
    if (stop.stop_requested()) return tried(std::move(failure));
    std::string recipients;
    for (const std::string& to : request.recipients) recipients += (recipients.empty() ? "" : ", ") + to;
    recordMail(subject, recipients, failure, about);
    if (failure) {
        // sendMail escapes its own texts already; whatever delivery is plugged in, no control
        // character reaches the log (escaping twice changes nothing).
        if (ActivityLogger* activity = currentLogger())
            activity->print("Email error: " + escapeControlCharacters(*failure));
    }
    return tried(std::move(failure));
}

}  // namespace tallowick
