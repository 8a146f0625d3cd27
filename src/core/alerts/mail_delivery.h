// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// From the settings to one mail on its way, and what became of it.

#include <optional>
#include <string>
#include <vector>

#include "alerts/smtp_client.h"
#include "config/config.h"

namespace tallowick {

struct MailDelivery {
    enum class State {
        NotTried,  // the settings name no SMTP host or no recipient
        Sent,
        Failed,
    };
    State state = State::NotTried;
    std::string failure;  // Failed: the failure's text
};

// The mail `subject`/`body` as the settings would send it (the password revealed); nullopt when
// they name no SMTP host or no recipient.
std::optional<MailRequest> mailRequest(const Settings& settings, std::string subject, std::string body);

// "a@example.org, b@example.org", as the history and the page list a mail's recipients.
std::string recipientList(const std::vector<std::string>& recipients);

}  // namespace tallowick
