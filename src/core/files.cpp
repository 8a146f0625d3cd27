/*
 * Reads files whole and replaces them through a temporary file in the same folder. Failures come
 * back as a Result whose text joins the action, the path and the system's reason. Descriptors sit
 * in a small owning wrapper, so early returns close them. The order of steps when writing matters:
 * the bytes are synced and the descriptor closed before the rename, and a failure up to that point
 * removes the temporary file and leaves the target untouched.
 */
#include "files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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
    // Hands back close's result, which a destructor could not report; the -1 keeps the destructor
    // from closing the same number twice.
    int reset() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(describe("open", path, errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(describe("read", path, errno));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
    std::filesystem::path target(path);
    // Same folder, because rename cannot cross file systems. mkostemp overwrites the X's in place,
    // so temp then holds the real name.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(describe("create temporary file for", path, errno));
    // Callers build the message first, so errno is read before close and unlink can change it.
    auto abandon = [&](std::string message) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(std::move(message));
    };
    if (::fchmod(fd.get(), mode) != 0) return abandon(describe("chmod", temp, errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(describe("write", path, errno));
        }
        // A write may take fewer bytes than asked; the loop resumes after them.
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return abandon(describe("sync", path, errno));
    if (fd.reset() != 0) return abandon(describe("close", path, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(describe("rename over", path, errno));
    // Make the rename itself durable.
    Fd dir(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace tallowick
