// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/verdict.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include <openssl/sha.h>

#include "config/json_text.h"

namespace tallowick {
namespace {

std::string jsonString(std::string_view text) {
    std::string out;
    json::appendQuoted(out, text);
    return out;
}

std::string localClock(std::chrono::system_clock::time_point at) {
    const std::time_t when = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// "HH:MM:SS STATUS 0.123s 15KB/s server name message". The time is when the exchange ended, not
// when the line is written: a batch writes a line only once every target before it has ended.
std::string checkLine(const CheckResult& result) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%.3fs %" PRIu64 "KB/s", result.seconds, result.bodyBytes >> 10);
    std::string line = localClock(result.endedAt);
    line += ' ';
    line += statusText(result.status);
    line += ' ';
    line += numbers;
    line += ' ' + result.labelServer + ' ' + result.labelName + ' ' + result.message;
    return line;
}

}  // namespace

std::string targetKey(std::string_view labelServer, std::string_view labelName, std::string_view url) {
    const std::string identity =
        "[" + jsonString(labelServer) + "," + jsonString(labelName) + "," + jsonString(url) + "]";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(identity.data()), identity.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (std::size_t i = 0; i < 16; ++i) {
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 15];
    }
    return key;
}

double elapsedSeconds(std::chrono::nanoseconds elapsed) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    return static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
}

CheckResult judge(const Target& target, const ProbeResult& probe, double slowThreshold) {
    CheckResult result;
    result.key = targetKey(target.labelServer, target.labelName, target.url);
    result.labelServer = target.labelServer;
    result.labelName = target.labelName;
    result.url = target.url;
    result.seconds = elapsedSeconds(probe.elapsed);
    result.bodyBytes = probe.bodyBytes;
    result.endedAt = probe.endedAt;

    if (!probe.responded) {
        result.status = Status::Down;
        result.message = probe.error;
    } else if (target.expectedText.empty() && probe.status >= 500 && probe.status <= 599) {
        // With no text to look for, the status is all there is to judge: a server error page is
        // not a working site. An expected text, when given, decides alone.
        result.status = Status::Down;
        result.message = "HTTP " + std::to_string(probe.status) + (probe.reason.empty() ? "" : " " + probe.reason);
    } else if (!probe.expectedFound) {
        result.status = Status::Down;
        result.message = "Missing expected text: " + target.expectedText;
    } else {
        result.status = (result.seconds - target.slowOffset) >= slowThreshold ? Status::Slow : Status::Up;
    }
    result.line = checkLine(result);
    return result;
}

}  // namespace tallowick
