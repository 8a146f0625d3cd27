// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/mail_message.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace tallowick {
namespace {

// Folding aims at the 78 characters RFC 5322 recommends; only kMaxLineOctets is a hard limit.
constexpr std::size_t kFoldAt = 78;

// Bytes of text per encoded-word: 56 Base64 characters, so each word is 68 characters long and
// even the first line, behind "Subject: ", stays within 78.
constexpr std::size_t kBytesPerEncodedWord = 42;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Text a mail reader would show as it is: printable ASCII and blanks, and nothing it would take
// for the start of an encoded-word.
bool isPlainAscii(std::string_view text) {
    // CR and LF fail here along with the other control characters, so text that passes is a single
    // line.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte >= 0x7F) return false;
    }
    return text.find("=?") == std::string_view::npos;
}

// The pieces a field value may be folded between: each piece after the first starts with its
// blanks, so folding (a line end before a blank) changes nothing once unfolded. Trailing blanks
// stay with the last word: a line of blanks alone would read as an empty line to some parsers.
std::vector<std::string_view> foldablePieces(std::string_view value) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // "ab  cd e" gives "ab", "  cd" and " e": a cut falls only where a blank follows a non-blank.
    // Starting at 1 keeps leading blanks with the first word, and an empty value still gives one
    // empty piece.
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (!isBlank(value[i]) || isBlank(value[i - 1])) continue;
        std::size_t word = i;
        while (word < value.size() && isBlank(value[word])) ++word;
        if (word == value.size()) break;
        pieces.push_back(value.substr(start, i - start));
        start = i;
    }
    pieces.push_back(value.substr(start));
    return pieces;
}

