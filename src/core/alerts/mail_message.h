// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bytes of one alert mail as RFC 5322 and MIME want them: the header fields a receiving server
// and a mail reader expect, a subject in encoded-words when it is not plain ASCII, CR LF line ends,
// and no line longer than a server accepts. Knows nothing of SMTP; the client sends what this makes.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick {

// RFC 5322 limit on a line, without its CR LF.
inline constexpr std::size_t kMaxLineOctets = 998;

// Starts every further piece of a body line that was too long for one line: visible in any
// reader, and the line is whole again once each "CR LF + mark" is taken out.
inline constexpr std::string_view kContinuationMark = "  \u21b3 ";

struct OutgoingMail {
    std::string sender;                   // bare address, the same as in MAIL FROM
    std::string senderName;               // display name; empty: the From field is the bare address
    std::vector<std::string> recipients;  // bare addresses, in list order
    std::string subject;                  // UTF-8
    std::string body;                     // UTF-8, any mix of LF, CR LF and CR as line ends
    std::string date;                     // field value, see rfc5322Date
    std::string messageId;                // field value with its angle brackets, see newMessageId
};

// The whole message: header fields, a blank line, the body. Every line ends in CR LF (the body's
// last one only when the body ended in a line end) and holds at most kMaxLineOctets octets.
// CR and LF in the subject become blanks, so a subject cannot add fields of its own; bytes that
// are not UTF-8 become U+FFFD, as the message says it is UTF-8.
std::string composeMessage(const OutgoingMail& mail);

// The Subject field, folded, without its final CR LF: plain ASCII as it is (folded at blanks when
// long), anything else as RFC 2047 "B" encoded-words of at most 75 characters, one per line.
std::string subjectField(std::string_view subject);

// The body with CR LF line ends and long lines folded with kContinuationMark.
std::string bodyLines(std::string_view body);

// The machine's name as it may stand after "@": gethostname's answer, or "localhost" when that is
// empty or holds characters an address cannot.
std::string mailHostName();

// True when `username` can stand as it is in MAIL FROM and in the From field: one "@" with a
// dot-atom of ASCII on each side.
bool isMailAddress(std::string_view username);

// "Tue, 04 Mar 2025 09:05:07 +0100": `local` is the broken-down local time, `utcOffset` its
// distance from UTC in seconds (east positive). English names whatever the locale.
std::string rfc5322Date(const std::tm& local, long utcOffset);
std::string rfc5322Date(std::chrono::system_clock::time_point when);  // in the local time zone

// "<32 random hex digits.unix-seconds@host>".
std::string newMessageId(std::string_view hostName, std::chrono::system_clock::time_point when);

// Standard Base64 (RFC 4648): encoded-words here, the SASL response in the SMTP client.
std::string base64Encode(std::string_view bytes);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace tallowick
