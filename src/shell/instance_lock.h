// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The single-instance lock: an exclusive flock on a file in the state folder, held for the whole
// life of the process. The kernel releases it however the process ends, so a crash never leaves
// a stale lock behind, and it works where the session bus does not reach (another session, a
// shutdown under way).

#include <string>

#include "base/error.h"

namespace tallowick {

class InstanceLock {
public:
    enum class State {
        Acquired,       // this process is the monitor
        HeldElsewhere,  // another process of this user holds it
    };

    // Tries to take the lock on `path` without waiting; the folder must exist. Fails when the file
    // cannot be opened or locked for another reason than another holder.
    static Result<InstanceLock> tryAcquire(const std::string& path);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    State state() const { return state_; }

private:
    InstanceLock(int fd, State state) : fd_(fd), state_(state) {}
    int fd_ = -1;
    State state_ = State::HeldElsewhere;
};

}  // namespace tallowick
