// SPDX-License-Identifier: GPL-3.0-or-later
#include "instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace tallowick {

Result<InstanceLock> InstanceLock::tryAcquire(const std::string& path) {
    // O_CLOEXEC: a program the monitor starts (a browser) must not inherit the lock and keep it
    // after the monitor has ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot open the lock file " + path + ": " + std::strerror(errno));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd, State::Acquired);
        if (errno == EINTR) continue;
        const int error = errno;
        if (error == EWOULDBLOCK) return InstanceLock(fd, State::HeldElsewhere);
        ::close(fd);
        return fail("cannot lock " + path + ": " + std::strerror(error));
    }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(other.state_) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        state_ = other.state_;
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tallowick
