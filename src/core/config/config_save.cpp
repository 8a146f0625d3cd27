// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes a save writes: the value as given, with every password and channel token protected,
// and a text's other bytes kept as they were.

#include <string>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/config_codec.h"
#include "config/json_text.h"
#include "config/password.h"

namespace tallowick {
namespace {

using json::Reader;

constexpr std::string_view kSettingsKey = "settings";
constexpr std::string_view kPasswordKey = "emailSMTP_Password";
constexpr std::string_view kChannelsKey = "channels";
constexpr std::string_view kTokenKey = "token";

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
    return encodeJsonValueStrictly(value);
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
    return encodeFullConfigStrictly(config);
}

}  // namespace

Result<std::string> marshalConfig(const ConfigValue& value) {
    struct Marshal {
        Result<std::string> operator()(const std::string& text) const { return marshalText(text); }
        Result<std::string> operator()(const Bytes& bytes) const { return marshalText(bytes.data); }
        Result<std::string> operator()(const nlohmann::json& generic) const { return marshalGeneric(generic); }
        Result<std::string> operator()(const FullConfig& config) const { return marshalTyped(config); }
    };
    return std::visit(Marshal{}, value);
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

}  // namespace tallowick
