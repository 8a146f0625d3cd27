#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

}  // namespace tallowick
