// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Warnings before a site's certificate expires. The user names thresholds in days (certWarnDays,
// say 21, 7 and 1); when the days a certificate has left first fall to or below a threshold, one
// "CERTIFICATE" alert goes out. Several thresholds crossed at once (a certificate first seen with
// 5 days left) make one alert, for the lowest. Each threshold warns once per certificate: the
// memory is per target and notAfter, so a renewed certificate starts again, and a target whose
// servers present two certificates (a load balancer mid-renewal) is warned once for each.
//
// A plain class with time as an input: the caller serialises calls and keeps the memory across
// restarts (the outbox file holds it).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/alert_policy.h"

namespace tallowick {

// The thresholds that count: whole days 1 to 365, each once, lowest first. Anything else a hand
// edit left in the list is ignored; no list, or an empty one, warns of nothing.
std::vector<int> certificateWarningDays(const std::optional<std::vector<std::int64_t>>& stored);

// The threshold owed a warning at `daysLeft`: the lowest of `thresholds` (lowest first) that
// `daysLeft` is at or below, unless a warning at or below it was already sent (`lowestWarned`).
std::optional<int> certificateThresholdDue(const std::vector<int>& thresholds, std::int64_t daysLeft,
                                           std::optional<int> lowestWarned);

// One warning sent: of this target's certificate with this notAfter, at this threshold.
struct CertificateWarned {
    std::string key;  // targetKey
    std::int64_t notAfterMs = 0;
    int days = 0;
    bool operator==(const CertificateWarned&) const = default;
};

class CertificateWarnings {
public:
    // Takes back what an earlier run remembered.
    void remember(const std::vector<CertificateWarned>& warned);
    // The warning `result`'s certificate is owed under `thresholds`, reckoned at the result's end;
    // it counts as sent once returned (the caller sends it, or keeps it if it cannot).
    std::optional<CertificateWarned> decide(const CheckResult& result, const std::vector<int>& thresholds);

private:
    std::map<std::pair<std::string, std::int64_t>, int> lowestWarned_;  // by (targetKey, notAfter)
};

// The alert for a warning: "CERTIFICATE: server name", its body the address (no password), the
// expiry in UTC, the days left, subject and issuer.
Alert certificateAlert(const CheckResult& result, const CertificateWarned& warned);

}  // namespace tallowick
