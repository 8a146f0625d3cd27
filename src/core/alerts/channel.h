// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The places besides mail that alerts go to, one sender per kind behind one interface: each says
// what request carries an alert to its channel, and the base sends it. They know nothing of the
// program: the channel's address and clear token, the alert and a poster are all they get.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "alerts/http_post.h"

namespace tallowick {

// An alert as the channels carry it: what a mail says (subject, body) and the facts a receiver
// can act on without reading it.
struct ChannelAlert {
    std::string kind;  // "DOWN", "RECOVERY", "SLOW", "STILL DOWN", "CERTIFICATE" or "TEST"
    std::string subject;
    std::string body;
    std::string server;
    std::string name;
    std::string url;  // any password shown as ***
    std::optional<std::string> status;  // "UP", "SLOW" or "DOWN"; none for a certificate warning
    std::string message;
    std::optional<double> seconds;
    std::int64_t timeMs = 0;               // when the result that made it ended
    std::optional<std::int64_t> sinceMs;   // since when the target is in trouble, when known
    bool operator==(const ChannelAlert&) const = default;
};

// The facts beyond subject and body as the outbox keeps them (a JSON text), and back. Text that
// does not read gives an alert with only its kind unknown ("").
std::string encodeAlertFacts(const ChannelAlert& alert);
ChannelAlert decodeAlertFacts(std::string_view facts, std::string subject, std::string body);

// Where a channel is and the key it opens with.
struct ChannelAddress {
    std::string name;
    std::string url;
    std::string token;  // in clear; empty: none
};

class ChannelSender {
public:
    virtual ~ChannelSender() = default;

    // The request that carries `alert` to the channel.
    virtual HttpPost request(const ChannelAlert& alert) const = 0;

    // Sends it. The token never shows in what comes back: a receiver that quotes it in its
    // complaint has it replaced by ***.
    PostAnswer send(const ChannelAlert& alert, const HttpPoster& poster, std::stop_token stop = {}) const;

    const ChannelAddress& address() const { return address_; }

protected:
    explicit ChannelSender(ChannelAddress address) : address_(std::move(address)) {}
    ChannelAddress address_;
};

// The sender for a channel of `kind` ("ntfy", "webhook"); null for a kind there is none for.
// `version` is the program's, as GetAppInfo gives it: webhooks carry it.
std::unique_ptr<ChannelSender> makeChannelSender(std::string_view kind, ChannelAddress address, std::string version);

}  // namespace tallowick