// Every piece comes out unchanged, so a piece longer than 78 simply gets a line to itself.
// subjectField makes sure beforehand that none exceeds the hard limit.
std::string foldedField(std::string_view name, std::string_view value) {
    std::string out(name);
    out += ": ";
    std::size_t lineLength = out.size();
    bool first = true;
    for (std::string_view piece : foldablePieces(value)) {
        // The first piece stays behind the name whatever its length. On a line of 70, a piece of
        // 10 would make 80 and moves to the next line.
        if (!first && lineLength + piece.size() > kFoldAt) {
            out += "\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
        first = false;
    }
    return out;
}

// Expects valid UTF-8: the step back then passes at most three bytes, so each round takes
// something and the loop ends. With one ASCII letter before three-byte characters, byte 42 lies
// inside a character and the word takes 40 bytes.
std::string encodedWordsField(std::string_view name, std::string_view utf8) {
    std::string out(name);
    out += ": ";
    bool first = true;
    while (!utf8.empty()) {
        // An encoded-word holds whole characters only.
        std::size_t take = std::min(utf8.size(), kBytesPerEncodedWord);
        while (take < utf8.size() && take > 0 && isUtf8Continuation(utf8[take])) --take;
        // The blank makes the next line a continuation of the field. Readers drop white space
        // between neighbouring encoded-words, so the text gains no blank.
        if (!first) out += "\r\n ";
        out += "=?UTF-8?B?" + base64Encode(utf8.substr(0, take)) + "?=";
        utf8.remove_prefix(take);
        first = false;
    }
    return out;
}

// "To: a, b", folded after a comma when long; the empty group when no one is left to name.
std::string toField(const std::vector<std::string>& recipients) {
    std::string out = "To: ";
    std::size_t lineLength = out.size();
    bool first = true;
    for (const auto& recipient : recipients) {
        // A line end in an address would start a header of its own, so such a recipient is left
        // out of the field.
        if (recipient.find_first_of("\r\n") != std::string::npos) continue;
        if (!first) {
            out += ',';
            ++lineLength;
            // The 1 is the blank still to come. With 60 on the line, comma included, an address of
            // 17 just fits at 78 and one of 18 moves down, where that blank marks the
            // continuation.
            if (lineLength + 1 + recipient.size() > kFoldAt) {
                out += "\r\n";
                lineLength = 0;
            }
            out += ' ';
            ++lineLength;
        }
        out += recipient;
        lineLength += recipient.size();
        first = false;
    }
    if (first) out += "undisclosed-recipients:;";
    return out;
}

// Splits a body line that exceeds the hard limit and puts the continuation mark before each later
// part. Those parts get a smaller limit, so that mark and text together stay within it.
void appendFoldedLine(std::string& out, std::string_view line) {
    std::size_t limit = kMaxLineOctets;
    while (line.size() > limit) {
        // `line` is longer than `limit` here, so line[cut] exists. Stepping back to the first byte
        // of a character keeps it whole across the break.
        std::size_t cut = limit;
        while (cut > 0 && isUtf8Continuation(line[cut])) --cut;
        out.append(line.substr(0, cut));
        out += "\r\n";
        out += kContinuationMark;
        line.remove_prefix(cut);
        limit = kMaxLineOctets - kContinuationMark.size();
    }
    out.append(line);
}

// A dot-atom (RFC 5322): runs of allowed characters joined by single dots.
template <typename Allowed>
bool isDotAtom(std::string_view text, Allowed allowed) {
    // Ruling out a dot at the front also makes the look at text[i - 1] below valid, since a dot
    // can then only be met from index 1 on.
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (text[i - 1] == '.') return false;
        } else if (!allowed(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

bool isAtext(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The underscore is allowed because machine names may contain it; isMailAddress takes it out again
// for the domain.
bool isHostCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    // The extra byte is for the NUL that EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9;
    // the call returns 8, and the resize drops the NUL. It puts no line breaks in its output,
    // which an encoded-word could not hold.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Copies valid sequences and replaces broken ones, so the rest of the composer can rely on whole
// characters.
std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += text[i++];
            continue;
        }
        // Sequence length and the range of the second byte, which rules out overlong forms,
        // surrogates and code points past U+10FFFF.
        std::size_t length = 0;
        // These bounds apply to the second byte only; later ones may be anything from 0x80 to
        // 0xBF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;

        // Counts the lead byte, so the loop moves on even when `length` stayed 0. For E2 82 41 it
        // stops at 2: one replacement character stands for E2 82, and 41 is then read afresh as
        // "A".
        std::size_t valid = 1;
        while (valid < length && i + valid < text.size()) {
            const auto byte = static_cast<unsigned char>(text[i + valid]);
            if (byte < (valid == 1 ? low : 0x80) || byte > (valid == 1 ? high : 0xBF)) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            out.append(text.substr(i, length));
        } else {
            out += "\uFFFD";  // one for the longest start of a sequence, as Unicode recommends
        }
        i += valid;
    }
    return out;
}

// Plain text is folded at its blanks; anything else, including a stray control character or "=?",
// goes out as encoded-words.
std::string subjectField(std::string_view subject) {
    std::string flat;
    flat.reserve(subject.size());
    bool inLineEnd = false;
    for (char c : subject) {
        const bool lineEnd = c == '\r' || c == '\n';
        // A run of line ends becomes one blank, so "a\r\n\r\nb" turns into "a b" and the subject
        // cannot open another header.
        if (!lineEnd) flat += c;
        else if (!inLineEnd) flat += ' ';
        inLineEnd = lineEnd;
    }
    flat = validUtf8(flat);

    constexpr std::string_view name = "Subject";
    if (isPlainAscii(flat)) {
        // A word too long for any line cannot be folded at blanks; encoded-words can be split
        // anywhere.
        bool fits = true;
        for (std::string_view piece : foldablePieces(flat))
            if (name.size() + 2 + piece.size() > kMaxLineOctets) fits = false;
        if (fits) return foldedField(name, flat);
    }
    return encodedWordsField(name, flat);
}

// Brings CR, LF and CRLF alike to CRLF, then folds each line on its own. "a\rb\n\r\nc" comes out
// as four lines: a, b, an empty one and c.
std::string bodyLines(std::string_view body) {
    const std::string text = validUtf8(body);
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 8);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        appendFoldedLine(out, std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        out += "\r\n";
        // A CRLF pair is stepped over as one line end; taking it as two would double the spacing
        // of the text.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

std::string composeMessage(const OutgoingMail& mail) {
    std::string from = mail.senderName.empty() ? mail.sender : mail.senderName + " <" + mail.sender + ">";
    std::string message;
    message += "Date: " + mail.date + "\r\n";
    message += "From: " + from + "\r\n";
    message += toField(mail.recipients) + "\r\n";
    message += subjectField(mail.subject) + "\r\n";
    message += "Message-ID: " + mail.messageId + "\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    // The body goes out as raw UTF-8, not Base64, which is why bodyLines itself must keep lines
    // within the limit.
    message += "Content-Transfer-Encoding: 8bit\r\n";
    // The empty line ends the headers, so any new field must be added above it.
    message += "\r\n";
    message += bodyLines(mail.body);
    return message;
}

std::string mailHostName() {
    char name[256] = {};
    // The last byte is held back and stays zero, because a name cut to fit need not come back
    // terminated.
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    const std::string host = name;
    return isDotAtom(host, isHostCharacter) ? host : "localhost";
}

bool isMailAddress(std::string_view username) {
    const std::size_t at = username.find('@');
    if (at == std::string_view::npos || username.find('@', at + 1) != std::string_view::npos) return false;
    return isDotAtom(username.substr(0, at), isAtext) &&
           isDotAtom(username.substr(at + 1), [](unsigned char c) { return isHostCharacter(c) && c != '_'; });
}

// The names are spelled out here because mail dates are English whatever the locale.
std::string rfc5322Date(const std::tm& local, long utcOffset) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The sign is printed separately, so the divisions work on a positive number: -12600 gives 3
    // and 30, printed as "-0330".
    const long offset = utcOffset < 0 ? -utcOffset : utcOffset;
    char text[64];
    // The double remainder keeps the index inside the table even for a negative field: a weekday
    // of -1 gives 6.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[(local.tm_wday % 7 + 7) % 7],
                  local.tm_mday, months[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, utcOffset < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
    return text;
}

std::string rfc5322Date(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The offset comes from the same conversion as the clock fields, so it includes summer time as
    // it applied at `when`.
    return rfc5322Date(local, local.tm_gmtoff);
}

// Gives "<", 32 hex digits, ".", the seconds since the epoch, "@", the host and ">". Uniqueness
// rests on the random part, as two mails may share a second.
std::string newMessageId(std::string_view hostName, std::chrono::system_clock::time_point when) {
    unsigned char random[16];
    // RAND_bytes returns 1 only on success; otherwise the whole buffer is filled again from the
    // system's random device.
    if (RAND_bytes(random, sizeof random) != 1) {
        std::random_device device;
        for (auto& byte : random) byte = static_cast<unsigned char>(device());
    }
    std::string id = "<";
    char hex[3];
    for (unsigned char byte : random) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        id += hex;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    id += "." + std::to_string(seconds) + "@";
    id += hostName;
    id += ">";
    return id;
}

}  // namespace tallowick
