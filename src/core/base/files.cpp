#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tallowick {
namespace {

std::string describe(std::string_view action, const std::string& path, int err) {
    return std::string(action) + " " + path + ": " + std::strerror(err);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int reset() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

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

// A flushed, hidden temporary file in `folder` that is removed again unless it was renamed.
class StagedFile {
public:
    static Result<StagedFile> create(const std::string& folder, std::string_view stem, std::string_view bytes,
                                     mode_t mode) {
        StagedFile staged;
        staged.path_ = (std::filesystem::path(folder) / ("." + std::string(stem) + ".XXXXXX")).string();
        Fd fd(::mkostemp(staged.path_.data(), O_CLOEXEC));
        if (fd.get() < 0) {
            int err = errno;
            staged.path_.clear();
            return fail(describe("create temporary file in", folder, err));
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

Result<std::string> readWholeFile(const std::string& path, int* errorNumber) {
    auto failed = [&](std::string_view action, int err) {
        if (errorNumber) *errorNumber = err;
        return fail(describe(action, path, err));
    };
    if (errorNumber) *errorNumber = 0;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return failed("open", errno);
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("read", errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
    const std::string folder = folderOf(path);
    auto staged = StagedFile::create(folder, std::filesystem::path(path).filename().string(), bytes, mode);
    if (!staged) return std::unexpected(staged.error());
    if (::rename(staged->path().c_str(), path.c_str()) != 0) return fail(describe("rename over", path, errno));
    staged->release();
    syncFolder(folder);
    return {};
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
