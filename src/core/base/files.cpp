// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/fd.h"

namespace tallowick {
namespace {

std::string describe(std::string_view action, const std::string& path, int err) {
    return std::string(action) + " " + path + ": " + std::strerror(err);
}

// "64 MiB" rather than 67108864 bytes, where the number allows.
std::string describeSize(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string folderOf(const std::string& path) {
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

// Makes a rename or link in `folder` survive a crash. Best effort: some file systems refuse.
void syncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Gives 0 or the errno of the failed write.
int writeAll(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// The six characters that mkostemp puts in place of XXXXXX.
bool isTemporarySuffix(std::string_view text) {
    if (text.size() != 6) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A flushed, hidden temporary file in `folder` that is removed again unless it was renamed. Its
// name is "." + stem + "." + six letters and digits; removeLeftoverTemporaries knows that form.
class StagedFile {
public:
    // The file gets `mode`, or the permissions and, where allowed, the owner of `replaced`.
    static Result<StagedFile> create(const std::string& folder, std::string_view stem, std::string_view bytes,
                                     mode_t mode, const struct stat* replaced = nullptr) {
        StagedFile staged;
        staged.path_ = (std::filesystem::path(folder) / ("." + std::string(stem) + ".XXXXXX")).string();
        Fd fd(::mkostemp(staged.path_.data(), O_CLOEXEC));
        if (fd.get() < 0) {
            int err = errno;
            staged.path_.clear();
            return fail(describe("create temporary file in", folder, err));
        }
        if (replaced) {
            mode = replaced->st_mode & 07777;
            // Only root may give a file away; for anyone else the file stays theirs, as it was.
            struct stat own{};
            if (::fstat(fd.get(), &own) == 0 && (own.st_uid != replaced->st_uid || own.st_gid != replaced->st_gid))
                (void)::fchown(fd.get(), replaced->st_uid, replaced->st_gid);
        }
        if (::fchmod(fd.get(), mode) != 0) return fail(describe("chmod", staged.path_, errno));
        if (int err = writeAll(fd.get(), bytes)) return fail(describe("write", staged.path_, err));
        if (::fsync(fd.get()) != 0) return fail(describe("sync", staged.path_, errno));
        if (fd.reset() != 0) return fail(describe("close", staged.path_, errno));
        return staged;
    }

    StagedFile() = default;
    StagedFile(StagedFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }
    // The file now lives under another name; nothing to remove.
    void release() { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

std::string tooLargeText(const std::string& path, std::uint64_t sizeLimit) {
    return std::filesystem::path(path).filename().string() + " is larger than " + describeSize(sizeLimit);
}

int createPrivateFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) == 0) return fd;
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = err;
    return -1;
}

Result<std::string> readRegularFile(const std::string& path, std::uint64_t sizeLimit, ReadFailure* failure) {
    const std::string name = std::filesystem::path(path).filename().string();
    auto refuse = [&](ReadFailure why, std::string text) {
        if (failure) *failure = why;
        return fail(std::move(text));
    };
    auto failed = [&](std::string_view action, int err) {
        return refuse(err == ENOENT ? ReadFailure::Missing : ReadFailure::Other, describe(action, path, err));
    };
    auto tooLarge = [&] { return refuse(ReadFailure::TooLarge, tooLargeText(path, sizeLimit)); };
    auto refusal = [&](const struct stat& info) -> std::optional<std::unexpected<Error>> {
        if (!S_ISREG(info.st_mode)) return refuse(ReadFailure::NotRegular, name + " is not a regular file");
        if (static_cast<std::uint64_t>(info.st_size) > sizeLimit) return tooLarge();
        return std::nullopt;
    };
    if (failure) *failure = ReadFailure::None;

    // Opening a device can act by itself (a terminal, a tape, a watchdog), so anything that is seen
    // to be no regular file is refused unopened. The descriptor is judged again below: the name may
    // have changed in between, and O_NONBLOCK keeps a FIFO that appeared meanwhile from stalling.
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) {
        if (auto refused = refusal(info)) return *refused;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return failed("open", errno);
    if (::fstat(fd.get(), &info) != 0) return failed("stat", errno);
    if (auto refused = refusal(info)) return *refused;

    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("read", errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > sizeLimit) return tooLarge();  // it grew after it was measured
    }
    return text;
}

Result<LinkEnd> followLinks(const std::string& path, int* errorNumber) {
    constexpr int kMostLinks = 40;  // the kernel's own bound
    auto failed = [&](std::string_view action, int err) {
        if (errorNumber) *errorNumber = err;
        return fail(describe(action, path, err));
    };
    if (errorNumber) *errorNumber = 0;
    LinkEnd end;
    end.path = path;
    for (int hops = 0;; ++hops) {
        struct stat info{};
        if (::lstat(end.path.c_str(), &info) != 0) {
            if (errno == ENOENT) return end;
            return failed("look up", errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            end.info = info;
            return end;
        }
        if (hops == kMostLinks) return failed("follow the links of", ELOOP);
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(end.path, error);
        if (error) return failed("read the link", error.value());
        // A relative link is relative to the folder that holds it.
        end.path = target.is_absolute() ? target.string()
                                        : (std::filesystem::path(end.path).parent_path() / target).string();
        end.viaLink = true;
    }
}

Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
    auto end = followLinks(path);
    if (!end) return std::unexpected(end.error());
    // Through a link only to a regular file or to nothing: a link to a device or a FIFO is replaced
    // itself, never written into.
    std::string target = path;
    const struct stat* replaced = nullptr;
    if (!end->info) {
        target = end->path;
    } else if (S_ISREG(end->info->st_mode)) {
        target = end->path;
        replaced = &*end->info;
    }
    const std::string folder = folderOf(target);
    auto staged =
        StagedFile::create(folder, std::filesystem::path(target).filename().string(), bytes, mode, replaced);
    if (!staged) return std::unexpected(staged.error());
    if (::rename(staged->path().c_str(), target.c_str()) != 0) return fail(describe("rename over", target, errno));
    staged->release();
    syncFolder(folder);
    return {};
}

std::size_t removeLeftoverTemporaries(const std::string& folder,
                                      const std::function<bool(std::string_view finalName)>& ours) {
    // Names first, removal after: a folder is not changed while it is being read.
    std::vector<std::filesystem::path> leftovers;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // "." + final name + "." + six characters
        if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') continue;
        if (!isTemporarySuffix(std::string_view(name).substr(name.size() - 6))) continue;
        if (!ours(std::string_view(name).substr(1, name.size() - 8))) continue;
        leftovers.push_back(it->path());
    }
    std::size_t removed = 0;
    for (const auto& path : leftovers) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

Result<void> createFolders(const std::string& path, mode_t mode) {
    if (path.empty()) return {};
    std::filesystem::path whole(path);
    std::filesystem::path sofar;
    for (const auto& part : whole) {
        sofar /= part;
        if (part == "/" || part.empty()) continue;
        if (::mkdir(sofar.c_str(), mode) == 0) continue;
        int err = errno;
        struct stat info{};
        if (err == EEXIST && ::stat(sofar.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return fail(describe("create folder", sofar.string(), err == EEXIST ? ENOTDIR : err));
    }
    return {};
}

Result<std::optional<std::string>> createNewFile(std::string_view bytes, mode_t mode, const NameCandidates& names) {
    std::optional<std::string> first = names(0);
    if (!first) return std::optional<std::string>();
    const std::string folder = folderOf(*first);
    auto staged = StagedFile::create(folder, std::filesystem::path(*first).filename().string(), bytes, mode);
    if (!staged) return std::unexpected(staged.error());

    std::optional<std::string> name = std::move(first);
    for (unsigned attempt = 1; name; name = names(attempt++)) {
        if (::link(staged->path().c_str(), name->c_str()) == 0) {
            syncFolder(folder);
            return name;
        }
        int err = errno;
        if (err == EEXIST) continue;
        if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK)
            return fail(describe("create", *name, err));
        // No hard links on this file system: exclusive creation still never replaces a file,
        // though a reader may see the file before it is complete.
        Fd fd(::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return fail(describe("create", *name, errno));
        }
        int problem = ::fchmod(fd.get(), mode) != 0 ? errno : writeAll(fd.get(), bytes);
        if (!problem && ::fsync(fd.get()) != 0) problem = errno;
        if (!problem && fd.reset() != 0) problem = errno;
        if (problem) {
            fd.reset();
            ::unlink(name->c_str());
            return fail(describe("write", *name, problem));
        }
        syncFolder(folder);
        return name;
    }
    return std::optional<std::string>();
}

Result<std::optional<std::string>> moveToFreeName(const std::string& from, const NameCandidates& names) {
    bool useLink = false;
    for (unsigned attempt = 0;; ++attempt) {
        std::optional<std::string> name = names(attempt);
        if (!name) return std::optional<std::string>();
        if (!useLink) {
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name->c_str(), RENAME_NOREPLACE) == 0) {
                syncFolder(folderOf(*name));
                return name;
            }
            int err = errno;
            if (err == EEXIST) continue;
            if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(describe("move", from, err));
            useLink = true;  // no RENAME_NOREPLACE here; a link is just as exclusive
        }
        if (::link(from.c_str(), name->c_str()) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return fail(describe("move", from, errno));
        }
        if (::unlink(from.c_str()) != 0) {
            int err = errno;
            ::unlink(name->c_str());
            return fail(describe("move", from, err));
        }
        syncFolder(folderOf(*name));
        return name;
    }
}

}  // namespace tallowick
