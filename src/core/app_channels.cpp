// SPDX-License-Identifier: GPL-3.0-or-later
// Channels in the program: each alert queued in the outbox once for every channel that wants it,
// each channel its own queue there, so a receiver that is down holds back neither mail nor the
// other channels. What a channel's request looks like is alerts/ntfy_channel.cpp's and
// alerts/webhook_channel.cpp's; here: which channels an alert goes to, the channel as the settings
// have it when an attempt is made, and the test the page asks for.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "alerts/mail_message.h"
#include "app.h"
#include "base/redact.h"
#include "base/this_computer.h"
#include "base/unix_time.h"
#include "config/channel_options.h"
#include "config/password.h"
#include "monitor/http_route.h"

namespace tallowick {
namespace {

using Json = nlohmann::json;

// The settings' channels that can be used, in their order: a later one that repeats a name is
// skipped, as is one of a kind there is no sender for.
std::vector<const Channel*> usableChannels(const Settings& settings) {
    std::vector<const Channel*> usable;
    if (!settings.channels) return usable;
    std::vector<Channel> earlier;
    for (const Channel& channel : *settings.channels) {
        if (!channelProblem(channel, earlier)) usable.push_back(&channel);
        earlier.push_back(channel);
    }
    return usable;
}

const Channel* usableChannelNamed(const Settings& settings, std::string_view name) {
    for (const Channel* channel : usableChannels(settings))
        if (channel->name == name) return channel;
    return nullptr;
}

std::unique_ptr<ChannelSender> senderFor(const Channel& channel, const std::string& version) {
    return makeChannelSender(channel.kind, {channel.name, channel.url, revealPassword(channel.token)}, version);
}

// Whom a delivery addressed, as the history and the page list it.
std::string channelLabel(const Channel& channel) { return channel.name + " (" + channel.kind + ")"; }

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string quotedText(std::string_view text) { return dump(Json(std::string(text))); }

}  // namespace

Settings settingsForPage(const Settings& settings) {
    if (!settings.channels) return settings;
    if (auto shown = withChannelTokensProtected(settings)) return std::move(*shown);
    Settings shown = settings;
    for (Channel& channel : *shown.channels)
        if (!isProtectedPassword(channel.token)) channel.token.clear();
    return shown;
}

void App::queueChannelAlerts(const Alert& alert, const CheckResult& result, const Settings& settings) {
    const std::string_view kind = alertKindText(alert.kind);
    std::vector<const Channel*> channels;
    for (const Channel* channel : usableChannels(settings))
        if (channelWants(*channel, kind)) channels.push_back(channel);
    if (channels.empty()) return;

    ChannelAlert facts{.kind = std::string(kind),
                       .subject = alert.subject,
                       .body = alert.body,
                       .server = alert.labelServer,
                       .name = alert.labelName,
                       .url = redactUrlCredentials(alert.url),
                       .message = alert.message,
                       .timeMs = unixMillis(result.endedAt)};
    if (alert.kind != Alert::Kind::Certificate) {
        facts.status = std::string(statusText(result.status));
        facts.seconds = result.seconds;
    }
    if (alert.kind == Alert::Kind::Down || alert.kind == Alert::Kind::Reminder || alert.kind == Alert::Kind::Recovery) {
        std::lock_guard lock(alertMu_);
        const auto& memory = alerts_.memory();
        if (auto found = memory.find(result.key); found != memory.end() && found->second.outageSinceMs != 0)
            facts.sinceMs = found->second.outageSinceMs;
    }

    const std::string stored = encodeAlertFacts(facts);
    for (const Channel* channel : channels) {
        if (outbox_) {
            auto kept = outbox_->add({channel->name, result.key, alert.subject, alert.body, stored}, clockMs());
            if (kept) {
                courier_->poke(channel->name);
                emit("outboxChanged");
                continue;
            }
            std::fprintf(stderr, "tallowick: %s\n", kept.error().message.c_str());
        }
        // No outbox to keep it in: one attempt, as mail gets, never awaited by the batch.
        OutboxEntry once;
        once.destination = channel->name;
        once.targetKey = result.key;
        once.subject = alert.subject;
        once.body = alert.body;
        once.facts = stored;
        tasks_.spawn([this, once](std::stop_token) {
            const DeliveryAttempt attempt = deliverToChannel(once, stopToken());
            if (attempt.cancelled) return;
            recordMail(once.subject, attempt.recipients,
                       attempt.failure ? std::optional(escapeControlCharacters(*attempt.failure)) : std::nullopt,
                       historyTargetOf(once.targetKey), std::nullopt, false, once.destination);
        });
    }
}

DeliveryAttempt App::deliverToChannel(const OutboxEntry& entry, std::stop_token stop) {
    // The channel as the settings have it now: a new address or token counts from the next try.
    const Settings settings = configInForce()->settings;
    const Channel* channel = usableChannelNamed(settings, entry.destination);
    if (!channel) return {"the settings have no usable channel named " + quotedText(entry.destination), entry.destination, false};
    DeliveryAttempt attempt;
    attempt.recipients = channelLabel(*channel);
    if (channel->off) {
        attempt.failure = "the channel is turned off";
        return attempt;
    }
    const auto sender = senderFor(*channel, GetAppInfo().version);
    const PostAnswer answer = sender->send(decodeAlertFacts(entry.facts, entry.subject, entry.body), poster_, stop);
    attempt.failure = answer.failure;
    attempt.cancelled = answer.cancelled || stop.stop_requested();
    return attempt;
}

bool App::channelHeld(std::string_view destination) {
    {
        std::lock_guard lock(hostMu_);
        if (!offline_) return false;
    }
    const Channel* channel = usableChannelNamed(configInForce()->settings, destination);
    if (!channel) return false;
    std::string problem;
    const std::optional<ParsedUrl> parsed = parseHttpUrl(channel->url, problem);
    return !parsed || !isThisComputer(parsed->host);
}

void App::noteUnusableChannels(const Settings& settings) {
    ActivityLogger* activity = currentLogger();
    if (!activity || !settings.channels) return;
    std::vector<std::string> lines;
    std::vector<Channel> earlier;
    for (const Channel& channel : *settings.channels) {
        if (std::optional<std::string> problem = channelProblem(channel, earlier))
            lines.push_back("Channel " + quotedText(channel.name) + " skipped: " + escapeControlCharacters(*problem));
        earlier.push_back(channel);
    }
    for (const std::string& line : lines) {
        {
            std::lock_guard lock(channelMu_);
            if (std::find(toldChannelProblems_.begin(), toldChannelProblems_.end(), line) != toldChannelProblems_.end())
                continue;
            toldChannelProblems_.push_back(line);
        }
        activity->print(line);
    }
}

Result<std::string> App::TestChannel(const std::string& name) {
    const Settings settings = configInForce()->settings;
    const Channel* channel = usableChannelNamed(settings, name);
    if (!channel) {
        if (const Channel* unusable = channelNamed(settings, name))
            return fail("the channel " + quotedText(name) + " cannot be used: " +
                        channelProblem(*unusable).value_or("its name is used twice"));
        return fail("no saved channel is named " + quotedText(name) + "; save the settings first");
    }
    const ChannelAlert test{.kind = "TEST",
                            .subject = "Tallowick test alert",
                            .body = "This is a test alert from Tallowick on " + mailHostName() + ".",
                            .timeMs = clockMs()};
    const PostAnswer answer = senderFor(*channel, GetAppInfo().version)->send(test, poster_, stopToken());
    if (answer.cancelled) return fail("the test was cancelled");
    // With no answer at all, the answer is why none came.
    const std::string said = answer.status == 0 ? answer.failure.value_or("") : answer.answer;
    return dump(Json{{"ok", !answer.failure}, {"status", answer.status}, {"answer", said}});
}

}  // namespace tallowick
