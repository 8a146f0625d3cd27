// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the configuration: config text decoded into a FullConfig by the configuration rules, and
// into a generic value for the bridge.

#include <string>
#include <vector>

#include "base/files.h"
#include "config/config.h"
#include "config/json_text.h"
#include "config/record_fields.h"

namespace tallowick {
namespace {

using json::Kind;
using json::Reader;
using record_fields::forEachField;
using record_fields::Record;
using record_fields::Written;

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

}  // namespace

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
