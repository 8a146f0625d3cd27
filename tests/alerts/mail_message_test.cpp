// SPDX-License-Identifier: GPL-3.0-or-later
// The alert mail's bytes: header fields, subject encoding and folding, body line ends and long
// lines, the sender address rule, dates and message identifiers. What servers and a strict parser
// make of them is proven against a real peer in aiosmtpd_test.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <set>

#include "alerts/mail_message.h"

namespace tallowick {
namespace {

using Lines = std::vector<std::string>;

Lines splitCrLf(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

std::string unfold(std::string field) {
    for (std::size_t at; (at = field.find("\r\n")) != std::string::npos;) field.erase(at, 2);
    return field;
}

std::string fromBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // EVP_DecodeBlock keeps a zero byte for each padding character.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

// The text of a Subject field made of encoded-words, one per line; fails the test on anything else.
std::string decodeEncodedWords(const std::string& field) {
    const Lines lines = splitCrLf(field);
    std::string text;
    const std::regex word(R"(=\?UTF-8\?B\?([A-Za-z0-9+/=]+)\?=)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string prefix = i == 0 ? "Subject: " : " ";
        EXPECT_TRUE(lines[i].starts_with(prefix)) << lines[i];
        const std::string encoded = lines[i].substr(prefix.size());
        EXPECT_LE(encoded.size(), 75u) << encoded;
        EXPECT_LE(lines[i].size(), 78u);
        std::smatch match;
        if (!std::regex_match(encoded, match, word)) {
            ADD_FAILURE() << "not an encoded-word: " << encoded;
            continue;
        }
        const std::string piece = fromBase64(match[1]);
        EXPECT_EQ(validUtf8(piece), piece) << "an encoded-word splits a character";
        text += piece;
    }
    return text;
}

TEST(MailSubject, ShortTextsAsTheyAreOrAsOneEncodedWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DOWN: Srv001 Shop", "Subject: DOWN: Srv001 Shop"},
        {"", "Subject: "},
        {"tab\tand  two blanks ", "Subject: tab\tand  two blanks "},
        // A subject cannot add fields.
        {"a\r\nBcc: thief@example.org\n\nz", "Subject: a Bcc: thief@example.org z"},
        {"Größe ✓", "Subject: =?UTF-8?B?R3LDtsOfZSDinJM=?="},
        {"DOWN: Srv001 Shöp", "Subject: =?UTF-8?B?RE9XTjogU3J2MDAxIFNow7Zw?="},
        // What a reader would decode, and control characters, are encoded too.
        {"a=?b", "Subject: =?UTF-8?B?YT0/Yg==?="},
        {"\x1b[31mred", "Subject: =?UTF-8?B?G1szMW1yZWQ=?="},
        // Bytes that are not UTF-8 are sent as U+FFFD.
        {"bad \xff", "Subject: =?UTF-8?B?YmFkIO+/vQ==?="},
    };
    for (const auto& [subject, field] : cases) {
        SCOPED_TRACE(subject);
        EXPECT_EQ(subjectField(subject), field);
    }
}

TEST(MailSubject, LongAsciiIsFoldedAtBlanksAndUnfoldsToItself) {
    std::string subject = "SLOW (3x):";
    for (int i = 0; i < 40; ++i) subject += " Server" + std::to_string(i) + " shop.example.org";
    subject += "   ";  // trailing blanks stay on the last line, never a line of their own

    const std::string field = subjectField(subject);
    const Lines lines = splitCrLf(field);
    ASSERT_GT(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_LE(lines[i].size(), 78u);
        if (i > 0) {
            EXPECT_EQ(lines[i].front(), ' ');
        }
        EXPECT_NE(lines[i].find_first_not_of(' '), std::string::npos);
    }
    EXPECT_EQ(unfold(field), "Subject: " + subject);
}

TEST(MailSubject, LongTextsBecomeSeveralEncodedWordsOfWholeCharacters) {
    std::string umlauts;
    for (int i = 0; i < 30; ++i) umlauts += "Größenüberschreitung ✓ ";
    const std::string longWord(1200, 'x');  // ASCII, but no blank to fold at
    for (const std::string& subject : {umlauts, longWord, std::string("é") + std::string(100, 'e') + "€"}) {
        SCOPED_TRACE(subject.substr(0, 20));
        const std::string field = subjectField(subject);
        EXPECT_GT(splitCrLf(field).size(), 1u);
        EXPECT_EQ(decodeEncodedWords(field), subject);
    }
}

TEST(MailBody, LineEndsBecomeCrLf) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"one\ntwo", "one\r\ntwo"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"lone\rCR", "lone\r\nCR"},
        {"\n\n", "\r\n\r\n"},
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        {"", ""},
        {".leading dot\n", ".leading dot\r\n"},  // dot-stuffing belongs to SMTP, not to the message
        {"naïve ✓ \xc3", "naïve ✓ \xef\xbf\xbd"},
    };
    for (const auto& [body, lines] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(bodyLines(body), lines);
    }
}

