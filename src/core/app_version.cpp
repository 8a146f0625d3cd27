// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app.h"

namespace tallowick {
namespace {

// The project-information document carried in the executable.
constexpr std::string_view kProjectInfo = R"({
  "name": "Tallowick",
  "info": {
    "companyName": "Tallowick",
    "productName": "Tallowick",
    "productVersion": ")" TALLOWICK_VERSION R"(",
    "comments": "Watches a list of web sites and mails when one goes down."
  }
})";

// productVersion of the document, or empty text when it does not decode or lacks it.
std::string getEmbeddedAppInfo(std::string_view document) {
    // With exceptions turned off by the last argument, malformed text comes back as a discarded
    // value instead of throwing.
    auto parsed = nlohmann::json::parse(document, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    auto info = parsed.find("info");
    if (info == parsed.end() || !info->is_object()) return {};
    auto version = info->find("productVersion");
    // get<std::string>() throws on another JSON type, so a productVersion written as the number
    // 1.2 counts as absent.
    if (version == info->end() || !version->is_string()) return {};
    return version->get<std::string>();
}

}  // namespace

// Falls back to 0.0.0 whenever the lookup gives empty text, an empty productVersion included: "{}"
// yields "v0.0.0", while a productVersion of "1.4.2" yields "v1.4.2".
std::string versionFromAppInfo(std::string_view document) {
    std::string version = getEmbeddedAppInfo(document);
    if (version.empty()) version = "0.0.0";
    return "v" + version;
}

// The paths start empty, and the config and log ones stay so when folderOf gives no folder.
AppInfo App::GetAppInfo() const {
    AppInfo info{versionFromAppInfo(kProjectInfo), {}, {}, {}};
    // The file name repeats the one in App::configPath, so the two must change together.
    if (auto folder = folderOf("config")) info.configPath = (std::filesystem::path(*folder) / "config.json").string();
    if (auto folder = folderOf("log")) info.logPath = (std::filesystem::path(*folder) / "activity.log").string();
    info.historyPath = historyFilePath();
    return info;
}

}  // namespace tallowick
