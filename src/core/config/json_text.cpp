// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tallowick::json {
namespace {

// Reads JSON text one value at a time and writes strings and numbers back as JSON. A caller peeks
// at the next kind, reads or skips that value, and walks a container by opening it and asking for
// the next element or member until the answer is false. The Reader methods share one position in
// the text, and the first error moves it to the end, so later calls find nothing to read. Numbers
// leave the Reader as spelled and are converted by separate parse functions. The same UTF-8
// helpers serve string decoding, error messages and quoted output.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool inRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the well-formed UTF-8 sequence that starts at text[pos], or 0 when the byte there starts
// none (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8Length(std::string_view text, std::size_t pos) {
    // Reading past the end gives 0, which lies outside every continuation range below, so a
    // sequence cut short is refused without separate length checks.
    auto at = [&](std::size_t i) -> unsigned char { return pos + i < text.size() ? text[pos + i] : 0; };
    const unsigned char c = at(0);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only spell values below 0x80, which take one
    // byte.
    if (inRange(c, 0xC2, 0xDF)) return inRange(at(1), 0x80, 0xBF) ? 2 : 0;
    if (inRange(c, 0xE0, 0xEF)) {
        // After 0xE0 a second byte below 0xA0 would spell a value under 0x800 (overlong). After
        // 0xED one above 0x9F would spell a surrogate: ED A0 80 would be U+D800.
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return inRange(at(1), low, high) && inRange(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (inRange(c, 0xF0, 0xF4)) {
        // After 0xF0 a second byte below 0x90 would spell a value under 0x10000. After 0xF4 one
        // above 0x8F would pass U+10FFFF: F4 90 80 80 would be 0x110000.
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return inRange(at(1), low, high) && inRange(at(2), 0x80, 0xBF) && inRange(at(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Needs a non-zero length from utf8Length for the same position, as it checks neither the bytes
// nor the bounds. It joins the payload bits of each byte: E2 80 A8 gives 0x2 << 12 | 0x00 << 6 |
// 0x28 = U+2028.
char32_t codePointAt(std::string_view text, std::size_t pos, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// Picks the shortest form for the value and does not test for surrogates; scanEscape replaces
// those with U+FFFD before calling.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hexadecimal digits at text[pos], or -1.
long hexUnit(std::string_view text, std::size_t pos) {
    // Fewer than four characters left counts as malformed, which also keeps the loop inside the
    // text.
    if (pos + 4 > text.size()) return -1;
    long unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hexValue(text[pos + i]);
        if (digit < 0) return -1;
        // "00e9" runs through 0, 0, 14 and ends at 14 * 16 + 9 = 233, so a valid result lies in 0
        // to 0xFFFF and cannot be mistaken for -1.
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How an offending byte reads in a message.
std::string describeByteAt(std::string_view text, std::size_t pos) {
    const unsigned char c = text[pos];
    char buffer[48];
    // Tested before the general cases, since these three bytes are well-formed UTF-8 and would
    // otherwise be reported as U+FEFF.
    if (pos == 0 && text.starts_with("\xEF\xBB\xBF")) return "byte-order mark";
    if (c >= 0x21 && c < 0x7F) {
        std::snprintf(buffer, sizeof buffer, "character '%c'", c);
    } else if (c < 0x80) {
        // Reached by control characters, the space and 0x7F, which would be hard to see between
        // quotes in a message.
        std::snprintf(buffer, sizeof buffer, "character U+%04X", c);
    } else if (const std::size_t length = utf8Length(text, pos)) {
        std::snprintf(buffer, sizeof buffer, "character U+%04X", static_cast<unsigned>(codePointAt(text, pos, length)));
    } else {
        std::snprintf(buffer, sizeof buffer, "byte 0x%02X (not UTF-8)", c);
    }
    return buffer;
}

}  // namespace

void Reader::fail(std::string_view what) {
    // Keeps the first error: whatever goes wrong afterwards is a consequence of it.
    if (error_) return;
    std::string message = "syntax error";
    // At the end of the text there is no offending byte to locate, so the message carries no
    // position.
    if (pos_ < text_.size()) {
        const std::string_view before = text_.substr(0, pos_);
        const std::size_t lastNewline = before.rfind('\n');
        const std::size_t line = 1 + std::count(before.begin(), before.end(), '\n');
        // Columns count bytes from 1, not characters. With a newline at offset 1 and the error at
        // offset 4, the column is 4 - 2 + 1 = 3.
        const std::size_t column = pos_ - (lastNewline == std::string_view::npos ? 0 : lastNewline + 1) + 1;
        message += " at line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte offset " +
                   std::to_string(pos_) + ")";
    }
    message += ": ";
    message += what;
    error_ = Error(std::move(message));
    // Must come after the message is built, which needs the old position. With the position at the
    // end, scanning loops have nothing left to consume.
    pos_ = text_.size();
    depth_ = 0;
}

// Reports what stands at the current position (or the end of the text) as unexpected.
void Reader::failHere(std::string_view context) {
    if (pos_ >= text_.size()) {
        // An empty or blank text gets its own message, because "unexpected end" would suggest that
        // a value had begun.
        fail(text_.find_first_not_of(" \t\r\n") == std::string_view::npos
                 ? std::string("the text holds no JSON value")
                 : "unexpected end of the text " + std::string(context));
        return;
    }
    fail("unexpected " + describeByteAt(text_, pos_) + " " + std::string(context));
}

void Reader::skipSpace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Skips white space but leaves the value unread, so it can be called repeatedly. The kind rests on
// the first character alone: "nul" still peeks as Null, and the matching read method finds the
// mistake.
Kind Reader::peek() {
    if (error_) return Kind::Invalid;
    skipSpace();
    if (pos_ < text_.size()) {
        switch (text_[pos_]) {
            case 'n': return Kind::Null;
            case 't':
            case 'f': return Kind::Boolean;
            case '"': return Kind::String;
            case '[': return Kind::Array;
            case '{': return Kind::Object;
            default:
                if (text_[pos_] == '-' || isDigit(text_[pos_])) return Kind::Number;
        }
    }
    failHere("where a value should begin");
    return Kind::Invalid;
}

// When the next value is of another kind, this returns without consuming it and without recording
// an error; the other read methods do the same. Callers therefore have to peek first if they need
// to tell a mismatch from a real result.
void Reader::readNull() {
    if (peek() != Kind::Null) return;
    if (text_.substr(pos_).starts_with("null")) {
        // What follows the literal is not examined here. In "nullx" the x is left for the next
        // call, such as expectEnd, to reject.
        pos_ += 4;
        return;
    }
    failHere("in a literal (expected null)");
}

bool Reader::readBool() {
    if (peek() != Kind::Boolean) return false;
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("true")) {
        pos_ += 4;
        return true;
    }
    if (rest.starts_with("false")) {
        pos_ += 5;
        return false;
    }
    failHere("in a literal (expected true or false)");
    return false;
}

// Checks the JSON number grammar while advancing and returns a view into the source text, so the
// result is usable only as long as that text lives. An empty view means another kind of value or a
// syntax error.
std::string_view Reader::readNumber() {
    if (peek() != Kind::Number) return {};
    const std::size_t start = pos_;
    // Consumes a run of digits and insists on at least one, which is what rejects "-", "1." and
    // "1e".
    auto digits = [&] {
        if (pos_ >= text_.size() || !isDigit(text_[pos_])) {
            failHere("in a number (expected a digit)");
            return false;
        }
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
        return true;
    };
    if (text_[pos_] == '-') ++pos_;
    // A leading zero stands alone as the whole part. From "012" this method returns "0" and leaves
    // "12" to fail in the next call.
    if (pos_ < text_.size() && text_[pos_] == '0') {
        ++pos_;
    } else if (!digits()) {
        return {};
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (!digits()) return {};
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digits()) return {};
    }
    return text_.substr(start, pos_ - start);
}

std::string Reader::readString() {
    std::string out;
    readString(out);
    return out;
}

void Reader::readString(std::string& out) {
    out.clear();
    if (peek() != Kind::String) return;
    // A failed scan may already have appended some content, so it is dropped rather than handed
    // out as a partial string.
    if (!scanString(&out)) out.clear();
}

// Scans the string that starts at pos_ (an opening quote), appending its decoded content to `out`
// when given.
bool Reader::scanString(std::string* out) {
    // Steps over the opening quote without checking it; callers have already seen it at this
    // position.
    ++pos_;
    while (true) {
        // Plain ASCII is gathered as a run and copied in one append; only quotes, backslashes,
        // control characters and non-ASCII bytes stop the run.
        const std::size_t runStart = pos_;
        while (pos_ < text_.size()) {
            const unsigned char c = text_[pos_];
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        if (out) out->append(text_.substr(runStart, pos_ - runStart));
        if (pos_ >= text_.size()) {
            failHere("inside a string (expected a closing quote)");
            return false;
        }
        const unsigned char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (!scanEscape(out)) return false;
        } else if (c < 0x20) {
            failHere("inside a string (control characters must be escaped)");
            return false;
        } else if (const std::size_t length = utf8Length(text_, pos_)) {
            if (out) out->append(text_.substr(pos_, length));
            pos_ += length;
        } else {
            // Advances a single byte, so a truncated E2 80 before the closing quote yields two
            // replacement characters, and the quote itself is still recognised.
            if (out) out->append(kReplacement);
            ++pos_;
        }
    }
}

bool Reader::scanEscape(std::string* out) {
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) {
        failHere("in an escape sequence");
        return false;
    }
    // Zero means that no single-character escape matched; past the switch this happens only for
    // 'u'.
    char simple = 0;
    switch (text_[pos_]) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: failHere("in an escape sequence"); return false;
    }
    if (simple) {
        if (out) *out += simple;
        ++pos_;
        return true;
    }
    // The position is still on the 'u', so the digits start one further on.
    const long unit = hexUnit(text_, pos_ + 1);
    if (unit < 0) {
        // Moves past the valid digits, at most three here, so that the error points at the first
        // character that is not hexadecimal, or at the end of the text.
        ++pos_;
        while (pos_ < text_.size() && hexValue(text_[pos_]) >= 0) ++pos_;
        failHere("in a \\u escape (expected four hexadecimal digits)");
        return false;
    }
    // Covers the 'u' and its four digits.
    pos_ += 5;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate pairs only with a low surrogate escape right after it; otherwise it stands
        // alone and the next escape is read on its own.
        const bool escapeFollows = text_.substr(pos_).starts_with("\\u");
        // Malformed digits in the second escape also give -1. They are not consumed here, so
        // scanString meets that escape next and reports it.
        const long low = escapeFollows ? hexUnit(text_, pos_ + 2) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600.
            cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            pos_ += 6;
        } else {
            cp = 0xFFFD;
        }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // A low surrogate reached here had no high one before it, since a valid pair is consumed
        // whole above.
        cp = 0xFFFD;
    }
    if (out) appendUtf8(*out, cp);
    return true;
}

void Reader::open(Kind container) {
    if (peek() != container) return;
    // Counted before the bracket is consumed, so level 512 is accepted and the error for level 513
    // points at its bracket.
    if (++depth_ > kMaxDepth) {
        fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    ++pos_;
    // Tells the next nextElement or nextMember call that no comma is due. One flag serves all
    // levels because that first call clears it before any nested container can be opened.
    justOpened_ = true;
}

// Call it before each element, and read or skip the element before calling again; an unread value
// would be taken for a missing comma.
bool Reader::nextElement() {
    if (error_) return false;
    skipSpace();
    const bool first = std::exchange(justOpened_, false);
    if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        // Balances the increment in open, so the depth counts containers currently open, not
        // containers seen.
        --depth_;
        return false;
    }
    // Only the separator is handled here. In "[,1]" and "[1,]" this method returns true, and the
    // peek for the value then reports the error.
    if (first) return true;
    if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        return true;
    }
    failHere("after a list element (expected ',' or ']')");
    return false;
}


