// The configuration store: config.json in the data folder, its backups, and applying what was
// saved. Every file step runs under storeMu_, so saves started together run one after the other;
// mu is taken inside it only to swap in the new record or clear the alert state.

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

#include "app.h"
#include "base/files.h"
#include "base/paths.h"

namespace tallowick {
namespace {

constexpr std::string_view kFolderName = "Tallowick";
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

// config_<stamp>.json, then config_<stamp>_2.json, _3, ...: the stamp always opens the inserted
// part, so backups still sort by time.
NameCandidates backupNames(const std::filesystem::path& folder, std::string stamp) {
    return [folder, stamp = std::move(stamp)](unsigned attempt) -> std::optional<std::string> {
        if (attempt >= kMostBackupsPerSecond) return std::nullopt;
        std::string name = "config_" + stamp;
        if (attempt > 0) name += "_" + std::to_string(attempt + 1);
        return (folder / (name + ".json")).string();
    };
}

}  // namespace

std::string App::configPath() const {
    return (std::filesystem::path(pathAppData(kFolderName)) / "config.json").string();
}

Result<std::string> App::GetConfig() {
    std::lock_guard store(storeMu_);
    const std::string path = configPath();
    int readError = 0;
    auto text = readWholeFile(path, &readError);
    if (text) return text;
    if (readError != ENOENT) return std::unexpected(text.error());
    // A failed write still hands the page the default text; the next save tries again.
    (void)writeFileAtomic(path, defaultConfigText());
    return defaultConfigText();
}

Result<void> App::SaveConfig(const ConfigValue& value) {
    auto bytes = marshalConfig(value);
    if (!bytes) return std::unexpected(bytes.error());

    std::lock_guard store(storeMu_);
    const std::string path = configPath();
    // The backup is a copy and the write replaces the file in one rename, so a failed or interrupted
    // save leaves config.json as it was, and the previous text is in the backup either way.
    (void)backupConfigLocked(BackupKind::Copy);
    if (auto written = writeFileAtomic(path, *bytes); !written) return written;
    return applyConfigFile(path);
}

std::string App::UpdateConfig(const FullConfig& config) {
    auto saved = SaveConfig(config);
    if (!saved) return "Error: " + saved.error().message;
    return "Settings saved successfully";
}

std::string App::ResetConfig() {
    std::lock_guard store(storeMu_);
    const std::string path = configPath();
    if (auto written = writeFileAtomic(path, defaultConfigText()); !written)
        return "Error: " + written.error().message;
    {
        std::lock_guard lock(mu);
        lastStates.clear();
        slowCount.clear();
        slowAlertSent.clear();
    }
    // The record read back is applied even when it did not decode cleanly.
    applyAndAnnounce(std::move(loadConfig(path).config));
    return "success";
}

Result<void> App::BackupConfig() {
    std::lock_guard store(storeMu_);
    return backupConfigLocked(BackupKind::Move);
}

Result<void> App::backupConfigLocked(BackupKind kind) {
    const std::string path = configPath();
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) return {};

    const NameCandidates names = backupNames(std::filesystem::path(path).parent_path(), backupStamp());
    Result<std::optional<std::string>> placed;
    if (kind == BackupKind::Move) {
        placed = moveToFreeName(path, names);
    } else {
        auto text = readWholeFile(path);
        if (!text) return std::unexpected(text.error());
        placed = createNewFile(*text, 0644, names);
    }
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) return fail("no free name for a backup of " + path);
    return {};
}

Result<void> App::applyConfigFile(const std::string& path) {
    Decoded loaded = loadConfig(path);
    if (loaded.error)
        return std::unexpected(Error("saved but failed to reload config: " + loaded.error->message, *loaded.error));
    applyAndAnnounce(std::move(loaded.config));
    return {};
}

void App::applyAndAnnounce(FullConfig config) {
    auto record = std::make_shared<const FullConfig>(std::move(config));
    {
        std::lock_guard lock(mu);
        cfg = record;
    }
    // Still under the store lock: pages see configUpdated in the order the saves were applied.
    emit("configUpdated", encodeFullConfig(*record));
    restartChan.trySend();
}

}  // namespace tallowick
