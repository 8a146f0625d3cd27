#pragma once

// The configuration records, their JSON form in config.json, and the codec between the two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace tallowick {

struct Timing {
    std::string label;
    double seconds = 0;
    std::string color;
    bool operator==(const Timing&) const = default;
};

struct Target {
    std::string labelServer;
    std::string labelName;
    std::string url;
    std::string expectedText;
    double slowOffset = 0;
    bool operator==(const Target&) const = default;
};

// Field order is the order of the typed encoding.
struct Settings {
    std::int64_t intervalSeconds = 0;
    std::int64_t logFileKeepDays = 0;
    std::int64_t logViewerChecksMax = 0;
    std::optional<std::vector<std::string>> emailSendTo;  // nullopt: absent (written null)
    std::string emailSMTP_Host;
    std::string emailSMTP_Port;
    std::string emailSMTP_Username;
    std::string emailSMTP_Password;  // stored form (see password.h)
    bool emailSMTP_UseSSL = false;
    bool emailSMTP_UseTLS = false;
    std::optional<std::vector<Timing>> timing;
    std::string webViewURL;
    bool operator==(const Settings&) const = default;
};

struct FullConfig {
    Settings settings;
    std::optional<std::vector<Target>> targets;
    bool operator==(const FullConfig&) const = default;
};

// The SLOW threshold: seconds of the first band labelled exactly "Slow", else 3.
double slowThresholdSeconds(const Settings& settings);

// The default configuration text, byte for byte as written at first start.
const std::string& defaultConfigText();

// Decodes config text. Always yields a record (all zero on a syntax error, partly decoded after a
// mismatch); `error` holds the syntax error or the first mismatch (naming the key path).
struct Decoded {
    FullConfig config;
    std::optional<Error> error;
};
Decoded decodeConfig(std::string_view text);

// Reads and decodes a file. A read failure gives the all-zero record and the read error.
Decoded loadConfig(const std::string& path);

// Raw bytes, written unchanged (bar the password rule).
struct Bytes {
    std::string data;
};

// What marshalConfig accepts: text, bytes, a generic JSON value (the page's record), or a typed record.
using ConfigValue = std::variant<std::string, Bytes, nlohmann::json, FullConfig>;

// The bytes to write for a value, every password protected first. Fails when the value cannot be
// encoded or a password cannot be protected.
Result<std::string> marshalConfig(const ConfigValue& value);

// Indented encodings used by marshalConfig and by events.
std::string encodeJsonValue(const nlohmann::json& value);  // members in byte order
std::string encodeFullConfig(const FullConfig& config);     // every member, field order
std::string encodeSettings(const Settings& settings);       // the Settings record alone (events)

// Decodes a JSON text into a generic value by the same text rules as config files (invalid UTF-8
// and unpaired surrogates become U+FFFD, later duplicate keys win). Used by the bridge.
Result<nlohmann::json> parseGenericJson(std::string_view text);

// Decodes a generic JSON value into a FullConfig by the config decoding rules (bridge arguments).
Decoded decodeConfigValue(const nlohmann::json& value);

}  // namespace tallowick
