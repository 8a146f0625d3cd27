// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox in the program: every alert, by mail or to a channel, is kept before its first attempt
// and retried until the destination accepts it or 24 hours pass. When to retry and in what order is alerts/outbox.cpp's;
// the workers that deliver are alerts/courier.cpp's. Here: what an attempt is (the settings in
// force at that moment) and what each attempt tells the activity log, the history and the page.

#include <algorithm>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "app.h"
#include "base/paths.h"
#include "base/this_computer.h"
#include "base/unix_time.h"
#include "config/json_text.h"

namespace tallowick {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kMail = "mail";

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json orNull(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// How the activity log names a destination: "Email", or the channel by its name.
std::string destinationWord(std::string_view destination) {
    return destination == kMail ? "Email" : "Channel \"" + escapeControlCharacters(destination) + "\"";
}

std::string droppedLine(std::string_view destination, const std::string& subject) {
    return destinationWord(destination) + " dropped after 24 h: " + subject;
}

}  // namespace

std::int64_t App::clockMs() const {
    return options_.nowMs ? options_.nowMs() : unixMillis(std::chrono::system_clock::now());
}

void App::openOutbox() {
    if (!options_.outbox || outbox_) return;
    std::string path = options_.outboxPath;
    if (path.empty()) {
        const std::string history = historyFilePath();
        if (history.empty()) return;
        const std::string folder = std::filesystem::path(history).parent_path().string();
        if (!preparePrivateFolder(folder)) return;
        path = (std::filesystem::path(folder) / "outbox.sqlite3").string();
    }
    auto opened = Outbox::open(path, clockMs());
    if (!opened) {
        // Alerts then get one attempt each, as they always did; the log says why once.
        if (ActivityLogger* activity = currentLogger()) activity->print("Outbox unavailable: " + opened.error().message);
        std::fprintf(stderr, "tallowick: %s\n", opened.error().message.c_str());
        return;
    }
    outbox_ = std::move(*opened);
    if (!outbox_->note().empty()) std::fprintf(stderr, "tallowick: %s\n", outbox_->note().c_str());
    if (auto warned = outbox_->certificateWarnings()) {
        std::lock_guard lock(alertMu_);
        certificateWarnings_.remember(*warned);
    }
    courier_ = std::make_unique<Courier>(
        *outbox_, CourierHooks{
                      .nowMs = [this] { return clockMs(); },
                      .deliver = [this](const OutboxEntry& entry, std::stop_token stop) { return deliverEntry(entry, stop); },
                      .held =
                          [this](std::string_view destination) {
                              return destination == kMail ? mailHeld() : channelHeld(destination);
                          },
                      .attempted = [this](const OutboxEntry& entry, const AttemptOutcome& outcome,
                                          const DeliveryAttempt& attempt) { entryAttempted(entry, outcome, attempt); },
                      .expired =
                          [this](const OutboxEntry& entry) {
                              entryDropped(entry, entry.lastError.empty() ? "this computer was offline" : entry.lastError);
                          },
                      .troubled = [](const std::string& failure) { std::fprintf(stderr, "tallowick: %s\n", failure.c_str()); },
                  });
    courier_->start(stopToken());
    runningCourier_.store(courier_.get(), std::memory_order_release);
}

void App::pokeOutbox() {
    if (Courier* courier = runningCourier_.load(std::memory_order_acquire)) courier->poke();
}

std::optional<std::string> App::attemptMail(const MailRequest& request, std::stop_token stop) {
    return options_.deliverMail ? options_.deliverMail(request, stop) : sendMail(request, options_.smtp, stop);
}

bool App::mailHeld() {
    {
        std::lock_guard lock(hostMu_);
        if (!offline_) return false;
    }
    return !isThisComputer(configInForce()->settings.emailSMTP_Host);
}

std::optional<history::TargetId> App::historyTargetOf(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    const std::shared_ptr<const FullConfig> config = configInForce();
    if (const Target* target = configuredTarget(*config, *key))
        return history::TargetId{target->labelServer, target->labelName, target->url};
    return std::nullopt;
}

void App::sendAlert(const Alert& alert, const CheckResult& result, const Settings& settings) {
    queueChannelAlerts(alert, result, settings);
    // Mail that is not set up is not owed: nothing waits for settings that may never come.
    if (!mailRequest(settings, alert.subject, alert.body)) return;
    if (outbox_) {
        auto kept = outbox_->add({std::string(kMail), result.key, alert.subject, alert.body}, clockMs());
        if (kept) {
            courier_->poke(kMail);
            emit("outboxChanged");
            return;
        }
        std::fprintf(stderr, "tallowick: %s\n", kept.error().message.c_str());
    }
    // No outbox to keep it in: one attempt, never awaited by the batch. It obeys App's stop token,
    // so a shutdown aborts it at once.
    tasks_.spawn([this, subject = alert.subject, body = alert.body, settings,
                  about = history::TargetId{result.labelServer, result.labelName, result.url}](std::stop_token) {
        sendEmail(subject, body, settings, stopToken(), about);
    });
}

void App::sendLaunchMail(const std::string& body, const Settings& settings) {
    const std::string subject(kLaunchMailSubject);
    std::optional<MailRequest> request = mailRequest(settings, subject, body);
    if (!request) return;
    const std::stop_token stop = stopToken();
    std::optional<std::string> failure = attemptMail(*request, stop);
    if (stop.stop_requested()) return;
    const std::string recipients = recipientList(request->recipients);
    std::optional<std::int64_t> nextTry;
    if (failure) {
        *failure = escapeControlCharacters(*failure);
        if (ActivityLogger* activity = currentLogger()) activity->print("Email error: " + *failure);
        // Kept with its first attempt made, so its retries follow the usual schedule.
        const std::int64_t now = clockMs();
        if (outbox_)
            if (auto kept = outbox_->add({std::string(kMail), std::nullopt, subject, body}, now, now + retryDelay(1).count()))
                if (auto outcome = outbox_->recordAttempt(*kept, now, failure, recipients)) {
                    nextTry = outcome->nextMs;
                    courier_->poke(kMail);
                    emit("outboxChanged");
                }
    }
    recordMail(subject, recipients, failure, std::nullopt, nextTry);
}

DeliveryAttempt App::deliverEntry(const OutboxEntry& entry, std::stop_token stop) {
    if (entry.destination != kMail) return deliverToChannel(entry, stop);
    // Whatever the settings say now, not what they said when the alert was made.
    const Settings settings = configInForce()->settings;
    std::optional<MailRequest> request = mailRequest(settings, entry.subject, entry.body);
    if (!request) return {"mail is not set up: the settings name no SMTP host or no recipient", "", false};
    DeliveryAttempt attempt;
    attempt.recipients = recipientList(request->recipients);
    attempt.failure = attemptMail(*request, stop);
    attempt.cancelled = stop.stop_requested();
    return attempt;
}

void App::entryAttempted(const OutboxEntry& entry, const AttemptOutcome& outcome, const DeliveryAttempt& attempt) {
    const std::optional<history::TargetId> about = historyTargetOf(entry.targetKey);
    ActivityLogger* activity = currentLogger();
    if (outcome.state == OutboxEntry::State::Sent) {
        recordMail(entry.subject, attempt.recipients, std::nullopt, about, std::nullopt, false, entry.destination);
    } else if (outcome.state == OutboxEntry::State::Dropped) {
        entryDropped(entry, attempt.failure.value_or(""));
    } else if (entry.attempts == 0) {
        // The first failure is told once; the retries are quiet until the alert goes or is dropped.
        const std::string failure = escapeControlCharacters(attempt.failure.value_or(""));
        recordMail(entry.subject, attempt.recipients, failure, about, outcome.nextMs, false, entry.destination);
        if (activity) activity->print(destinationWord(entry.destination) + " error: " + failure);
    }
    emit("outboxChanged");
}

void App::entryDropped(const OutboxEntry& entry, const std::string& why) {
    recordMail(entry.subject, entry.recipients, "dropped after 24 h: " + escapeControlCharacters(why),
               historyTargetOf(entry.targetKey), std::nullopt, true, entry.destination);
    if (ActivityLogger* activity = currentLogger())
        activity->print(droppedLine(entry.destination, escapeControlCharacters(entry.subject)));
    emit("outboxChanged");
}

Result<std::string> App::GetOutbox(std::int64_t limit) {
    if (!outbox_) return fail("the outbox is unavailable");
    // Every destination's, so the page lists mail and channels together.
    auto list = outbox_->list({}, static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, 10'000)));
    if (!list) return std::unexpected(list.error());
    std::map<std::string, bool> held;
    auto isHeld = [&](const std::string& destination) {
        auto [at, fresh] = held.try_emplace(destination, false);
        if (fresh) at->second = destination == kMail ? mailHeld() : channelHeld(destination);
        return at->second;
    };
    Json entries = Json::array();
    for (const OutboxEntry& entry : list->entries) {
        const bool waiting = entry.state == OutboxEntry::State::Waiting;
        entries.push_back(Json{{"id", entry.id},
                               {"destination", entry.destination},
                               {"key", entry.targetKey ? Json(*entry.targetKey) : Json(nullptr)},
                               {"subject", entry.subject},
                               {"recipients", entry.recipients},
                               {"createdAt", entry.createdMs},
                               {"state", stateWord(entry.state)},
                               {"attempts", entry.attempts},
                               {"lastAttemptAt", orNull(entry.lastAttemptMs)},
                               {"lastError", entry.lastError},
                               {"nextAt", waiting ? Json(entry.nextMs) : Json(nullptr)},
                               {"doneAt", orNull(entry.doneMs)},
                               {"held", waiting && isHeld(entry.destination)}});
    }
    Json failing = Json::object();
    for (const auto& [destination, since] : list->failingSince) failing[destination] = since;
    const auto mailFailing = list->failingSince.find(std::string(kMail));
    return dump(Json{{"failingSince", mailFailing == list->failingSince.end() ? Json(nullptr) : Json(mailFailing->second)},
                     {"failing", std::move(failing)},
                     {"entries", std::move(entries)}});
}

Result<void> App::RetryOutbox(std::int64_t id) {
    if (!outbox_) return fail("the outbox is unavailable");
    if (Result<void> retried = outbox_->retryNow(id, clockMs()); !retried) return retried;
    courier_->poke();
    emit("outboxChanged");
    return {};
}

Result<void> App::DiscardOutbox(std::int64_t id) {
    if (!outbox_) return fail("the outbox is unavailable");
    if (auto discarded = outbox_->discard(id); !discarded) return std::unexpected(discarded.error());
    // A later alert of the same target may now be first in line.
    courier_->poke();
    emit("outboxChanged");
    return {};
}

}  // namespace tallowick