TEST(MailBody, LongLinesAreFoldedWithAMarkAndLoseNothing) {
    const std::string mark(kContinuationMark);
    ASSERT_EQ(mark, "  \u21b3 ");
    struct Case {
        std::string name;
        std::string line;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"at the limit", std::string(998, 'x'), {std::string(998, 'x')}},
        {"one over", std::string(999, 'x'), {std::string(998, 'x'), mark + "x"}},
        {"three pieces",
         std::string(2500, 'y'),
         {std::string(998, 'y'), mark + std::string(992, 'y'), mark + std::string(510, 'y')}},
        // A character is never cut in two: é is two bytes, at 998 and 999.
        {"multi-byte at the cut", std::string(997, 'x') + "é", {std::string(997, 'x'), mark + "é"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = "before\n" + c.line + "\nafter\n";
        Lines expected = {"before"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.insert(expected.end(), {"after", ""});
        const Lines lines = splitCrLf(bodyLines(body));
        EXPECT_EQ(lines, expected);
        for (const auto& line : lines) EXPECT_LE(line.size(), kMaxLineOctets);

        std::string rejoined = bodyLines(body);
        for (std::size_t at; (at = rejoined.find("\r\n" + mark)) != std::string::npos;) rejoined.erase(at, 2 + mark.size());
        EXPECT_EQ(rejoined, "before\r\n" + c.line + "\r\nafter\r\n");
    }
}

OutgoingMail sampleMail() {
    OutgoingMail mail;
    mail.sender = "alerts@example.org";
    mail.recipients = {"ops@example.org", "dev@example.org"};
    mail.subject = "DOWN: Srv001 Shop";
    mail.body = "Status: DOWN\nMessage: refused";
    mail.date = "Tue, 04 Mar 2025 09:05:07 +0100";
    mail.messageId = "<0123456789abcdef0123456789abcdef.1741075507@mailhost>";
    return mail;
}

TEST(MailMessage, EveryFieldAReceiverExpects) {
    EXPECT_EQ(composeMessage(sampleMail()),
              "Date: Tue, 04 Mar 2025 09:05:07 +0100\r\n"
              "From: alerts@example.org\r\n"
              "To: ops@example.org, dev@example.org\r\n"
              "Subject: DOWN: Srv001 Shop\r\n"
              "Message-ID: <0123456789abcdef0123456789abcdef.1741075507@mailhost>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "Status: DOWN\r\n"
              "Message: refused");
}

TEST(MailMessage, FromAndToForms) {
    struct Case {
        std::string name;
        std::string senderName;
        std::vector<std::string> recipients;
        Lines fields;  // From and To, each line of them
    };
    std::vector<std::string> many;
    for (int i = 0; i < 6; ++i) many.push_back("operator" + std::to_string(i) + "@example.org");
    const std::vector<Case> cases = {
        {"named sender", "Tallowick", {"ops@example.org"}, {"From: Tallowick <alerts@example.org>", "To: ops@example.org"}},
        {"many recipients are folded after a comma",
         "",
         many,
         {"From: alerts@example.org", "To: operator0@example.org, operator1@example.org, operator2@example.org,",
          " operator3@example.org, operator4@example.org, operator5@example.org"}},
        // A recipient with a line end is never sent (the client skips it), nor named.
        {"line end in a recipient", "", {"x@example.org\r\nBcc: y@example.org", "ops@example.org"},
         {"From: alerts@example.org", "To: ops@example.org"}},
        {"nobody left to name", "", {}, {"From: alerts@example.org", "To: undisclosed-recipients:;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingMail mail = sampleMail();
        mail.senderName = c.senderName;
        mail.recipients = c.recipients;
        const Lines lines = splitCrLf(composeMessage(mail));
        const Lines fields(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(c.fields.size()));
        EXPECT_EQ(fields, c.fields);
        EXPECT_TRUE(lines[1 + c.fields.size()].starts_with("Subject: "));
    }
}

TEST(MailMessage, NoLineOfALongMessageIsTooLong) {
    OutgoingMail mail = sampleMail();
    mail.subject = std::string(3000, 's');
    mail.body = "Monitoring started for 40 targets.\n\nFirst Batch Results:\n[" + std::string(40 * 120, 'r') + "]\n";
    const std::string message = composeMessage(mail);
    for (const auto& line : splitCrLf(message)) EXPECT_LE(line.size(), kMaxLineOctets);
    // Every CR and every LF belongs to a CR LF.
    std::size_t crLf = 0;
    for (std::size_t at = 0; (at = message.find("\r\n", at)) != std::string::npos; at += 2) ++crLf;
    EXPECT_EQ(static_cast<std::size_t>(std::count(message.begin(), message.end(), '\n')), crLf);
    EXPECT_EQ(static_cast<std::size_t>(std::count(message.begin(), message.end(), '\r')), crLf);
}

TEST(MailAddress, UserNamesThatCanBeTheSender) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"alerts@example.org", true},
        {"first.last+tag@mail.example.co.uk", true},
        {"o'brien@example.org", true},
        {"root@localhost", true},
        {"", false},
        {"alerts", false},
        {"@example.org", false},
        {"alerts@", false},
        {"a@b@example.org", false},
        {"alerts @example.org", false},
        {"Alerts <alerts@example.org>", false},
        {"a,b@example.org", false},
        {".alerts@example.org", false},
        {"al..erts@example.org", false},
        {"alerts@example..org", false},
        {"alerts@exa_mple.org", false},
        {"jörg@example.de", false},
        {"alerts@example.org\r\nBcc: x", false},
    };
    for (const auto& [name, address] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isMailAddress(name), address);
    }
}

