// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/fd.h"
#include "base/files.h"
#include "history/aggregate.h"

namespace tallowick::history {
namespace {

// Judges the entry at a database path and readies it for SQLite. Both notAFile and
// prepareDatabaseFile follow links first and look at what stands at their end; prepareDatabaseFile
// then opens that entry, checks the descriptor, tightens permissions and reads the first 16 bytes
// to sort it. moveDatabaseAside renames a file and its companions under a stamped name, which
// leaves the old path free.
std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    return "an entry of another kind";
}

FileCheck failed(std::string action, const std::string& path, int err) {
    return {FileCheck::Kind::Failed, action + " " + path + ": " + std::strerror(err)};
}

// Best effort: a file that belongs to another user keeps its mode, and SQLite still decides
// whether it can be used.
std::string localStamp(std::int64_t ms) {
    std::time_t when = static_cast<std::time_t>(floorDiv(ms, 1000));
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The mask 07700 keeps the owner's bits and the special bits and clears the rest: 0644 becomes
// 0600 and 0750 becomes 0700. The result of fchmod is dropped on purpose, so a failure here
// doesn't stop the caller.
void dropGroupAndOthers(int fd, const struct stat& info) {
    if (info.st_mode & 077) (void)::fchmod(fd, info.st_mode & 07700);
}

// The -wal and -shm left by an earlier run, which SQLite reuses with the permissions they have.
void tightenCompanion(const std::string& path) {
    // lstat comes first so that a link or a special file is not opened at all, and a missing
    // companion simply ends here. O_NOFOLLOW and the fstat after the open cover an entry swapped
    // in between the two.
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & 077)) return;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) dropGroupAndOthers(fd.get(), info);
}

}  // namespace

std::optional<std::string> notAFile(const std::string& path) {
    int errorNumber = 0;
    auto end = followLinks(path, &errorNumber);
    if (!end) return errorNumber == ELOOP ? std::optional<std::string>("a loop of symbolic links") : std::nullopt;
    if (!end->info || S_ISREG(end->info->st_mode)) return std::nullopt;
    return kindOf(end->info->st_mode);
}

FileCheck prepareDatabaseFile(const std::string& path) {
    int errorNumber = 0;
    auto end = followLinks(path, &errorNumber);
    if (!end) {
        if (errorNumber == ELOOP) return {FileCheck::Kind::NotAFile, "a loop of symbolic links"};
        return {FileCheck::Kind::Failed, end.error().message};
    }
    if (end->info && !S_ISREG(end->info->st_mode)) return {FileCheck::Kind::NotAFile, kindOf(end->info->st_mode)};

    // Opened without waiting, and judged again by its descriptor: something else may have taken
    // the name since it was looked at.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool created = false;
    int raw = -1;
    if (!end->info) {
        // Check results, messages and mail outcomes are the user's own business.
        raw = createPrivateFile(end->path, flags);
        created = raw >= 0;
        // EEXIST means that another process made the entry after followLinks looked. That is no
        // failure: the plain open below takes it, and it is then treated as an existing file.
        if (!created && errno != EEXIST) return failed("create", end->path, errno);
    }
    if (!created) raw = ::open(end->path.c_str(), flags);
    Fd fd(raw);
    if (fd.get() < 0) return failed("open", end->path, errno);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return failed("look up", end->path, errno);
    if (!S_ISREG(info.st_mode)) return {FileCheck::Kind::NotAFile, kindOf(info.st_mode)};
    if (!created) dropGroupAndOthers(fd.get(), info);
    // SQLite keeps them beside the file it opened, which is the end of the links.
    tightenCompanion(end->path + "-wal");
    tightenCompanion(end->path + "-shm");

    char header[16] = {};
    std::size_t got = 0;
    // A read may give fewer bytes than asked for, so it goes on until 16 are there or the file
    // ends.
    while (got < sizeof header) {
        ssize_t n = ::read(fd.get(), header + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("read", end->path, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kMagic[16] = "SQLite format 3";  // with its terminating NUL
    // An empty file passes because SQLite takes it as a new database. A file of 1 to 15 bytes
    // can't hold the whole signature and counts as damaged.
    if (got == 0 || (got == sizeof header && std::memcmp(header, kMagic, sizeof header) == 0)) return {};
    return {FileCheck::Kind::Damaged, "file is not a database"};
}

Result<std::string> moveDatabaseAside(const std::string& path, std::int64_t nowMs) {
    const std::string stamp = localStamp(nowMs);
    const std::filesystem::path file(path);
    const std::string stem = file.stem().string();
    auto nameFor = [&](unsigned attempt) -> std::optional<std::string> {
        // Attempt 0 has no number, attempt 1 ends in -2 and attempt 99 in -100, which tells apart
        // moves within one second; after that the search gives up.
        if (attempt >= 100) return std::nullopt;
        std::string name =
            stem + "-" + stamp + (attempt ? "-" + std::to_string(attempt + 1) : "") + ".broken.sqlite3";
        return (file.parent_path() / name).string();
    };
    Result<std::optional<std::string>> moved = moveToFreeName(path, nameFor);
    if (!moved) return std::unexpected(moved.error());
    if (!*moved) return fail("no free name for it in " + file.parent_path().string());
    // A -wal left at the old path would be taken for part of the next database made there, so one
    // that can't be renamed is removed. ENOENT only means that there was no such companion.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = path + suffix;
        if (std::rename(from.c_str(), (**moved + suffix).c_str()) != 0 && errno != ENOENT) std::remove(from.c_str());
    }
    return std::filesystem::path(**moved).filename().string();
}

}  // namespace tallowick::history
