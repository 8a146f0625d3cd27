// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A file descriptor that is closed on every path out of the scope that opened it.

#include <unistd.h>

namespace tallowick {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; gives close()'s result, which a writer must check.
    int reset() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace tallowick
