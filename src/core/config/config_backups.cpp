// SPDX-License-Identifier: GPL-3.0-or-later
// The files a save leaves beside config.json: dated backups, and the temporary copies of a save
// that was killed halfway.

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "config/config.h"

namespace tallowick {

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

}  // namespace tallowick
