// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// JSON text at the byte level: a strict pull reader that shows its caller every member in document
// order (duplicates included) and every number as spelled, and the primitives of our writer.
//
// The reader never recurses on its own except in skipValue, and refuses nesting deeper than
// kMaxDepth, so no input can exhaust the stack of the code that walks it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick::json {

// Deeper documents are refused as a syntax error. Configuration needs four levels.
inline constexpr int kMaxDepth = 512;

enum class Kind { Null, Boolean, Number, String, Array, Object, Invalid };

// Reads one JSON text. After the first syntax error every call returns a neutral value (peek gives
// Invalid, nextElement and nextMember give false), so walking code needs no error checks inside its
// loops; failed() and error() tell the outcome. Strings come out as valid UTF-8: escapes decoded,
// each invalid UTF-8 byte and each unpaired surrogate escape as U+FFFD.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The kind of the next value, after white space. Invalid records a syntax error.
    Kind peek();

    void readNull();
    bool readBool();
    std::string_view readNumber();  // the spelling, as written
    std::string readString();
    void readString(std::string& out);  // replaces out's content

    void beginArray() { open(Kind::Array); }
    bool nextElement();  // true when another element follows; false after the closing bracket
    void beginObject() { open(Kind::Object); }
    bool nextMember(std::string& key);  // reads the key and its colon; false after the closing brace

    void skipValue();
    void expectEnd();  // nothing but white space may follow the value

    bool failed() const { return error_.has_value(); }
    const std::optional<Error>& error() const { return error_; }

private:
    void skipSpace();
    void open(Kind container);
    bool scanString(std::string* out);
    bool scanEscape(std::string* out);
    void fail(std::string_view what);
    void failHere(std::string_view context);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool justOpened_ = false;
    std::string scratch_;
    std::optional<Error> error_;
};

// Checks that `text` is exactly one JSON value with only white space around it.
std::optional<Error> checkSyntax(std::string_view text);

// Integer fields take only a plain integer spelling (no fraction, no exponent) within int64.
bool parseInt64(std::string_view spelling, std::int64_t& out);

// Floating-point fields take any JSON number within float64 range; a number too small to represent
// reads as zero of its sign. False when the magnitude is too large.
bool parseFloat64(std::string_view spelling, double& out);

// Key matching without regard to letter case, as Unicode simple case folding sees it: besides the
// ASCII letters, KELVIN SIGN matches k and LATIN SMALL LETTER LONG S matches s. `name` is ASCII.
bool equalFoldKey(std::string_view name, std::string_view key);

// Writer primitives.
void appendQuoted(std::string& out, std::string_view text);
void appendFloat64(std::string& out, double value);  // finite values only
void appendInt64(std::string& out, std::int64_t value);

}  // namespace tallowick::json
