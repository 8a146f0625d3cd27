// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration store: config.json in the configuration folder, its backups, and applying what
// was saved. Every file step runs under storeMu_, so saves started together run one after the other;
// mu and alertMu_ are taken inside it only to swap in the new record or clear the alert state.
//
// config.json may be a symbolic link (a dotfile kept elsewhere): writes go through it to the file
// it names, and backups copy that file's text. Whatever stands at config.json that the program will
// not read (a FIFO, a device, a file over the size limit) is never read nor destroyed: a save moves
// it aside as config_<stamp>.broken and writes a new file.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <variant>

#include "app.h"
#include "desktop/autostart.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/unix_time.h"
#include "config/alert_options.h"

namespace tallowick {
namespace {

constexpr unsigned kMostBackupsPerSecond = 10000;

// The local time as YYYYMMDD_HHMMSS.
std::string backupStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

// config_<stamp><extension>, then config_<stamp>_2<extension>, _3, ...: the stamp always opens the
// inserted part, so the files still sort by time.
NameCandidates stampedNames(const std::string& configPath, std::string_view extension) {
    const std::filesystem::path folder = std::filesystem::path(configPath).parent_path();
    return [folder, stamp = backupStamp(), extension = std::string(extension)](
               unsigned attempt) -> std::optional<std::string> {
        if (attempt >= kMostBackupsPerSecond) return std::nullopt;
        std::string name = "config_" + stamp;
        if (attempt > 0) name += "_" + std::to_string(attempt + 1);
        return (folder / (name + extension)).string();
    };
}

// What stands at config.json, as the store treats it.
struct ConfigEntry {
    enum class Kind {
        Nothing,     // no entry, or a link to nothing: a write creates the file
        File,        // a regular file within the size limit, itself or through links; or a folder,
                     // whose copy or replacement then fails with its own error
        Unreadable,  // anything else: kept aside unread
    };
    Kind kind;
    std::string file;  // File: where the text lies, at the end of the links
    bool viaLink;
    mode_t mode;

    explicit ConfigEntry(Kind kind, std::string file = {}, bool viaLink = false, mode_t mode = 0)
        : kind(kind), file(std::move(file)), viaLink(viaLink), mode(mode) {}
};

Result<ConfigEntry> inspectConfig(const std::string& path) {
    using Kind = ConfigEntry::Kind;
    int errorNumber = 0;
    auto end = followLinks(path, &errorNumber);
    if (!end) {
        if (errorNumber == ELOOP) return ConfigEntry(Kind::Unreadable);
        return std::unexpected(end.error());
    }
    if (!end->info) return ConfigEntry(Kind::Nothing);
    const struct stat& info = *end->info;
    const bool readable = S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kConfigFileSizeLimit;
    if (!readable && !S_ISDIR(info.st_mode)) return ConfigEntry(Kind::Unreadable);
    return ConfigEntry(Kind::File, end->path, end->viaLink, info.st_mode & 07777);
}

// Moves the entry at `path` (a link itself, not what it names) to the first free stamped name,
// never replacing a file: config_<stamp>.json for a backup, config_<stamp>.broken for an entry kept
// aside unread. Gives the name it now has.
Result<std::string> moveToStampedName(const std::string& path, std::string_view extension) {
    auto placed = moveToFreeName(path, stampedNames(path, extension));
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) return fail("no free name to move " + path + " to");
    return std::filesystem::path(**placed).filename().string();
}

// The next backup of config.json: a copy of its text with its permissions, config.json untouched.
Result<void> copyToBackup(const std::string& path, const ConfigEntry& entry) {
    auto text = readConfigFile(entry.file);
    if (!text) return std::unexpected(text.error());
    auto placed = createNewFile(*text, entry.mode, stampedNames(path, ".json"));
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) return fail("no free name for a backup of " + path);
    return {};
}

// Writes `bytes` to config.json. The previous text is first copied to a backup, and the write does
// not happen unless that copy exists: neither a save nor a reset loses the configuration it
// replaces. An unreadable entry is kept aside instead, unread; gives its new name then.
Result<std::optional<std::string>> replaceConfigFile(const std::string& path, std::string_view bytes) {
    auto entry = inspectConfig(path);
    if (!entry) return std::unexpected(entry.error());
    std::optional<std::string> keptAs;
    if (entry->kind == ConfigEntry::Kind::Unreadable) {
        auto kept = moveToStampedName(path, ".broken");
        if (!kept) return std::unexpected(kept.error());
        keptAs = std::move(*kept);
    } else if (entry->kind == ConfigEntry::Kind::File) {
        if (auto copied = copyToBackup(path, *entry); !copied) return std::unexpected(copied.error());
    }
    if (auto written = writeFileAtomic(path, bytes); !written) return std::unexpected(written.error());
    return keptAs;
}

// The bytes a save writes. A typed record is saved without the mutes that have ended by now, so
// config.json does not collect times that no longer mean anything; the page's record and text are
// written as they come (the page drops ended mutes itself).
Result<std::string> bytesToSave(const ConfigValue& value) {
    if (const FullConfig* typed = std::get_if<FullConfig>(&value)) {
        FullConfig config = *typed;
        dropEndedMutes(config, unixMillis(std::chrono::system_clock::now()));
        return marshalConfig(config);
    }
    return marshalConfig(value);
}

}  // namespace

std::string configAnswer(std::string_view success, const Result<ConfigSaved>& saved) {
    if (!saved) return "Error: " + saved.error().message;
    std::string answer(success);
    if (saved->keptAs) answer += ". The unreadable config.json was kept as " + *saved->keptAs + ".";
    return answer;
}