TEST(MailAddress, HostNameCanFollowAnAt) {
    const std::string host = mailHostName();
    EXPECT_TRUE(isMailAddress("tallowick@" + host)) << host;
}

TEST(MailDate, Rfc5322FormWithNumericOffset) {
    struct Case {
        std::tm local;
        long offset;
        std::string text;
    };
    auto at = [](int year, int month, int day, int weekday, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_wday = weekday;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return t;
    };
    const std::vector<Case> cases = {
        {at(2025, 3, 4, 2, 9, 5, 7), 3600, "Tue, 04 Mar 2025 09:05:07 +0100"},
        {at(2024, 12, 31, 2, 23, 59, 60), 0, "Tue, 31 Dec 2024 23:59:60 +0000"},
        {at(2025, 1, 5, 0, 0, 0, 0), -(3 * 3600 + 30 * 60), "Sun, 05 Jan 2025 00:00:00 -0330"},
        {at(2025, 7, 19, 6, 12, 0, 1), 5 * 3600 + 45 * 60, "Sat, 19 Jul 2025 12:00:01 +0545"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rfc5322Date(c.local, c.offset), c.text);
    }
    const std::regex form(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                          R"(\d{4} \d\d:\d\d:\d\d [+-]\d{4})");
    const std::string now = rfc5322Date(std::chrono::system_clock::now());
    EXPECT_TRUE(std::regex_match(now, form)) << now;
}

TEST(MailMessageId, UniqueAndWellFormed) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1741075507));
    const std::regex form(R"(<[0-9a-f]{32}\.1741075507@mail\.example\.org>)");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = newMessageId("mail.example.org", when);
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(MailText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string replacement = "\xef\xbf\xbd";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ASCII", "plain ASCII"},
        {"Größe ✓ 😀", "Größe ✓ 😀"},
        {"\xff", replacement},
        {"a\xc3", "a" + replacement},                      // cut short at the end
        {"\xc3(", replacement + "("},                      // cut short by ASCII
        {"\xc0\xaf", replacement + replacement},            // overlong "/"
        {"\xed\xa0\x80", replacement + replacement + replacement},  // a surrogate
        {"\xf4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
        {"\xe2\x9c", replacement},                         // one replacement for a cut-short sequence
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(validUtf8(text), valid);
    }
}

}  // namespace
}  // namespace tallowick
