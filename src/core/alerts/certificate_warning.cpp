// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/certificate_warning.h"

#include <algorithm>
#include <ctime>

#include "base/redact.h"
#include "base/unix_time.h"
#include "history/aggregate.h"
#include "history/csv.h"

namespace tallowick {
namespace {

// Works out when a certificate close to its expiry deserves a warning and writes that warning. The
// stored thresholds are first cleaned into a sorted list; CertificateWarnings::decide then
// compares the days left with it and with the lowest threshold already warned for that target and
// expiry time. What decide returns is handed to certificateAlert with the same result to make the
// alert. remember refills the shared map, and has to run before decide if earlier warnings are not
// to be repeated.
constexpr std::int64_t kMaxWarningDays = 365;

std::string utcText(std::int64_t ms) {
    const std::time_t when = static_cast<std::time_t>(history::floorDiv(ms, 1000));
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

std::string daysLeftText(std::int64_t daysLeft) {
    if (daysLeft <= 0) return "less than a day";
    return std::to_string(daysLeft) + (daysLeft == 1 ? " day" : " days");
}

}  // namespace

// A stored list of 21, 0, 7, 400, 7 comes out as 7, 21.
std::vector<int> certificateWarningDays(const std::optional<std::vector<std::int64_t>>& stored) {
    std::vector<int> days;
    if (!stored) return days;
    for (std::int64_t day : *stored)
        if (day >= 1 && day <= kMaxWarningDays) days.push_back(static_cast<int>(day));
    // unique drops only neighbouring duplicates, and the search in certificateThresholdDue needs
    // ascending order.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return days;
}

std::optional<int> certificateThresholdDue(const std::vector<int>& thresholds, std::int64_t daysLeft,
                                           std::optional<int> lowestWarned) {
    // Finds the first threshold not below daysLeft: with 1, 7, 21 and 5 days left that is 7, and
    // with 25 left there is none. A previous warning at 21 still lets 7 through; one at 7 or 1
    // stops it.
    const auto crossed = std::lower_bound(thresholds.begin(), thresholds.end(), daysLeft);
    if (crossed == thresholds.end()) return std::nullopt;
    if (lowestWarned && *lowestWarned <= *crossed) return std::nullopt;
    return *crossed;
}

void CertificateWarnings::remember(const std::vector<CertificateWarned>& warned) {
    for (const CertificateWarned& one : warned) {
        auto [at, added] = lowestWarned_.try_emplace({one.key, one.notAfterMs}, one.days);
        // Keeps the lower of two entries for the same certificate, so the order of the list does
        // not matter: 21 and 7 leave 7 either way.
        if (!added) at->second = std::min(at->second, one.days);
    }
}

std::optional<CertificateWarned> CertificateWarnings::decide(const CheckResult& result,
                                                             const std::vector<int>& thresholds) {
    if (!result.certificate || thresholds.empty()) return std::nullopt;
    const std::int64_t notAfterMs = result.certificate->notAfterMs;
    const std::int64_t daysLeft = history::certificateDaysLeft(unixMillis(result.endedAt), notAfterMs);
    const auto memory = lowestWarned_.find({result.key, notAfterMs});
    const std::optional<int> due = certificateThresholdDue(
        thresholds, daysLeft, memory == lowestWarned_.end() ? std::nullopt : std::optional(memory->second));
    if (!due) return std::nullopt;
    // Can only lower a stored value, as a threshold at or above the one already warned is never
    // due.
    lowestWarned_[{result.key, notAfterMs}] = *due;
    return CertificateWarned{result.key, notAfterMs, *due};
}

// The result must hold a certificate, as one that decide returned a warning for does; it is
// dereferenced here without a check.
Alert certificateAlert(const CheckResult& result, const CertificateWarned& warned) {
    const CertificateReading& certificate = *result.certificate;
    const std::int64_t daysLeft = history::certificateDaysLeft(unixMillis(result.endedAt), warned.notAfterMs);
    const std::string expiry = utcText(warned.notAfterMs);
    Alert alert;
    alert.kind = Alert::Kind::Certificate;
    alert.key = result.key;
    alert.labelServer = result.labelServer;
    alert.labelName = result.labelName;
    alert.url = result.url;
    alert.message = "The certificate expires in " + daysLeftText(daysLeft) + ", on " + expiry;
    alert.subject = "CERTIFICATE: " + result.labelServer + " " + result.labelName;
    alert.body = "URL: " + redactUrlCredentials(result.url) + "\nExpires: " + expiry +
                 "\nDays left: " + std::to_string(std::max<std::int64_t>(daysLeft, 0)) +
                 "\nSubject: " + certificate.subject + "\nIssuer: " + certificate.issuer +
                 "\nServer: " + result.labelServer + "\nName: " + result.labelName;
    return alert;
}

}  // namespace tallowick