// On true the position is just after the colon and the caller must consume the value. The key is
// meaningful only then: a failed scan can leave part of it behind.
bool Reader::nextMember(std::string& key) {
    key.clear();
    if (error_) return false;
    skipSpace();
    const bool first = std::exchange(justOpened_, false);
    if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (pos_ >= text_.size() || text_[pos_] != ',') {
            failHere("after an object member (expected ',' or '}')");
            return false;
        }
        ++pos_;
        skipSpace();
    }
    // Being past the comma, a closing brace is no longer accepted, so {"a":1,} fails here.
    if (pos_ >= text_.size() || text_[pos_] != '"') {
        failHere("where an object key should begin");
        return false;
    }
    if (!scanString(&key)) return false;
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        failHere("after an object key (expected ':')");
        return false;
    }
    ++pos_;
    return true;
}

// Validates as strictly as reading does, but keeps nothing. The recursion is bounded by open:
// beyond kMaxDepth it records an error, nextElement and nextMember return false, and all levels
// unwind.
void Reader::skipValue() {
    switch (peek()) {
        case Kind::Null: readNull(); break;
        case Kind::Boolean: readBool(); break;
        case Kind::Number: readNumber(); break;
        // Passing no output still checks escapes and control characters while avoiding the copy.
        case Kind::String: scanString(nullptr); break;
        case Kind::Array:
            beginArray();
            while (nextElement()) skipValue();
            break;
        case Kind::Object:
            // All levels share scratch_ for their keys. A nested object overwrites it, which does
            // no harm because no key is looked at again.
            beginObject();
            while (nextMember(scratch_)) skipValue();
            break;
        case Kind::Invalid: break;
    }
}

