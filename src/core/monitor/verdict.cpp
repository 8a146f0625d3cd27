// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/verdict.h"

#include <algorithm>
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

// Answers of a working server that refuses this client (a login, a right, a proxy's login, a rate
// limit): the site is up, and without a text to look for nothing says otherwise.
bool refusesThisClient(int status) { return status == 401 || status == 403 || status == 407 || status == 429; }

// Why a final status makes the target DOWN: "" for the status itself ("HTTP 404 Not Found"), a
// text when acceptStatus does not parse; nullopt when the status is fine.
std::optional<std::string> statusRefused(const Target& target, int status) {
    if (!target.acceptStatus.empty()) {
        auto accepted = parseAcceptStatus(target.acceptStatus);
        if (!accepted) return "acceptStatus is not valid: " + accepted.error().message;
        for (const StatusRange& range : *accepted)
            if (status >= range.first && status <= range.last) return std::nullopt;
        return std::string();
    }
    // With no text to look for, the status is all there is to judge: an error page is not a
    // working site. An expected text, when given, decides alone.
    if (target.expectedText.empty() && status >= 400 && status <= 599 && !refusesThisClient(status))
        return std::string();
    return std::nullopt;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

Result<int> statusCode(std::string_view text) {
    if (text.size() != 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail("\"" + std::string(text) + "\" is not a three-digit status code");
    const int code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    if (code < 100 || code > 599) return fail(std::string(text) + " is not a status code from 100 to 599");
    return code;
}

}  // namespace

Result<std::vector<StatusRange>> parseAcceptStatus(std::string_view text) {
    std::vector<StatusRange> ranges;
    if (trimBlanks(text).empty()) return fail("it lists no status code");
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = trimBlanks(text.substr(0, comma));
        if (item.empty()) return fail("an item between commas is empty");
        const std::size_t dash = item.find('-');
        auto first = statusCode(trimBlanks(item.substr(0, dash)));
        if (!first) return std::unexpected(first.error());
        int last = *first;
        if (dash != std::string_view::npos) {
            auto end = statusCode(trimBlanks(item.substr(dash + 1)));
            if (!end) return std::unexpected(end.error());
            if (*end < *first) return fail("the range " + std::string(item) + " ends before it begins");
            last = *end;
        }
        ranges.push_back({*first, last});
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ranges;
}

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
    result.responded = probe.responded;
    result.certificate = probe.certificate;

    const std::string statusText =
        "HTTP " + std::to_string(probe.status) + (probe.reason.empty() ? "" : " " + probe.reason);
    if (!probe.responded) {
        result.status = Status::Down;
        result.message = probe.error;
    } else if (std::optional<std::string> refused = statusRefused(target, probe.status)) {
        result.status = Status::Down;
        result.message = refused->empty() ? statusText : *refused;
    } else if (probe.unexpectedFound) {
        result.status = Status::Down;
        result.message = "Unexpected text found: " + target.unexpectedText;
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
