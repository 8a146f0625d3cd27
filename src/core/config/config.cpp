// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration records' codec: decoding config text into a FullConfig, the typed and generic
// indented encodings, the default text, and the bytes that a save writes.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/config.h"
#include "base/files.h"
#include "config/json_text.h"
#include "config/password.h"

namespace tallowick {
namespace {

using json::Kind;
using json::Reader;

constexpr std::string_view kSettingsKey = "settings";
constexpr std::string_view kPasswordKey = "emailSMTP_Password";
constexpr std::string_view kChannelsKey = "channels";
constexpr std::string_view kTokenKey = "token";

template <class T>
concept Record = std::same_as<T, FullConfig> || std::same_as<T, Settings> || std::same_as<T, Target> ||
                 std::same_as<T, Timing> || std::same_as<T, MaintenanceWindow> || std::same_as<T, Channel>;

template <class T, class R>
concept RecordOf = std::same_as<std::remove_const_t<T>, R>;

// How the typed encoding writes a member: always (an absent list as null), or only while it is
// set (a switch on, a value present, a text not empty), so that a file that never used a member
// added later keeps its text through a save.
enum class Written { Always, WhenSet };

// The JSON keys of each record in field order: the one list that decoding and the typed encoding
// share, so the two cannot drift apart.
void forEachField(RecordOf<FullConfig> auto& r, auto&& field) {
    field("settings", r.settings);
    field("targets", r.targets);
}

void forEachField(RecordOf<Settings> auto& r, auto&& field) {
    field("intervalSeconds", r.intervalSeconds);
    field("logFileKeepDays", r.logFileKeepDays);
    field("logViewerChecksMax", r.logViewerChecksMax);
    field("emailSendTo", r.emailSendTo);
    field("emailSMTP_Host", r.emailSMTP_Host);
    field("emailSMTP_Port", r.emailSMTP_Port);
    field("emailSMTP_Username", r.emailSMTP_Username);
    field("emailSMTP_Password", r.emailSMTP_Password);
    field("emailSMTP_UseSSL", r.emailSMTP_UseSSL);
    field("emailSMTP_UseTLS", r.emailSMTP_UseTLS);
    field("timing", r.timing);
    field("webViewURL", r.webViewURL);
    field("notificationsOff", r.notificationsOff, Written::WhenSet);
    field("keepMonitoringWhenClosed", r.keepMonitoringWhenClosed, Written::WhenSet);
    field("alertAfterFailures", r.alertAfterFailures, Written::WhenSet);
    field("recheckSeconds", r.recheckSeconds, Written::WhenSet);
    field("alertAfterSuccesses", r.alertAfterSuccesses, Written::WhenSet);
    field("remindEveryMinutes", r.remindEveryMinutes, Written::WhenSet);
    field("sendLaunchMail", r.sendLaunchMail, Written::WhenSet);
    field("mutedUntil", r.mutedUntil, Written::WhenSet);
    field("certWarnDays", r.certWarnDays, Written::WhenSet);
    field("channels", r.channels, Written::WhenSet);
}

void forEachField(RecordOf<Channel> auto& r, auto&& field) {
    field("kind", r.kind);
    field("name", r.name);
    field("url", r.url);
    field("token", r.token);
    field("alerts", r.alerts, Written::WhenSet);
    field("off", r.off, Written::WhenSet);
}

void forEachField(RecordOf<Target> auto& r, auto&& field) {
    field("labelServer", r.labelServer);
    field("labelName", r.labelName);
    field("url", r.url);
    field("expectedText", r.expectedText);
    field("slowOffset", r.slowOffset);
    field("paused", r.paused, Written::WhenSet);
    field("mutedUntil", r.mutedUntil, Written::WhenSet);
    field("maintenance", r.maintenance, Written::WhenSet);
    field("acceptStatus", r.acceptStatus, Written::WhenSet);
    field("unexpectedText", r.unexpectedText, Written::WhenSet);
}

void forEachField(RecordOf<Timing> auto& r, auto&& field) {
    field("label", r.label);
    field("seconds", r.seconds);
    field("color", r.color);
}

void forEachField(RecordOf<MaintenanceWindow> auto& r, auto&& field) {
    field("days", r.days);
    field("start", r.start);
    field("minutes", r.minutes);
}

// How a mismatch names what the field wanted.
template <class T>
constexpr std::string_view expectedKind() {
    if constexpr (std::same_as<T, std::int64_t>) return "a whole number within the signed 64-bit range";
    else if constexpr (std::same_as<T, double>) return "a number within the range of a 64-bit float";
    else if constexpr (std::same_as<T, std::string>) return "text (a JSON string)";
    else if constexpr (std::same_as<T, bool> || std::same_as<T, Flag>) return "true or false";
    else if constexpr (std::same_as<T, std::optional<std::vector<std::string>>>) return "a list of text";
    else if constexpr (std::same_as<T, std::optional<std::vector<std::int64_t>>>) return "a list of whole numbers";
    else if constexpr (std::same_as<T, std::optional<std::vector<Timing>>>) return "a list of timing bands";
    else if constexpr (std::same_as<T, std::optional<std::vector<Target>>>) return "a list of targets";
    else if constexpr (std::same_as<T, std::optional<std::vector<MaintenanceWindow>>>)
        return "a list of maintenance windows";
    else if constexpr (std::same_as<T, std::optional<std::vector<Channel>>>) return "a list of channels";
    else if constexpr (std::same_as<T, Channel>) return "an object (a channel)";
    else if constexpr (std::same_as<T, FullConfig>) return "an object";
    else if constexpr (std::same_as<T, Settings>) return "an object (the settings)";
    else if constexpr (std::same_as<T, Target>) return "an object (a target)";
    else if constexpr (std::same_as<T, MaintenanceWindow>) return "an object (a maintenance window)";
    else {
        static_assert(std::same_as<T, Timing>);
        return "an object (a timing band)";
    }
}

// One step of a key path, kept on the stack while decoding and spelled out only for an error.
struct Path {
    const Path* parent = nullptr;
    std::string_view key;  // empty for a list position
    std::size_t index = 0;
};

std::string describePath(const Path* path) {
    if (!path) return "the top level";
    std::vector<const Path*> chain;
    for (; path; path = path->parent) chain.push_back(path);
    std::string text;
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        if ((*step)->key.empty()) {
            text += '[' + std::to_string((*step)->index) + ']';
        } else {
            if (!text.empty()) text += '.';
            text += (*step)->key;
        }
    }
    return text;
}

std::string wrongType(const Path* path, std::string_view expected, std::string_view found) {
    return "wrong type at " + describePath(path) + ": expected " + std::string(expected) + ", found " + std::string(found);
}

// A number as quoted in a message; a hostile file may spell one over megabytes.
std::string quoteNumber(std::string_view spelling) {
    constexpr std::size_t kLongest = 40;
    if (spelling.size() <= kLongest) return std::string(spelling);
    return std::string(spelling.substr(0, kLongest)) + "...";
}

// Decodes a JSON text, already checked for syntax, into a record by the configuration rules: keys
// matched exactly, then without regard to case; unknown keys skipped; duplicates decoded over what
// the earlier occurrence left; null clears a list and leaves anything else; a value of the wrong
// kind leaves its field and is remembered if it is the first.
class Decoder {
public:
    explicit Decoder(Reader& in) : in_(in) {}

