// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/channel.h"

#include <nlohmann/json.hpp>

#include "alerts/ntfy_channel.h"
#include "alerts/webhook_channel.h"

namespace tallowick {
namespace {

using Json = nlohmann::json;

// Carries alerts to channels other than mail and keeps their facts as JSON text in between.
// encodeAlertFacts and decodeAlertFacts are a pair sharing the same keys, with subject and body
// travelling outside the JSON. makeChannelSender picks the sender for a kind; its send posts what
// the sender's own request builds, then masks the token in the answer.
template <class T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A missing, null or wrongly typed field gives nullopt, so one bad field does not cost the others.
template <class T>
std::optional<T> optionalOf(const Json& facts, const char* key) {
    const auto found = facts.find(key);
    if (found == facts.end() || found->is_null()) return std::nullopt;
    try {
        return found->get<T>();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// An empty secret must return early, since find would match it at every position. The search
// resumes 3 characters on, past the inserted "***", so a secret that is itself "*" cannot match
// its own mask for ever.
void replaceAll(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

}  // namespace

std::string encodeAlertFacts(const ChannelAlert& alert) {
    const Json facts{{"kind", alert.kind},       {"server", alert.server},    {"name", alert.name},
                     {"url", alert.url},         {"status", orNull(alert.status)},
                     {"message", alert.message}, {"seconds", orNull(alert.seconds)},
                     {"time", alert.timeMs},     {"since", orNull(alert.sinceMs)}};
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
    // throw.
    return facts.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ChannelAlert decodeAlertFacts(std::string_view text, std::string subject, std::string body) {
    ChannelAlert alert;
    alert.subject = std::move(subject);
    alert.body = std::move(body);
    // With exceptions off, unreadable text parses to a discarded value, which is not an object, so
    // the alert returns with only subject and body filled.
    const Json facts = Json::parse(text, nullptr, false);
    if (!facts.is_object()) return alert;
    alert.kind = optionalOf<std::string>(facts, "kind").value_or("");
    alert.server = optionalOf<std::string>(facts, "server").value_or("");
    alert.name = optionalOf<std::string>(facts, "name").value_or("");
    alert.url = optionalOf<std::string>(facts, "url").value_or("");
    alert.status = optionalOf<std::string>(facts, "status");
    alert.message = optionalOf<std::string>(facts, "message").value_or("");
    alert.seconds = optionalOf<double>(facts, "seconds");
    alert.timeMs = optionalOf<std::int64_t>(facts, "time").value_or(0);
    alert.sinceMs = optionalOf<std::int64_t>(facts, "since");
    return alert;
}

PostAnswer ChannelSender::send(const ChannelAlert& alert, const HttpPoster& poster, std::stop_token stop) const {
    PostAnswer answer = poster.post(request(alert), stop);
    replaceAll(answer.answer, address_.token);
    // The failure text is masked as well as the answer, as either may quote the token.
    if (answer.failure) replaceAll(*answer.failure, address_.token);
    return answer;
}

std::unique_ptr<ChannelSender> makeChannelSender(std::string_view kind, ChannelAddress address, std::string version) {
    if (kind == "ntfy") return std::make_unique<NtfySender>(std::move(address));
    if (kind == "webhook") return std::make_unique<WebhookSender>(std::move(address), std::move(version));
    return nullptr;
}

}  // namespace tallowick
