#include <cstdio>

#include "app.h"
#include "config/password.h"

namespace tallowick {
namespace {

std::string secondsWithMillis(std::chrono::nanoseconds elapsed) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", elapsedSeconds(elapsed));
    return text;
}

}  // namespace

void App::handleAlerts(const std::string& labelServer, const std::string& labelName, const std::string& url,
                       const std::string& status, std::chrono::nanoseconds elapsed, const std::string& message,
                       const Settings& settings) {
    std::string subject;
    {
        std::lock_guard lock(mu);
        auto previous = lastStates.find(url);
        const bool wasDown = previous != lastStates.end() && previous->second == "DOWN";
        lastStates[url] = status;

        if (status == "SLOW") {
            const std::int64_t count = ++slowCount[url];
            bool& sent = slowAlertSent[url];
            if (count >= 3 && !sent) {
                sent = true;
                subject = "SLOW (3x): " + labelServer + " " + labelName;
            }
        } else if (status == "UP") {
            if (wasDown) subject = "RECOVERY: " + labelServer + " " + labelName;
            slowCount[url] = 0;
            slowAlertSent[url] = false;
        } else if (status == "DOWN" && !wasDown) {
            subject = "DOWN: " + labelServer + " " + labelName;
            slowCount[url] = 0;
            slowAlertSent[url] = false;
        }
    }
    if (subject.empty()) return;

    std::string body = "Status: " + status + "\nTime: " + secondsWithMillis(elapsed) + "s\nServer: " + labelServer +
                       "\nName: " + labelName + "\nURL: " + url + "\nMessage: " + message;
    // Never awaited by the batch; the task group asks it to stop and joins it when App goes away.
    tasks_.spawn([this, subject = std::move(subject), body = std::move(body), settings](std::stop_token stop) {
        sendEmail(subject, body, settings, stop);
    });
}

void App::sendEmail(const std::string& subject, const std::string& body, const Settings& settings,
                    std::stop_token stop) {
    if (!settings.emailSendTo || settings.emailSendTo->empty()) return;
    if (settings.emailSMTP_Host.empty()) return;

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
    if (!failure) return;
    if (ActivityLogger* activity = currentLogger()) activity->print("Email error: " + *failure);
}

}  // namespace tallowick