    template <Record R>
    void decode(R& record, const Path* path) {
        const Kind kind = in_.peek();
        if (kind == Kind::Null) return in_.readNull();
        if (kind != Kind::Object) return reject(path, expectedKind<R>());
        in_.beginObject();
        std::string key;
        while (in_.nextMember(key)) {
            bool matched = false;
            auto decodeFieldWhere = [&](auto&& matches) {
                forEachField(record, [&](std::string_view name, auto& field, Written = Written::Always) {
                    if (matched || !matches(name)) return;
                    matched = true;
                    const Path here{path, name};
                    decode(field, &here);
                });
            };
            decodeFieldWhere([&](std::string_view name) { return name == key; });
            if (!matched) decodeFieldWhere([&](std::string_view name) { return json::equalFoldKey(name, key); });
            if (!matched) in_.skipValue();
        }
    }

    // Elements decode over the element at the same position; the list takes the new length.
    template <class T>
    void decode(std::optional<std::vector<T>>& list, const Path* path) {
        const Kind kind = in_.peek();
        if (kind == Kind::Null) {
            in_.readNull();
            list.reset();
            return;
        }
        if (kind != Kind::Array) return reject(path, expectedKind<std::optional<std::vector<T>>>());
        if (!list) list.emplace();
        in_.beginArray();
        std::size_t count = 0;
        while (in_.nextElement()) {
            if (count == list->size()) list->emplace_back();
            const Path here{path, {}, count};
            decode((*list)[count], &here);
            ++count;
        }
        list->resize(count);
    }