std::string App::configPath() const {
    return (std::filesystem::path(pathAppData(kProgramFolder)) / "config.json").string();
}

Result<std::string> App::GetConfig() {
    std::lock_guard store(storeMu_);
    const std::string path = configPath();
    ReadFailure failure = ReadFailure::None;
    auto text = readConfigFile(path, &failure);
    // A token written in clear by hand reaches the page protected, as the next save will store it.
    if (text) {
        if (auto shown = protectChannelTokens(*text)) return shown;
        return text;
    }
    if (failure != ReadFailure::Missing) return text;
    // A failed write still hands the page the default text; the next save tries again.
    (void)writeFileAtomic(path, defaultConfigText());
    return defaultConfigText();
}

Result<std::optional<std::string>> App::saveConfigText(std::string_view bytes) {
    const std::string path = configPath();
    // Refused before anything is moved or written: the next start would show the same error in a
    // box, and a text that does not parse would keep its password in the clear.
    if (auto savable = checkSavable(bytes, path); !savable) return std::unexpected(savable.error());
    std::lock_guard store(storeMu_);
    auto replaced = replaceConfigFile(path, bytes);
    if (!replaced) return std::unexpected(replaced.error());
    if (auto applied = applyConfigFile(path); !applied) return std::unexpected(applied.error());
    return *replaced;
}

Result<void> App::SaveConfig(const ConfigValue& value) {
    auto bytes = bytesToSave(value);
    if (!bytes) return std::unexpected(bytes.error());
    auto saved = saveConfigText(*bytes);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

Result<ConfigSaved> App::UpdateConfig(const FullConfig& config) {
    auto bytes = bytesToSave(config);
    if (!bytes) return std::unexpected(bytes.error());
    auto saved = saveConfigText(*bytes);
    if (!saved) return std::unexpected(saved.error());
    return ConfigSaved{std::move(*saved)};
}

Result<ConfigSaved> App::ResetConfig() {
    std::lock_guard store(storeMu_);
    const std::string path = configPath();
    auto replaced = replaceConfigFile(path, defaultConfigText());
    if (!replaced) return std::unexpected(replaced.error());
    {
        std::lock_guard lock(alertMu_);
        alerts_.forget();
    }
    // The record read back is applied even when it did not decode cleanly.
    applyAndAnnounce(std::move(loadConfig(path).config));
    return ConfigSaved{std::move(*replaced)};
}

Result<void> App::BackupConfig() {
    std::lock_guard store(storeMu_);
    return backupConfigLocked();
}

Result<void> App::backupConfigLocked() {
    const std::string path = configPath();
    auto entry = inspectConfig(path);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind == ConfigEntry::Kind::Nothing) return {};
    if (entry->kind == ConfigEntry::Kind::Unreadable || !entry->viaLink) {
        auto moved = moveToStampedName(path, entry->kind == ConfigEntry::Kind::Unreadable ? ".broken" : ".json");
        if (!moved) return std::unexpected(moved.error());
        return {};
    }
    // The link stays where the user put it. Moving the text away leaves config.json standing for
    // the default text, which start-up and GetConfig would write into a missing file; a link gets
    // it now, so a Reset (backup, read, save) resets a linked file too.
    if (auto copied = copyToBackup(path, *entry); !copied) return copied;
    return writeFileAtomic(path, defaultConfigText());
}

Result<void> App::applyConfigFile(const std::string& path) {
    Decoded loaded = loadConfig(path);
    if (loaded.error)
        return std::unexpected(Error("saved but failed to reload config: " + loaded.error->message, *loaded.error));
    applyAndAnnounce(std::move(loaded.config));
    return {};
}

void App::putInForce(std::shared_ptr<const FullConfig> config) {
    // Under the summary's lock, so the shell hears of two configurations put in force from
    // different threads in the order they took force.
    std::lock_guard announcing(summaryMu_);
    {
        std::lock_guard lock(mu);
        cfg = config;
    }
    present_.configure(config->targets ? *config->targets : std::vector<Target>{});
    MonitoringScope scope{.continuesWithoutWindow = config->settings.keepMonitoringWhenClosed.on};
    if (config->targets)
        scope.anyTargetMonitored = std::any_of(config->targets->begin(), config->targets->end(),
                                               [](const Target& target) { return !target.paused.on; });
    shell_.setMonitoringScope(scope);
}

void App::applyAndAnnounce(FullConfig config) {
    auto record = std::make_shared<const FullConfig>(std::move(config));
    bool wasBackground = false, mended = false;
    {
        std::lock_guard lock(mu);
        wasBackground = cfg && cfg->settings.keepMonitoringWhenClosed.on;
        mended = configError_.has_value();
        configError_.reset();  // a configuration was saved and read back
        configMismatchAt_.clear();
        backupInForce_.reset();
    }
    putInForce(record);
    if (mended) announceConfigTrouble();
    // The login entry starts the program with or without its window as this switch says; an
    // entry written before the switch changed would open a window the user no longer wants.
    if (record->settings.keepMonitoringWhenClosed.on != wasBackground && autostartEnabled())
        if (auto rewritten = SetAutostart(true); !rewritten)
            if (ActivityLogger* activity = currentLogger())
                activity->print("Could not update the login entry: " + rewritten.error().message);
    // Still under the store lock: pages see configUpdated in the order the saves were applied.
    FullConfig shown = *record;
    shown.settings = settingsForPage(shown.settings);
    emit("configUpdated", encodeFullConfig(shown));
    noteUnusableChannels(record->settings);
    announceSummary(false);  // removed targets leave the summary, renamed ones start unchecked
    restartChan.trySend();
}

}  // namespace tallowick
