// SPDX-License-Identifier: GPL-3.0-or-later
// The indented encodings of the configuration: the typed records in field order, a generic value in
// key order.

#include <cmath>
#include <string>

#include "config/config.h"
#include "config/config_codec.h"
#include "config/json_text.h"
#include "config/record_fields.h"

namespace tallowick {
namespace {

using record_fields::forEachField;
using record_fields::Record;
using record_fields::Written;

// The indented form: two spaces per level, one member or element per line, [] and {} when empty.
// A value that JSON cannot hold is written null and remembered as the failure.
class Indented {
public:
    // Writes no line break itself: the first element() does, so a container that gets none closes
    // on the same line as [] or {}.
    void open(char bracket) {
        text_ += bracket;
        ++level_;
        empty_ = true;
    }
    // Call it before each list value; key() does so for members. The comma goes in front of the
    // second and later elements, so none trails the last. With two brackets open the line starts
    // with four spaces.
    void element() {
        if (!empty_) text_ += ',';
        empty_ = false;
        text_ += '\n';
        text_.append(2 * static_cast<std::size_t>(level_), ' ');
    }
    void key(std::string_view name) {
        element();
        json::appendQuoted(text_, name);
        text_ += ": ";
    }
    // The level drops before the indent is written, so the bracket lines up with the line that
    // opened it.
    void close(char bracket) {
        --level_;
        if (!empty_) {
            text_ += '\n';
            text_.append(2 * static_cast<std::size_t>(level_), ' ');
        }
        text_ += bracket;
        // The container just closed is itself an element of the one around it, so the next element
        // there needs a comma. This is why one flag serves every level without a stack.
        empty_ = false;
    }
    int level() const { return level_; }

    void put(std::int64_t value) { json::appendInt64(text_, value); }
    // A string literal passed to put() would land here, since pointer to bool beats the conversion
    // to std::string; pass a std::string.
    void put(bool value) { text_ += value ? "true" : "false"; }
    void put(const std::string& value) { json::appendQuoted(text_, value); }
    void put(double value) {
        if (std::isfinite(value)) return json::appendFloat64(text_, value);
        fail(std::string("cannot encode the number ") + (std::isnan(value) ? "NaN" : "Infinity") + " in JSON");
        text_ += "null";
    }
    // Has its own name because put() with a std::uint64_t would be ambiguous between the integer,
    // bool and double overloads.
    void putUnsigned(std::uint64_t value) { text_ += std::to_string(value); }
    void putNull() { text_ += "null"; }

    // Keeps the first failure and lets the encoding run on, so callers need not check after each
    // value.
    void fail(std::string message) {
        if (!failure_) failure_ = Error(std::move(message));
    }

    // Hands over the text even after a failure, with null standing where a value was refused;
    // result() gives the error instead. Both move the text out, hence the && qualifier.
    std::string text() && { return std::move(text_); }
    Result<std::string> result() && {
        if (failure_) return std::unexpected(std::move(*failure_));
        return std::move(text_);
    }

private:
    std::string text_;
    int level_ = 0;
    bool empty_ = true;
    std::optional<Error> failure_;
};

void putTyped(Indented& out, std::int64_t value) { out.put(value); }
void putTyped(Indented& out, double value) { out.put(value); }
void putTyped(Indented& out, bool value) { out.put(value); }
void putTyped(Indented& out, Flag value) { out.put(value.on); }
void putTyped(Indented& out, const std::string& value) { out.put(value); }
template <Record R>
void putTyped(Indented& out, const R& record);

// An absent list is written null and a present but empty one [], so the two stay distinct.
// Optional lists choose this overload over the plain optional one because it is more specialized.
template <class T>
void putTyped(Indented& out, const std::optional<std::vector<T>>& list) {
    if (!list) return out.putNull();
    out.open('[');
    for (const T& item : *list) {
        out.element();
        putTyped(out, item);
    }
    out.close(']');
}

template <class T>
void putTyped(Indented& out, const std::optional<T>& value) {
    if (!value) return out.putNull();
    putTyped(out, *value);
}

// Whether a member written only while set is set.
bool isSet(Flag value) { return value.on; }
bool isSet(const std::string& value) { return !value.empty(); }
// Presence alone counts: an optional holding 0 or an empty list is set, and is written.
template <class T>
bool isSet(const std::optional<T>& value) {
    return value.has_value();
}

template <Record R>
void putTyped(Indented& out, const R& record) {
    out.open('{');
    forEachField(record, [&](std::string_view name, const auto& field, Written written = Written::Always) {
        // A field whose type has no isSet overload is written even when marked WhenSet. The return
        // comes before key(), so a skipped field leaves no comma or blank line.
        if constexpr (requires { isSet(field); })
            if (written == Written::WhenSet && !isSet(field)) return;
        out.key(name);
        putTyped(out, field);
    });
    out.close('}');
}

// Members come out in ascending byte order of their keys, which is the order of nlohmann's object
// map (std::less on std::string compares bytes as unsigned).
void putGeneric(Indented& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return out.putNull();
        case Type::boolean: return out.put(value.get<bool>());
        // Only values built in code hold integers; they are written exactly.
        case Type::number_integer: return out.put(value.get<std::int64_t>());
        // Values above the signed maximum, such as 9223372036854775808, would not survive the
        // signed branch.
        case Type::number_unsigned: return out.putUnsigned(value.get<std::uint64_t>());
        case Type::number_float: return out.put(value.get<double>());
        case Type::string: return out.put(value.get_ref<const std::string&>());
        case Type::array:
        case Type::object:
            // level() counts the containers already open, so exactly json::kMaxDepth may nest and
            // the next one becomes null. Scalars inside the deepest are still written. The check
            // also bounds this function's recursion.
            if (out.level() >= json::kMaxDepth) {
                out.fail("cannot encode a value nested deeper than " + std::to_string(json::kMaxDepth) + " levels");
                return out.putNull();
            }
            if (value.is_array()) {
                out.open('[');
                for (const nlohmann::json& item : value.get_ref<const nlohmann::json::array_t&>()) {
                    out.element();
                    putGeneric(out, item);
                }
                out.close(']');
            } else {
                out.open('{');
                for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
                    out.key(key);
                    putGeneric(out, member);
                }
                out.close('}');
            }
            return;
        case Type::binary:
        case Type::discarded: break;
    }
    out.fail("cannot encode binary data in JSON");
    out.putNull();
}

}  // namespace

// Failures are dropped here: a NaN comes out as null, which decodeConfigValue then reads as a null
// member.
std::string encodeJsonValue(const nlohmann::json& value) {
    Indented out;
    putGeneric(out, value);
    return std::move(out).text();
}

std::string encodeFullConfig(const FullConfig& config) {
    Indented out;
    putTyped(out, config);
    return std::move(out).text();
}

std::string encodeSettings(const Settings& settings) {
    Indented out;
    putTyped(out, settings);
    return std::move(out).text();
}

Result<std::string> encodeJsonValueStrictly(const nlohmann::json& value) {
    Indented out;
    putGeneric(out, value);
    return std::move(out).result();
}

// On the typed path a NaN or infinite double is what can fail; the depth check belongs to
// putGeneric, which records do not go through.
Result<std::string> encodeFullConfigStrictly(const FullConfig& config) {
    Indented out;
    putTyped(out, config);
    return std::move(out).result();
}

}  // namespace tallowick