// Catches what the value readers leave behind, such as the second value in "1 2" or the x in
// "nullx".
void Reader::expectEnd() {
    if (error_) return;
    skipSpace();
    if (pos_ < text_.size()) failHere("after the top-level value");
}

std::optional<Error> checkSyntax(std::string_view text) {
    Reader reader(text);
    reader.skipValue();
    reader.expectEnd();
    return reader.error();
}

bool parseInt64(std::string_view spelling, std::int64_t& out) {
    // Spelling decides, not value: "1.0" and "1e3" are refused although both are whole numbers.
    if (spelling.find_first_of(".eE") != std::string_view::npos) return false;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value);
    // Overflow, leftover characters and the empty spelling that readNumber gives after an error
    // all end here, with out left untouched.
    if (ec != std::errc() || end != spelling.data() + spelling.size()) return false;
    out = value;
    return true;
}

namespace {

// Whether a number that from_chars finds out of range is too large (rather than too small): its
// decimal magnitude, from the position of its first significant digit and its exponent, is positive.
bool magnitudeTooLarge(std::string_view spelling) {
    if (spelling.starts_with('-')) spelling.remove_prefix(1);
    const std::size_t exponentAt = spelling.find_first_of("eE");
    const std::string_view mantissa = spelling.substr(0, exponentAt);
    long long exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view digits = spelling.substr(exponentAt + 1);
        const bool negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
        // Capping at 1'000'000'000 keeps an exponent of any length from overflowing the
        // accumulator.
        for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    // Relies on JSON spelling, where a whole part other than "0" has no leading zeros, so its
    // length gives the magnitude. "123e400" gives 3 - 1 + 400 = 402, too large; "1e-400" gives
    // -400, too small.
    if (whole != "0") return static_cast<long long>(whole.size()) - 1 + exponent >= 0;
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const std::size_t leadingZeros = fraction.find_first_not_of('0');
    // Counts on a non-zero digit in the fraction. "0.001e400" has two leading zeros, giving -2 - 1
    // + 400 = 397, so it is too large.
    return -static_cast<long long>(leadingZeros) - 1 + exponent >= 0;
}

}  // namespace

