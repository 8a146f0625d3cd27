// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the check history holds and what its queries give, in the page's terms: times are UTC
// milliseconds since the epoch, seconds are floating point.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "monitor/status.h"

namespace tallowick::history {

// A target's identity: renaming it or changing its URL starts a new history. The file keeps it
// as its key (targetKey) with the address redacted, so the password in a URL never reaches disk.
struct TargetId {
    std::string labelServer, labelName, url;
    friend bool operator==(const TargetId&, const TargetId&) = default;
    friend auto operator<=>(const TargetId&, const TargetId&) = default;
};

// The certificate a server presented, as one check read it.
struct CertificateRecord {
    std::int64_t notAfterMs = 0;
    std::string subject;
    std::string issuer;
    friend bool operator==(const CertificateRecord&, const CertificateRecord&) = default;
};

struct CheckRecord {
    TargetId target;
    std::int64_t endedAtMs = 0;  // also when the certificate was read
    Status status = Status::Up;
    double seconds = 0;
    std::int64_t bytes = 0;
    std::string message;
    std::optional<CertificateRecord> certificate;  // nullopt: none read (plain http, no connection)
};

struct MailRecord {
    std::int64_t atMs = 0;
    std::string subject;
    std::string recipients;
    bool sent = false;
    std::string error;
    std::optional<TargetId> target;  // the alert's target; read back, its url is redacted
    // Read back: targetKey of the alert's target, which names it where the redacted url cannot.
    std::optional<std::string> targetKey;
};

struct StoreState {
    enum class Kind { Ok, Paused, Unavailable };
    Kind kind = Kind::Ok;
    std::string text;
    std::uint64_t dropped = 0;  // results that were never stored, since the store started
    friend bool operator==(const StoreState&, const StoreState&) = default;
};

// A period with no checks has no ratio, never 0 or 1.
struct Uptime {
    std::optional<double> ratio;
    std::int64_t checks = 0;
    friend bool operator==(const Uptime&, const Uptime&) = default;
};

struct SparkPoint {
    std::int64_t hourStartMs = 0;
    std::optional<double> meanSeconds;  // over UP and SLOW checks
    std::int64_t down = 0;
    friend bool operator==(const SparkPoint&, const SparkPoint&) = default;
};

struct TargetSummary {
    std::optional<Status> status;  // nullopt: never checked
    std::optional<std::int64_t> sinceMs, lastAtMs;
    std::optional<double> lastSeconds;
    std::optional<std::string> lastMessage;
    // The latest certificate any check read, and when: a check that reached no server since
    // leaves it as it was, so the days left stay known while the site is down.
    std::optional<CertificateRecord> certificate;
    std::optional<std::int64_t> certificateAtMs;
    Uptime day, week, month;
    std::vector<SparkPoint> spark;  // the hours overlapping the last 24 hours, oldest first
    std::optional<std::int64_t> firstAtMs;
};

struct Bucket {
    std::int64_t startMs = 0;
    std::int64_t checks = 0, down = 0, slow = 0;
    std::optional<double> min, median, max;  // over UP and SLOW checks
    friend bool operator==(const Bucket&, const Bucket&) = default;
};

struct Incident {
    std::int64_t startMs = 0;
    std::optional<std::int64_t> endMs;  // nullopt: still going
    std::string message;                // the first DOWN check's
    friend bool operator==(const Incident&, const Incident&) = default;
};

struct TargetHistory {
    std::int64_t fromMs = 0, toMs = 0, bucketMs = 0;
    std::vector<Bucket> buckets;      // only buckets holding checks, oldest first
    std::vector<Incident> incidents;  // newest first
    std::vector<MailRecord> mails;    // newest first
    std::optional<std::int64_t> firstAtMs;
};

}  // namespace tallowick::history