    void decode(std::int64_t& field, const Path* path) {
        decodeNumber(field, path, [](std::string_view spelling, std::int64_t& out) { return json::parseInt64(spelling, out); });
    }

    void decode(double& field, const Path* path) {
        decodeNumber(field, path, [](std::string_view spelling, double& out) { return json::parseFloat64(spelling, out); });
    }

    void decode(std::string& field, const Path* path) {
        const Kind kind = in_.peek();
        if (kind == Kind::Null) return in_.readNull();
        if (kind != Kind::String) return reject(path, expectedKind<std::string>());
        in_.readString(field);
    }

    void decode(bool& field, const Path* path) {
        const Kind kind = in_.peek();
        if (kind == Kind::Null) return in_.readNull();
        if (kind != Kind::Boolean) return reject(path, expectedKind<bool>());
        field = in_.readBool();
    }

    void decode(Flag& field, const Path* path) { decode(field.on, path); }

    // A value that may be absent: null leaves it, as null leaves every field that is not a list;
    // a value of the wrong kind leaves it too.
    template <class T>
    void decode(std::optional<T>& field, const Path* path) {
        const Kind kind = in_.peek();
        if (kind == Kind::Invalid) return;
        if (kind == Kind::Null) return in_.readNull();
        T value{};
        const std::size_t before = mismatches_;
        decode(value, path);
        if (mismatches_ == before) field = std::move(value);
    }

    std::optional<Error> firstMismatch() { return std::move(first_); }
    const std::string& firstMismatchAt() const { return firstAt_; }

private:
    template <class T, class Parse>
    void decodeNumber(T& field, const Path* path, Parse parse) {
        const Kind kind = in_.peek();
        if (kind == Kind::Null) return in_.readNull();
        if (kind != Kind::Number) return reject(path, expectedKind<T>());
        const std::string_view spelling = in_.readNumber();
        if (!parse(spelling, field)) mismatch(path, expectedKind<T>(), "the number " + quoteNumber(spelling));
    }

    // Consumes a value of the wrong kind and records the mismatch.
    void reject(const Path* path, std::string_view expected) {
        std::string found;
        switch (in_.peek()) {
            case Kind::Null: in_.readNull(); found = "null"; break;
            case Kind::Boolean: found = in_.readBool() ? "true" : "false"; break;
            case Kind::Number: found = "the number " + quoteNumber(in_.readNumber()); break;
            case Kind::String: in_.skipValue(); found = "text"; break;
            case Kind::Array: in_.skipValue(); found = "a list"; break;
            case Kind::Object: in_.skipValue(); found = "an object"; break;
            case Kind::Invalid: return;
        }
        mismatch(path, expected, found);
    }

    void mismatch(const Path* path, std::string_view expected, const std::string& found) {
        ++mismatches_;
        if (first_) return;
        first_ = Error(wrongType(path, expected, found));
        firstAt_ = describePath(path);
    }

    Reader& in_;
    std::optional<Error> first_;
    std::string firstAt_;
    std::size_t mismatches_ = 0;
};

// Builds a generic value from a JSON text already checked for syntax. Numbers become float64, and
// a later duplicate key replaces the earlier member.
class GenericBuilder {
public:
    explicit GenericBuilder(Reader& in) : in_(in) {}

