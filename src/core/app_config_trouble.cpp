// SPDX-License-Identifier: GPL-3.0-or-later
// config.json that did not load at start. The program goes on as it must (an unreadable file
// leaves no targets, a mismatch leaves what decoded), but it says so wherever the user looks: the
// page's banner and board, the window title, and one desktop notice. The file itself is never
// touched here; the user either monitors with the newest backup that loads (in memory only) or
// restores it through the normal save path, which keeps the broken file beside it.

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app.h"
#include "base/paths.h"

namespace tallowick {
namespace {

using Json = nlohmann::json;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::int64_t localStampMs(std::tm local) {
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    return when == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(when) * 1000;
}

}  // namespace

std::optional<ConfigBackup> newestLoadableBackup(const std::string& folder, std::size_t tries) {
    struct Candidate {
        BackupName parsed;
        std::string name;
    };
    std::vector<Candidate> candidates;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (std::optional<BackupName> parsed = parseBackupName(name)) candidates.push_back({*parsed, std::move(name)});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.parsed.stamp != b.parsed.stamp ? a.parsed.stamp > b.parsed.stamp : a.parsed.counter > b.parsed.counter;
    });
    if (candidates.size() > tries) candidates.resize(tries);
    for (const Candidate& candidate : candidates) {
        Decoded loaded = loadConfig((std::filesystem::path(folder) / candidate.name).string());
        if (loaded.error) continue;
        return ConfigBackup{candidate.name, localStampMs(candidate.parsed.local), std::move(loaded.config)};
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> errorLineColumn(std::string_view message) {
    const std::size_t at = message.find(" at line ");
    if (at == std::string_view::npos) return std::nullopt;
    int line = 0, column = 0;
    const std::string rest(message.substr(at));
    if (std::sscanf(rest.c_str(), " at line %d, column %d", &line, &column) != 2) return std::nullopt;
    return std::pair{line, column};
}

std::string App::GetConfigTrouble() {
    std::optional<std::string> error, inForce;
    std::string mismatchAt;
    {
        std::lock_guard lock(mu);
        error = configError_;
        mismatchAt = configMismatchAt_;
        inForce = backupInForce_;
    }
    if (!error) return "null";
    Json trouble = {{"error", *error}, {"unreadable", mismatchAt.empty()}, {"member", nullptr},
                    {"line", nullptr}, {"column", nullptr}, {"backup", nullptr}, {"backupInForce", inForce.has_value()}};
    if (!mismatchAt.empty()) trouble["member"] = mismatchAt;
    if (auto place = errorLineColumn(*error)) {
        trouble["line"] = place->first;
        trouble["column"] = place->second;
    }
    // A mismatch leaves its record in force, a file it would be odd to trade for an older one;
    // only a file that gave nothing offers its backup.
    if (mismatchAt.empty()) {
        const std::string folder = std::filesystem::path(configPath()).parent_path().string();
        if (std::optional<ConfigBackup> backup = newestLoadableBackup(folder))
            trouble["backup"] = {{"name", backup->name},
                                 {"savedAt", backup->savedAtMs},
                                 {"targets", backup->config.targets ? backup->config.targets->size() : 0}};
    }
    return dump(trouble);
}

Result<ConfigBackup> App::offeredBackup(const std::string& name) {
    {
        std::lock_guard lock(mu);
        if (!configError_ || !configMismatchAt_.empty()) return fail("config.json loaded; no backup is offered");
    }
    const std::string folder = std::filesystem::path(configPath()).parent_path().string();
    std::optional<ConfigBackup> backup = newestLoadableBackup(folder);
    // Only the backup offered: a name from the page never leads anywhere else.
    if (!backup || backup->name != name) return fail("no such backup is offered: " + name);
    return std::move(*backup);
}

Result<void> App::MonitorWithBackup(const std::string& name) {
    Result<ConfigBackup> backup = offeredBackup(name);
    if (!backup) return std::unexpected(backup.error());
    auto record = std::make_shared<const FullConfig>(std::move(backup->config));
    {
        std::lock_guard lock(mu);
        backupInForce_ = name;
    }
    putInForce(record);
    emit("configUpdated", encodeFullConfig(*record));
    announceConfigTrouble();
    announceSummary(false);
    restartChan.trySend();
    return {};
}

Result<ConfigSaved> App::RestoreConfigBackup(const std::string& name) {
    Result<ConfigBackup> backup = offeredBackup(name);
    if (!backup) return std::unexpected(backup.error());
    const std::string folder = std::filesystem::path(configPath()).parent_path().string();
    Result<std::string> bytes = readConfigFile((std::filesystem::path(folder) / name).string());
    if (!bytes) return std::unexpected(bytes.error());
    auto saved = saveConfigText(*bytes);
    if (!saved) return std::unexpected(saved.error());
    return ConfigSaved{std::move(*saved)};
}

void App::announceConfigTrouble() {
    emit("configTrouble", GetConfigTrouble());
    announceSummary(true);
}

void App::noticeUnreadableConfig() {
    std::string where = "config.json could not be read";
    {
        std::lock_guard lock(mu);
        if (configError_)
            if (auto place = errorLineColumn(*configError_))
                where = "config.json has an error at line " + std::to_string(place->first) + ", column " +
                        std::to_string(place->second);
    }
    Notice notice;
    notice.id = "config-error";
    notice.title = "Tallowick is not monitoring";
    notice.body = where + ". Open Tallowick to monitor with a backup, or mend the file.";
    notice.priority = NoticePriority::Urgent;
    sendNotices({notice});
}

}  // namespace tallowick
