// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/files.h"

namespace tallowick {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// XDG base folders count only when absolute; a relative value is to be ignored.
std::string absoluteEnvironment(const char* name) {
    std::string value = environment(name);
    if (value.empty() || value.front() != '/') return {};
    return value;
}

std::string passwordDatabaseHome() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir) return {};
        return found->pw_dir;
    }
}

std::string prepared(const std::filesystem::path& folder) {
    (void)createFolders(folder.string(), 0755);
    return folder.string();
}

}  // namespace

std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    return passwordDatabaseHome();
}

std::string pathAppData(std::string_view name) {
    std::filesystem::path base = absoluteEnvironment("XDG_CONFIG_HOME");
    if (base.empty()) {
        const std::string home = homeFolder();
        if (!home.empty()) base = std::filesystem::path(home) / ".config";
    }
    return prepared(base / name);
}

std::string pathLog(std::string_view name) {
    return prepared(std::filesystem::path(homeFolder()) / "Library" / "Logs" / name);
}

std::string pathState(std::string_view name) {
    const std::string dataHome = absoluteEnvironment("XDG_DATA_HOME");
    if (!dataHome.empty()) return (std::filesystem::path(dataHome) / name).string();
    const std::string home = homeFolder();
    if (home.empty()) return {};
    return (std::filesystem::path(home) / ".local" / "share" / name).string();
}

namespace {

bool isFolder(const std::string& path) {
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_directory(path, ignored);
}

// The XDG_DOWNLOAD_DIR line of user-dirs.dirs: a quoted path, absolute or starting with $HOME.
std::string userDirsDownloads(const std::string& home) {
    std::filesystem::path config = absoluteEnvironment("XDG_CONFIG_HOME");
    if (config.empty()) config = std::filesystem::path(home) / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    const std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    while (std::getline(in, line)) {
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.starts_with("$HOME/")) return home + value.substr(5);
        if (value.starts_with("/")) return value;
    }
    return {};
}

}  // namespace

std::string downloadFolder() {
    const std::string home = homeFolder();
    if (home.empty()) return {};
    if (std::string configured = userDirsDownloads(home); isFolder(configured)) return configured;
    if (std::string usual = home + "/Downloads"; isFolder(usual)) return usual;
    return home;
}

Result<void> preparePrivateFolder(const std::string& folder) {
    std::string parent = std::filesystem::path(folder).parent_path().string();
    if (auto made = createFolders(parent, 0755); !made) return made;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create the folder " + folder + ": " + std::strerror(errno));
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail("the folder " + folder + " is not a folder");
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) ::chmod(folder.c_str(), 0700);
    return {};
}

}  // namespace tallowick