    nlohmann::json value() {
        switch (in_.peek()) {
            case Kind::Null: in_.readNull(); return nullptr;
            case Kind::Boolean: return in_.readBool();
            case Kind::Number: {
                const std::string_view spelling = in_.readNumber();
                double number = 0;
                if (!json::parseFloat64(spelling, number) && !error_)
                    error_ = Error("the number " + quoteNumber(spelling) + " is outside the range of a 64-bit float");
                return number;
            }
            case Kind::String: return in_.readString();
            case Kind::Array: {
                nlohmann::json list = nlohmann::json::array();
                in_.beginArray();
                while (in_.nextElement()) list.push_back(value());
                return list;
            }
            case Kind::Object: {
                nlohmann::json object = nlohmann::json::object();
                in_.beginObject();
                std::string key;
                while (in_.nextMember(key)) {
                    nlohmann::json member = value();
                    object[key] = std::move(member);
                }
                return object;
            }
            case Kind::Invalid: break;
        }
        return nullptr;
    }

    const std::optional<Error>& error() const { return error_; }

private:
    Reader& in_;
    std::optional<Error> error_;
};

// The indented form: two spaces per level, one member or element per line, [] and {} when empty.
// A value that JSON cannot hold is written null and remembered as the failure.
class Indented {
public:
    void open(char bracket) {
        text_ += bracket;
        ++level_;
        empty_ = true;
    }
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
    void close(char bracket) {
        --level_;
        if (!empty_) {
            text_ += '\n';
            text_.append(2 * static_cast<std::size_t>(level_), ' ');
        }
        text_ += bracket;
        empty_ = false;
    }
    int level() const { return level_; }

    void put(std::int64_t value) { json::appendInt64(text_, value); }
    void put(bool value) { text_ += value ? "true" : "false"; }
    void put(const std::string& value) { json::appendQuoted(text_, value); }
    void put(double value) {
        if (std::isfinite(value)) return json::appendFloat64(text_, value);
        fail(std::string("cannot encode the number ") + (std::isnan(value) ? "NaN" : "Infinity") + " in JSON");
        text_ += "null";
    }
    void putUnsigned(std::uint64_t value) { text_ += std::to_string(value); }
    void putNull() { text_ += "null"; }

