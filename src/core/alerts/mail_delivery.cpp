// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/mail_delivery.h"

#include "config/password.h"

namespace tallowick {

// Turns the settings into a mail request and joins recipients into one line of text. The password
// is revealed only after host and recipients are known to be present.
std::optional<MailRequest> mailRequest(const Settings& settings, std::string subject, std::string body) {
    if (!settings.emailSendTo || settings.emailSendTo->empty() || settings.emailSMTP_Host.empty()) return std::nullopt;
    MailRequest request;
    request.host = settings.emailSMTP_Host;
    request.port = settings.emailSMTP_Port;
    request.username = settings.emailSMTP_Username;
    request.password = revealPassword(settings.emailSMTP_Password);
    request.recipients = *settings.emailSendTo;
    request.useSSL = settings.emailSMTP_UseSSL;
    request.useTLS = settings.emailSMTP_UseTLS;
    request.subject = std::move(subject);
    request.body = std::move(body);
    return request;
}

// A separator is added only once the list has text, so no recipients give an empty string.
std::string recipientList(const std::vector<std::string>& recipients) {
    std::string list;
    for (const std::string& to : recipients) list += (list.empty() ? "" : ", ") + to;
    return list;
}

}  // namespace tallowick
