// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/ntfy_channel.h"

#include <algorithm>
#include <cstdio>

#include "alerts/mail_message.h"

namespace tallowick {
namespace {

// Turns one alert into the HTTP POST that publishes it to an ntfy topic. The body becomes the
// message, while subject, kind, click address and access token travel as headers. The message
// stays UTF-8, but title and click address are first brought into printable ASCII. Nothing is sent
// and no state is changed here.
constexpr std::string_view kEllipsis = "…";

struct KindLook {
    std::string_view kind;
    std::string_view priority;
    std::string_view tags;
};

// A DOWN wakes the phone (5: urgent); what needs a look soon rings (4); what is only news stays
// at the default (3).
constexpr KindLook kLooks[] = {
    {"DOWN", "5", "rotating_light"},       {"STILL DOWN", "4", "hourglass"}, {"CERTIFICATE", "4", "lock"},
    {"RECOVERY", "3", "white_check_mark"}, {"SLOW", "3", "turtle"},          {"TEST", "3", "test_tube"},
};

bool printableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

// An address as a header may carry it: every byte outside printable ASCII percent-encoded, as a
// browser would send it.
std::string headerAddress(std::string_view url) {
    std::string out;
    char escaped[4];
    // Unsigned, so that "%02X" gives two digits for bytes from 0x80 up: "é" becomes "%C3%A9". A
    // "%" is copied as it is, so an address already encoded is not encoded twice.
    for (unsigned char c : url) {
        if (c > 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace

std::string ntfyTitle(std::string_view subject) {
    // A control character fails the test too, so a subject with a line break is encoded instead of
    // starting a header line of its own.
    if (printableAscii(subject)) return std::string(subject);
    return "=?UTF-8?B?" + base64Encode(subject) + "?=";
}

std::string ntfyMessage(std::string_view body) {
    // Replacing comes before measuring, as U+FFFD takes three bytes and can make the text longer.
    std::string text = validUtf8(body);
    if (text.size() <= kNtfyBodyLimit) return text;
    // The ellipsis takes three bytes, so the cut starts at 4000 - 3 = 3997. While the byte there
    // continues a character, the loop steps back to its first byte, and the resize drops that
    // character whole.
    std::size_t cut = kNtfyBodyLimit - kEllipsis.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + std::string(kEllipsis);
}

HttpPost NtfySender::request(const ChannelAlert& alert) const {
    HttpPost post;
    post.url = address_.url;
    post.body = ntfyMessage(alert.body);
    const auto look = std::find_if(std::begin(kLooks), std::end(kLooks), [&](const KindLook& l) { return l.kind == alert.kind; });
    post.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    post.headers.emplace_back("Title", ntfyTitle(alert.subject));
    post.headers.emplace_back("Priority", std::string(look != std::end(kLooks) ? look->priority : "3"));
    // A kind without a row in kLooks is still sent, at priority 3 and without tags.
    if (look != std::end(kLooks)) post.headers.emplace_back("Tags", std::string(look->tags));
    if (!alert.url.empty()) post.headers.emplace_back("Click", headerAddress(alert.url));
    if (!address_.token.empty()) post.headers.emplace_back("Authorization", "Bearer " + address_.token);
    return post;
}

}  // namespace tallowick