bool parseFloat64(std::string_view spelling, double& out) {
    double value = 0;
    const auto [end, ec] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value);
    // from_chars reports overflow and underflow with the same code, so the spelling has to tell
    // them apart.
    if (ec == std::errc::result_out_of_range) {
        if (magnitudeTooLarge(spelling)) return false;
        out = spelling.starts_with('-') ? -0.0 : 0.0;
        return true;
    }
    // from_chars also accepts spellings such as "inf" and "nan", which the finite check turns
    // away. On false, out keeps its earlier value.
    if (ec != std::errc() || end != spelling.data() + spelling.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool equalFoldKey(std::string_view name, std::string_view key) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    // Indexes key separately from name, because one ASCII letter of name may match two or three
    // bytes of key.
    std::size_t k = 0;
    for (const char n : name) {
        if (k >= key.size()) return false;
        const unsigned char want = lower(static_cast<unsigned char>(n));
        if (lower(static_cast<unsigned char>(key[k])) == want) {
            ++k;
        } else if (want == 'k' && key.substr(k).starts_with("\xE2\x84\xAA")) {  // KELVIN SIGN
            k += 3;
        } else if (want == 's' && key.substr(k).starts_with("\xC5\xBF")) {  // LATIN SMALL LETTER LONG S
            k += 2;
        } else {
            return false;
        }
    }
    // Leftover bytes in key mean no match: name "key" does not equal "keys".
    return k == key.size();
}

