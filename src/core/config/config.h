// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The configuration records, their JSON form in config.json, and the codec between the two.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/files.h"

namespace tallowick {

struct Timing {
    std::string label;
    double seconds = 0;
    std::string color;
    bool operator==(const Timing&) const = default;
};

// A switch stored only while it is on: its member is written when true and left out when false,
// so a file that never used it keeps its text.
struct Flag {
    bool on = false;
    explicit operator bool() const { return on; }
    bool operator==(const Flag&) const = default;
};

// A weekly time when a target's alerts are held back: on the given days (see maintenanceDays in
// alert_options.h for the grammar), from the local time `start` ("HH:MM") for `minutes`. Kept as
// written, even when it does not read; the alert policy then ignores it.
struct MaintenanceWindow {
    std::string days;
    std::string start;
    std::int64_t minutes = 0;
    bool operator==(const MaintenanceWindow&) const = default;
};

struct Target {
    std::string labelServer;
    std::string labelName;
    std::string url;
    std::string expectedText;
    double slowOffset = 0;
    Flag paused;  // not checked, no line, no alert; its alert state waits for the resume
    // Alerts about this target are held back until this RFC 3339 time; empty: not muted.
    std::string mutedUntil;
    std::optional<std::vector<MaintenanceWindow>> maintenance;  // nullopt: none, and not written
    // The final statuses that count as working, "200-299, 301"; empty: the usual rules.
    std::string acceptStatus;
    // A text whose presence in the body makes the target DOWN; empty: none.
    std::string unexpectedText;
    bool operator==(const Target&) const = default;
};

// A place besides mail that alerts go to: an ntfy topic ("ntfy", the topic's address) or a
// generic webhook ("webhook"). Kept as written, an unknown kind included; the program skips a
// channel it cannot use (channel_options.h says which).
struct Channel {
    std::string kind;
    std::string name;   // required and unique: the outbox and the page know a channel by it
    std::string url;
    std::string token;  // stored form, protected as the SMTP password is (see password.h)
    // The alert kinds it wants ("DOWN", "RECOVERY", "SLOW", "STILL DOWN", "CERTIFICATE");
    // nullopt: all, and not written.
    std::optional<std::vector<std::string>> alerts;
    Flag off;
    bool operator==(const Channel&) const = default;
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
    Flag notificationsOff;          // no desktop notices at all
    Flag keepMonitoringWhenClosed;  // closing the window leaves the monitor running
    // The alert options, each absent (and not written) until set. They are kept as written even
    // out of range, so a save never rewrites what the user typed; alert_options.h says which
    // values count and what an absent or refused one means.
    std::optional<std::int64_t> alertAfterFailures;
    std::optional<std::int64_t> recheckSeconds;
    std::optional<std::int64_t> alertAfterSuccesses;
    std::optional<std::int64_t> remindEveryMinutes;
    std::optional<bool> sendLaunchMail;
    std::string mutedUntil;  // every alert held back until this RFC 3339 time; empty: not muted
    // Days before a certificate's expiry at which to warn; absent or empty: no warnings.
    std::optional<std::vector<std::int64_t>> certWarnDays;
    std::optional<std::vector<Channel>> channels;  // nullopt: none, and not written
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
// mismatch); `error` holds the syntax error ("syntax error at line L, column C (byte offset O): ...")
// or the first mismatch ("wrong type at settings.timing[0].seconds: expected ..., found ...").
struct Decoded {
    FullConfig config;
    std::optional<Error> error;
    // After a mismatch: the key path it names ("settings.intervalSeconds"); the record then holds
    // everything else that decoded. Empty after a syntax or read error (the record is empty).
    std::string mismatchAt;
};
Decoded decodeConfig(std::string_view text);

// A dated backup's name as the store makes it: config_YYYYMMDD_HHMMSS.json, or with _N before
// .json for the N-th of one second. Its stamp is the local time of the save.
struct BackupName {
    std::string stamp;  // YYYYMMDD_HHMMSS
    int counter = 1;
    std::tm local{};    // the stamp's fields (not normalised; tm_isdst unset)
};
std::optional<BackupName> parseBackupName(std::string_view name);

// config.json is read only when it is a regular file of at most this size: a FIFO, a device or a
// runaway file in its place must not stall or exhaust the program.
inline constexpr std::uint64_t kConfigFileSizeLimit = 64ull * 1024 * 1024;

// Reads a configuration file by that rule (see readRegularFile for the texts of the refusals).
Result<std::string> readConfigFile(const std::string& path, ReadFailure* failure = nullptr);

// Reads (readConfigFile) and decodes a file. A read failure gives the all-zero record and the read
// error.
Decoded loadConfig(const std::string& path);

// Whether `text` may be written as the configuration file at `path`: refused with the error that
// loadConfig would give for it (over the size limit, not JSON, a value of the wrong kind), so that
// a save never leaves a file that the next start refuses. A top-level null loads as the all-zero
// record, no targets and no mail; written by a save it would wipe the configuration, so it is
// refused as a value of the wrong kind.
Result<void> checkSavable(std::string_view text, const std::string& path);

// Removes the temporary files that saves killed halfway left in the configuration folder `folder`:
// hidden copies of config.json and of its backups (".config.json.XXXXXX",
// ".config_YYYYMMDD_HHMMSS.json.XXXXXX"). Nothing else is touched.
void removeInterruptedSaveFiles(const std::string& folder);

// Raw bytes, written unchanged (bar the password rule).
struct Bytes {
    std::string data;
};

// What marshalConfig accepts: text, bytes, a generic JSON value (the page's record), or a typed record.
using ConfigValue = std::variant<std::string, Bytes, nlohmann::json, FullConfig>;

// The bytes to write for a value, every password protected first. Fails when the value cannot be
// encoded (a NaN or infinite number, binary data, nesting deeper than 512 levels) or a password
// cannot be protected.
// - Text and Bytes are written unchanged, unless the text is a JSON object with a password under
//   settings (keys matched without regard to case, duplicates included) that protectPassword would
//   change: then each such password is replaced by its protected form where it stands and every
//   other byte is kept, so the text decodes as before (repeated keys, other letter cases and
//   numbers as spelled included), bar the password's stored form.
// - A generic value is encoded by encodeJsonValue after its settings passwords are protected. A
//   generic JSON string is a value like any other and is written as a JSON string literal; a caller
//   that means "this text is the file content" passes std::string.
// - A FullConfig is encoded by encodeFullConfig with its password protected.
// Channel tokens (settings.channels[*].token) follow the password's rule in every form.
Result<std::string> marshalConfig(const ConfigValue& value);

// Indented encodings used by marshalConfig and by events: two spaces per level, one member or
// element per line, no final line feed. Numbers that are doubles are written in the shortest form
// that reads back to the same value (2, 0.8, 1e+21, 1e-7, and -0 for negative zero); integers held
// by a generic value (only values built in code hold them) are written exactly. Text escapes
// < > & U+2028 U+2029 and writes each invalid UTF-8 byte as \ufffd. These never fail: a value that
// JSON cannot hold is written null (marshalConfig refuses it instead).
std::string encodeJsonValue(const nlohmann::json& value);  // members in byte order
std::string encodeFullConfig(const FullConfig& config);     // every member, field order
std::string encodeSettings(const Settings& settings);       // the Settings record alone (events)

// Decodes a JSON text into a generic value by the same text rules as config files (invalid UTF-8
// and unpaired surrogates become U+FFFD, later duplicate keys win, every number a double). Fails on
// a syntax error and on a number beyond the float64 range. Used by the bridge.
Result<nlohmann::json> parseGenericJson(std::string_view text);

// The configuration text with every channel token protected in place, every other byte kept (the
// SMTP password too): what the page may see of a file whose tokens were written in clear by hand.
// Text that is no JSON object comes back unchanged.
Result<std::string> protectChannelTokens(const std::string& text);
// The settings with every channel token protected, for events the page receives.
Result<Settings> withChannelTokensProtected(Settings settings);

// Decodes a generic JSON value into a FullConfig by the config decoding rules (bridge arguments).
Decoded decodeConfigValue(const nlohmann::json& value);

}  // namespace tallowick
