// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A generic webhook: the alert as one compact JSON object whose keys come in a fixed order, signed
// with the channel's token (HMAC-SHA256 of the exact body bytes) when it has one, so a receiver
// can tell our alerts from anyone's.

#include "alerts/channel.h"

namespace tallowick {

class WebhookSender : public ChannelSender {
public:
    WebhookSender(ChannelAddress address, std::string version)
        : ChannelSender(std::move(address)), version_(std::move(version)) {}
    HttpPost request(const ChannelAlert& alert) const override;

private:
    std::string version_;
};

// The body: {"kind", "subject", "body", "server", "name", "url", "status", "message", "seconds",
// "time", "since", "tallowick"}, UTF-8, no blanks, no final line feed.
std::string webhookBody(const ChannelAlert& alert, std::string_view version);
// "sha256=" and the lower-case hex HMAC-SHA256 of `body` under `key`.
std::string webhookSignature(std::string_view key, std::string_view body);

}  // namespace tallowick
