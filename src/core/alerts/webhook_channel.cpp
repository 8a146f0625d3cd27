// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/webhook_channel.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "config/alert_options.h"

namespace tallowick {
namespace {

// A JSON string as receivers read it most easily: UTF-8 kept, invalid bytes as U+FFFD.
std::string jsonText(std::string_view text) {
    // The replace handler matters: by default dump() throws on invalid UTF-8, and one bad byte in
    // an alert would stop the whole body from being built.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An absent text becomes a bare null, while an empty one stays "", so a receiver can tell them
// apart.
std::string jsonTextOrNull(const std::optional<std::string>& text) { return text ? jsonText(*text) : "null"; }

std::string secondsText(const std::optional<double>& seconds) {
    // JSON has no NaN or infinity, so those become null as well.
    if (!seconds || !std::isfinite(*seconds)) return "null";
    char text[48];
    // Written by hand to keep three decimals: 1.5 gives 1.500.
    std::snprintf(text, sizeof text, "%.3f", *seconds);
    return text;
}

std::string timeText(const std::optional<std::int64_t>& ms) { return ms ? jsonText(formatUtcTime(*ms)) : "null"; }

}  // namespace

std::string webhookBody(const ChannelAlert& alert, std::string_view version) {
    std::string body = "{";
    // `value` must already be JSON text, as it goes in unquoted. The body starts as "{", so a size
    // above 1 means that a member precedes this one and a comma is due.
    auto member = [&](std::string_view key, const std::string& value) {
        if (body.size() > 1) body += ',';
        body += jsonText(key) + ':' + value;
    };
    member("kind", jsonText(alert.kind));
    member("subject", jsonText(alert.subject));
    member("body", jsonText(alert.body));
    member("server", jsonText(alert.server));
    member("name", jsonText(alert.name));
    member("url", jsonText(alert.url));
    member("status", jsonTextOrNull(alert.status));
    member("message", jsonText(alert.message));
    member("seconds", secondsText(alert.seconds));
    member("time", timeText(alert.timeMs));
    member("since", timeText(alert.sinceMs));
    member("tallowick", jsonText(version));
    return body + "}";
}

std::string webhookSignature(std::string_view key, std::string_view body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "sha256=";
    // Two digits per byte, high half first, so 0xa7 gives "a7". The 32 bytes of SHA-256 make 64
    // digits, 71 characters with the prefix.
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

HttpPost WebhookSender::request(const ChannelAlert& alert) const {
    // The body is stored first and signed from post.body itself, so the signature matches the
    // bytes handed over. Changing the body after this would break it.
    HttpPost post;
    post.url = address_.url;
    post.body = webhookBody(alert, version_);
    post.headers.emplace_back("Content-Type", "application/json");
    if (!address_.token.empty())
        post.headers.emplace_back("X-Tallowick-Signature", webhookSignature(address_.token, post.body));
    return post;
}

}  // namespace tallowick
