// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The outbox: every alert is written here before its first delivery attempt, and stays until it is
// delivered, discarded, or dropped after 24 hours of failed attempts. An SQLite file of its own,
// so a delivery never waits behind the history's writes, and a restart resumes where it stood.
//
// Times are milliseconds since the epoch, always given by the caller: the retry schedule is a
// function of the times it is handed, and tests hand it any time they like.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/certificate_warning.h"
#include "base/error.h"

namespace tallowick {

// How long a delivery is retried before the alert is dropped.
inline constexpr std::chrono::milliseconds kOutboxLifetime = std::chrono::hours(24);

// The wait after the n-th failed attempt in a row (n ≥ 1): 30 s, 2 min, 10 min, 30 min, then
// hourly.
std::chrono::milliseconds retryDelay(int failedAttempts);

struct OutboxEntry {
    enum class State { Waiting, Sent, Dropped };
    std::int64_t id = 0;
    std::string destination;               // "mail", or a channel's own name
    std::optional<std::string> targetKey;  // the target the alert is about; none for the launch mail
    std::string subject;
    std::string body;
    std::string facts;  // a channel alert's facts (alerts/channel.h); "" for mail
    std::int64_t createdMs = 0;
    State state = State::Waiting;
    int attempts = 0;
    std::int64_t nextMs = 0;                    // Waiting: when it is tried next
    std::optional<std::int64_t> lastAttemptMs;  // none before the first attempt
    std::string lastError;                      // the last failed attempt's text; "" when none
    std::string recipients;                     // whom the last attempt addressed
    std::optional<std::int64_t> doneMs;         // Sent: when it was accepted; Dropped: when given up
};

std::string_view stateWord(OutboxEntry::State state);  // "waiting", "sent", "dropped"

// An alert to deliver.
struct OutboxAlert {
    std::string destination;
    std::optional<std::string> targetKey;
    std::string subject;
    std::string body;
    std::string facts{};
};

// What one attempt made of an entry.
struct AttemptOutcome {
    OutboxEntry::State state = OutboxEntry::State::Waiting;
    int attempts = 0;
    std::int64_t nextMs = 0;  // Waiting: the next try
};

struct OutboxList {
    // While the newest attempt to the destination failed: the first failed attempt of the present
    // run of failures.
    std::optional<std::int64_t> failingSinceMs;
    // The same for every destination listed (by name), when the list is of all of them.
    std::map<std::string, std::int64_t> failingSince;
    std::vector<OutboxEntry> entries;  // newest first
};

class Outbox {
public:
    // Opens the outbox at `path`, creating it (and its folder) private to the user. A damaged file,
    // or anything at the path that is no regular file, is moved aside as
    // <stem>-<stamp>.broken.sqlite3 and a new outbox begins; note() then says so.
    static Result<std::unique_ptr<Outbox>> open(const std::string& path, std::int64_t nowMs);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // What opening had to do about the file found at the path; empty when nothing.
    const std::string& note() const;
    const std::string& path() const;

    // Writes `alert` as waiting, due at once or at `firstTryMs`; gives its id.
    Result<std::int64_t> add(const OutboxAlert& alert, std::int64_t nowMs,
                             std::optional<std::int64_t> firstTryMs = std::nullopt);
    // The entries of `destination` to try at `nowMs`, oldest first: the oldest waiting entry of each
    // target, when its time has come. A later alert of a target is never due while an earlier one
    // waits, so a target's alerts arrive in the order they were made.
    Result<std::vector<OutboxEntry>> due(std::string_view destination, std::int64_t nowMs, std::size_t limit);
    // When the first entry of `destination` that can be tried falls due, and when the first waiting
    // one reaches its 24 hours; none when nothing waits.
    struct Upcoming {
        std::optional<std::int64_t> tryMs;
        std::optional<std::int64_t> expiryMs;
    };
    Result<Upcoming> upcoming(std::string_view destination);
    // The destinations that have entries waiting.
    Result<std::vector<std::string>> waitingDestinations();
    // An attempt on a waiting entry ended: accepted (no failure) or failed with `failure`. A failure
    // at or past the entry's 24 hours drops it; otherwise its next try follows retryDelay (the last
    // one falls at the 24 hours).
    Result<AttemptOutcome> recordAttempt(std::int64_t id, std::int64_t nowMs, const std::optional<std::string>& failure,
                                         const std::string& recipients);
    // Drops the waiting entries of `destination` whose 24 hours are over, untried since (the
    // computer was offline); gives them as dropped.
    Result<std::vector<OutboxEntry>> expire(std::string_view destination, std::int64_t nowMs);
    // A waiting entry falls due now / is removed; both fail for one that does not wait.
    Result<void> retryNow(std::int64_t id, std::int64_t nowMs);
    Result<OutboxEntry> discard(std::int64_t id);
    Result<std::optional<OutboxEntry>> entry(std::int64_t id);
    // The latest `limit` entries of `destination`, newest first; of every destination when
    // `destination` is empty.
    Result<OutboxList> list(std::string_view destination, std::size_t limit);

    // The certificate warnings sent, so a restart sends none twice; each is kept until 30 days
    // after its certificate expired.
    Result<std::vector<CertificateWarned>> certificateWarnings();
    Result<void> noteCertificateWarning(const CertificateWarned& warned);

private:
    struct Impl;
    explicit Outbox(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallowick
