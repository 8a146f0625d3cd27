// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/activity_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/files.h"

namespace tallowick {

namespace {

// Opens the log for appending. A log the program starts is private to the user (the lines name
// every site and the mail errors, whatever the umask says); one that exists keeps the mode it has,
// which may be the user's own choice.
int openForAppend(const std::string& path) {
    constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;
    for (;;) {
        int fd = ::open(path.c_str(), kAppend);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = createPrivateFile(path, kAppend);
        if (fd >= 0 || errno != EEXIST) return fd;
        // Another writer created it in between: append to theirs.
    }
}

}  // namespace

Result<std::size_t> AppendingFileWriter::write(std::string_view bytes) {
    // Opened per line so a log file that was moved or deleted is simply started again.
    int fd = openForAppend(path_);
    if (fd < 0) return fail("open " + path_ + ": " + std::strerror(errno));
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    const int writeError = errno;
    ::close(fd);
    if (n < 0) return fail("write " + path_ + ": " + std::strerror(writeError));
    return static_cast<std::size_t>(n);
}

std::string ActivityLogger::formatLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    int length = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line;
    line.reserve(static_cast<std::size_t>(length) + message.size() + 1);
    line.append(stamp, static_cast<std::size_t>(length));
    line.append(message);
    if (message.empty() || message.back() != '\n') line.push_back('\n');
    return line;
}

void ActivityLogger::print(std::string_view message) {
    std::lock_guard lock(mu_);
    if (writer_->discards()) return;
    // Formatted under the lock so the order of lines in the file follows their time stamps.
    (void)writer_->write(formatLine(message));
}

}  // namespace tallowick