void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t runStart = pos;
        while (pos < text.size()) {
            const unsigned char c = text[pos];
            // Besides what JSON requires, '<', '>' and '&' also stop the run and are written as
            // escapes, so they do not appear literally in the output.
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
            ++pos;
        }
        out.append(text.substr(runStart, pos - runStart));
        if (pos >= text.size()) break;
        const unsigned char c = text[pos];
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
            }
            ++pos;
            continue;
        }
        const std::size_t length = utf8Length(text, pos);
        if (length == 0) {
            // One escape per invalid byte, matching how scanString replaces them. The output is
            // valid UTF-8, but the original bytes cannot be recovered from it.
            out += "\\ufffd";
            ++pos;
            continue;
        }
        const char32_t cp = codePointAt(text, pos, length);
        // JSON permits these two separators unescaped; the escaped form reads back as the same
        // character.
        if (cp == 0x2028 || cp == 0x2029) {
            out += cp == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    out += '"';
}

void appendFloat64(std::string& out, double value) {
    if (value == 0) {
        // The sign of zero survives a round trip.
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    // Shortest round-trip digits, then laid out by magnitude: plain decimal in [1e-6, 1e21),
    // exponent form outside it.
    char buffer[40];
    // Scientific form gives one digit before the point and an explicit exponent, such as "1.5e+03"
    // for 1500, so digits and scale can be taken apart. Its 'e' is relied on below, hence the need
    // for a finite value.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, result.ptr - buffer);
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    // from_chars does not accept a plus sign, so '+' is stepped over while '-' is kept.
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                    exponent);
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    const double magnitude = std::fabs(value);
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        // Going through int drops the zero padding of to_chars: 1.5e-07 is written as 1.5e-7.
        out += std::to_string(exponent < 0 ? -exponent : exponent);
        return;
    }
    if (exponent < 0) {
        out += "0.";
        // For 0.00025 the digits are "25" and the exponent is -4, so three zeros go between "0."
        // and the digits.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    // The exponent counts the digits after the first, so 3 means four whole digits: "15" is padded
    // to 1500, while "12345" is split into 1234.5.
    const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= wholeDigits) {
        out += digits;
        out.append(wholeDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, wholeDigits);
        out += '.';
        out.append(digits, wholeDigits);
    }
}

void appendInt64(std::string& out, std::int64_t value) {
    // The longest int64, -9223372036854775808, takes 20 characters. to_chars writes no terminator,
    // so the end pointer marks the length.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace tallowick::json