    void fail(std::string message) {
        if (!failure_) failure_ = Error(std::move(message));
    }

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
template <class T>
bool isSet(const std::optional<T>& value) {
    return value.has_value();
}

template <Record R>
void putTyped(Indented& out, const R& record) {
    out.open('{');
    forEachField(record, [&](std::string_view name, const auto& field, Written written = Written::Always) {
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
        case Type::number_unsigned: return out.putUnsigned(value.get<std::uint64_t>());
        case Type::number_float: return out.put(value.get<double>());
        case Type::string: return out.put(value.get_ref<const std::string&>());
        case Type::array:
        case Type::object:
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

bool wouldProtect(std::string_view password) { return !password.empty() && !isProtectedPassword(password); }

// Where the values of a JSON text lie, for a text already checked for syntax, so that a rewrite can
// replace single values and keep every other byte.
class ValueSpans {
public:
    struct Span {
        std::size_t begin = 0, end = 0;
    };

    explicit ValueSpans(std::string_view text) : text_(text) {}

    // Enters the object that comes next; false, consuming nothing, when the next value is no object.
    bool enterObject() {
        skipSpace();
        if (text_[pos_] != '{') return false;
        ++pos_;
        return true;
    }

    // Enters the list that comes next; false, consuming nothing, when the next value is no list.
    bool enterArray() {
        skipSpace();
        if (text_[pos_] != '[') return false;
        ++pos_;
        return true;
    }

    // Steps to the next element; false after the closing bracket.
    bool nextElement() {
        skipSpace();
        if (text_[pos_] == ',') {
            ++pos_;
            skipSpace();
        }
        if (text_[pos_] == ']') {
            ++pos_;
            return false;
        }
        return true;
    }

    // Reads the next member's key (decoded) and its colon; false after the closing brace.
    bool nextMember(std::string& key) {
        skipSpace();
        if (text_[pos_] == ',') {
            ++pos_;
            skipSpace();
        }
        if (text_[pos_] == '}') {
            ++pos_;
            return false;
        }
        key = stringAt(value());
        skipSpace();
        ++pos_;  // the colon
        return true;
    }

    // Consumes the next value and tells where it lies.
    Span value() {
        skipSpace();
        Span span{pos_, pos_};
        if (text_[pos_] == '"') {
            skipString();
        } else if (text_[pos_] == '{' || text_[pos_] == '[') {
            // Brackets balance and strings hide none: the syntax was checked.
            int depth = 0;
            do {
                const char c = text_[pos_];
                if (c == '"') {
                    skipString();
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') --depth;
                ++pos_;
            } while (depth > 0);
        } else {
            while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
        }
        span.end = pos_;
        return span;
    }

    bool isString(Span span) const { return text_[span.begin] == '"'; }
    // The decoded text of a string value.
    std::string stringAt(Span span) const {
        Reader in(text_.substr(span.begin, span.end - span.begin));
        return in.readString();
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isDelimiter(char c) { return isSpace(c) || c == ',' || c == ']' || c == '}'; }
    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }
    void skipString() {
        for (++pos_; text_[pos_] != '"'; ++pos_)
            if (text_[pos_] == '\\') ++pos_;
        ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Replaces a generic text value by its protected form.
Result<void> protectMember(nlohmann::json& member) {
    if (!member.is_string()) return {};
    Result<std::string> stored = protectPassword(member.get_ref<const std::string&>());
    if (!stored) return std::unexpected(stored.error());
    member = std::move(*stored);
    return {};
}

Result<void> protectChannelList(nlohmann::json& channels) {
    if (!channels.is_array()) return {};
    for (nlohmann::json& channel : channels.get_ref<nlohmann::json::array_t&>()) {
        if (!channel.is_object()) continue;
        for (auto& [name, member] : channel.get_ref<nlohmann::json::object_t&>())
            if (json::equalFoldKey(kTokenKey, name))
                if (Result<void> done = protectMember(member); !done) return done;
    }
    return {};
}

Result<std::string> marshalGeneric(nlohmann::json value) {
    if (value.is_object()) {
        for (auto& [key, settings] : value.get_ref<nlohmann::json::object_t&>()) {
            if (!json::equalFoldKey(kSettingsKey, key) || !settings.is_object()) continue;
            for (auto& [name, member] : settings.get_ref<nlohmann::json::object_t&>()) {
                Result<void> done;
                if (json::equalFoldKey(kPasswordKey, name)) done = protectMember(member);
                else if (json::equalFoldKey(kChannelsKey, name)) done = protectChannelList(member);
                if (!done) return std::unexpected(done.error());
            }
        }
    }
    Indented out;
    putGeneric(out, value);
    return std::move(out).result();
}

// Protects every password that the text holds under settings, duplicates and other letter cases
// included, in place. Decoding a generic value and encoding it again would change what the text
// means: a repeated key decodes over the earlier one, while a generic value keeps the last alone;
// members would be reordered; 60.0 would become 60.
enum class Secrets { PasswordsAndTokens, TokensOnly };

Result<std::string> marshalText(const std::string& text, Secrets secrets = Secrets::PasswordsAndTokens) {
    if (json::checkSyntax(text)) return text;
    struct Plain {
        ValueSpans::Span span;
        std::string password;
    };
    std::vector<Plain> plain;
    ValueSpans in(text);
    auto note = [&](ValueSpans::Span span) {
        if (!in.isString(span)) return;
        std::string secret = in.stringAt(span);
        if (wouldProtect(secret)) plain.push_back({span, std::move(secret)});
    };
    if (!in.enterObject()) return text;
    std::string key;
    while (in.nextMember(key)) {
        if (!json::equalFoldKey(kSettingsKey, key) || !in.enterObject()) {
            in.value();
            continue;
        }
        while (in.nextMember(key)) {
            if (json::equalFoldKey(kChannelsKey, key) && in.enterArray()) {
                while (in.nextElement()) {
                    if (!in.enterObject()) {
                        in.value();
                        continue;
                    }
                    while (in.nextMember(key)) {
                        const ValueSpans::Span span = in.value();
                        if (json::equalFoldKey(kTokenKey, key)) note(span);
                    }
                }
                continue;
            }
            const ValueSpans::Span span = in.value();
            if (secrets == Secrets::PasswordsAndTokens && json::equalFoldKey(kPasswordKey, key)) note(span);
        }
    }
    if (plain.empty()) return text;

    std::string out;
    std::size_t copied = 0;
    for (const Plain& found : plain) {
        Result<std::string> stored = protectPassword(found.password);
        if (!stored) return std::unexpected(stored.error());
        out.append(text, copied, found.span.begin - copied);
        json::appendQuoted(out, *stored);
        copied = found.span.end;
    }
    out.append(text, copied);
    return out;
}

Result<std::string> marshalTyped(FullConfig config) {
    Result<std::string> stored = protectPassword(config.settings.emailSMTP_Password);
    if (!stored) return std::unexpected(stored.error());
    config.settings.emailSMTP_Password = std::move(*stored);
    auto settings = withChannelTokensProtected(std::move(config.settings));
    if (!settings) return std::unexpected(settings.error());
    config.settings = std::move(*settings);
    Indented out;
    putTyped(out, config);
    return std::move(out).result();
}

}  // namespace

double slowThresholdSeconds(const Settings& settings) {
    if (settings.timing) {
        for (const Timing& band : *settings.timing)
            if (band.label == "Slow") return band.seconds;
    }
    return 3;
}

const std::string& defaultConfigText() {
    static const std::string text =
        "{\n"
        "  \"settings\": {\n"
        "    \"intervalSeconds\": 60,\n"
        "    \"logFileKeepDays\": 10,\n"
        "    \"logViewerChecksMax\": 10,\n"
        "    \"emailSendTo\": [],\n"
        "    \"emailSMTP_Host\": \"\",\n"
        "    \"emailSMTP_Port\": \"\",\n"
        "    \"emailSMTP_UseSSL\": false,\n"
        "    \"emailSMTP_UseTLS\": true,\n"
        "    \"emailSMTP_Username\": \"\",\n"
        "    \"emailSMTP_Password\": \"\",\n"
        "    \"timing\": [\n"
        "      { \"label\": \"Slow\", \"seconds\": 2.0, \"color\": \"#701a75\" },\n"
        "      { \"label\": \"Late\", \"seconds\": 1.0, \"color\": \"#b91c1c\" },\n"
        "      { \"label\": \"Caution\", \"seconds\": 0.8, \"color\": \"#d97706\" },\n"
        "      { \"label\": \"OK\", \"seconds\": 0.3, \"color\": \"#2563eb\" },\n"
        "      { \"label\": \"Fast\", \"seconds\": 0, \"color\": \"#16a34a\" }\n"
        "    ]\n"
        "  },\n"
        "  \"targets\": [\n"
        "    { \"labelServer\": \"Srv001\", \"labelName\": \"example.com\", \"url\": \"https://example.com\", "
        "\"expectedText\": \"Example Domain\" },\n"
        "    { \"labelServer\": \"Srv002\", \"labelName\": \"www.wikipedia.org\", \"url\": "
        "\"https://www.wikipedia.org\", \"expectedText\": \"Wikipedia\" }\n"
        "  ]\n"
        "}";
    return text;
}

Decoded decodeConfig(std::string_view text) {
    if (std::optional<Error> syntax = json::checkSyntax(text)) return {FullConfig{}, std::move(syntax)};
    Reader in(text);
    Decoder decoder(in);
    Decoded result;
    decoder.decode(result.config, nullptr);
    result.mismatchAt = decoder.firstMismatchAt();
    result.error = decoder.firstMismatch();
    return result;
}

Result<std::string> readConfigFile(const std::string& path, ReadFailure* failure) {
    return readRegularFile(path, kConfigFileSizeLimit, failure);
}

Decoded loadConfig(const std::string& path) {
    Result<std::string> text = readConfigFile(path);
    if (!text) return {FullConfig{}, text.error()};
    return decodeConfig(*text);
}

Result<void> checkSavable(std::string_view text, const std::string& path) {
    if (text.size() > kConfigFileSizeLimit) return fail(tooLargeText(path, kConfigFileSizeLimit));
    if (std::optional<Error> error = decodeConfig(text).error) return std::unexpected(std::move(*error));
    if (Reader(text).peek() == Kind::Null) return fail(wrongType(nullptr, expectedKind<FullConfig>(), "null"));
    return {};
}

std::optional<BackupName> parseBackupName(std::string_view name) {
    constexpr std::string_view kStart = "config_", kEnd = ".json";
    if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return std::nullopt;
    const std::string_view stamp = name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size());
    auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 9 &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (stamp.size() < 15 || stamp[8] != '_' || !digits(stamp.substr(0, 8)) || !digits(stamp.substr(9, 6)))
        return std::nullopt;
    const std::string_view counter = stamp.substr(15);
    if (!counter.empty() && (counter[0] != '_' || !digits(counter.substr(1)))) return std::nullopt;
    auto number = [](std::string_view text) {
        int value = 0;
        for (char c : text) value = value * 10 + (c - '0');
        return value;
    };
    BackupName parsed;
    parsed.stamp = std::string(stamp.substr(0, 15));
    parsed.counter = counter.empty() ? 1 : number(counter.substr(1));
    parsed.local.tm_year = number(stamp.substr(0, 4)) - 1900;
    parsed.local.tm_mon = number(stamp.substr(4, 2)) - 1;
    parsed.local.tm_mday = number(stamp.substr(6, 2));
    parsed.local.tm_hour = number(stamp.substr(9, 2));
    parsed.local.tm_min = number(stamp.substr(11, 2));
    parsed.local.tm_sec = number(stamp.substr(13, 2));
    return parsed;
}

void removeInterruptedSaveFiles(const std::string& folder) {
    // config.json, or a backup: config_YYYYMMDD_HHMMSS.json, config_YYYYMMDD_HHMMSS_N.json.
    auto savedByTheStore = [](std::string_view name) { return name == "config.json" || parseBackupName(name); };
    removeLeftoverTemporaries(folder, savedByTheStore);
    // A config.json that links elsewhere is saved beside the file it names, so a killed save left
    // its copy there: only that file's own copies are ours to remove in that folder.
    if (auto end = followLinks((std::filesystem::path(folder) / "config.json").string()); end && end->viaLink) {
        const std::filesystem::path target(end->path);
        if (target.parent_path() != std::filesystem::path(folder))
            removeLeftoverTemporaries(target.parent_path().string(), [name = target.filename().string()](
                                                                         std::string_view saved) { return saved == name; });
    }
}

Result<std::string> marshalConfig(const ConfigValue& value) {
    struct Marshal {
        Result<std::string> operator()(const std::string& text) const { return marshalText(text); }
        Result<std::string> operator()(const Bytes& bytes) const { return marshalText(bytes.data); }
        Result<std::string> operator()(const nlohmann::json& generic) const { return marshalGeneric(generic); }
        Result<std::string> operator()(const FullConfig& config) const { return marshalTyped(config); }
    };
    return std::visit(Marshal{}, value);
}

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

Result<std::string> protectChannelTokens(const std::string& text) { return marshalText(text, Secrets::TokensOnly); }

Result<Settings> withChannelTokensProtected(Settings settings) {
    if (settings.channels)
        for (Channel& channel : *settings.channels) {
            Result<std::string> stored = protectPassword(channel.token);
            if (!stored) return std::unexpected(stored.error());
            channel.token = std::move(*stored);
        }
    return settings;
}

Result<nlohmann::json> parseGenericJson(std::string_view text) {
    if (std::optional<Error> syntax = json::checkSyntax(text)) return std::unexpected(std::move(*syntax));
    Reader in(text);
    GenericBuilder builder(in);
    nlohmann::json value = builder.value();
    if (builder.error()) return std::unexpected(*builder.error());
    return value;
}

Decoded decodeConfigValue(const nlohmann::json& value) {
    // The generic encoding keeps every number's value (whole floats are written without a fraction,
    // so integer fields take them), and the text rules do the rest.
    return decodeConfig(encodeJsonValue(value));
}

}  // namespace tallowick
