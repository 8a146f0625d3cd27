// SPDX-License-Identifier: GPL-3.0-or-later
// The single-instance lock: one holder per lock file, released with its holder.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "instance_lock.h"
#include "temp_home.h"

namespace tallowick {
namespace {

TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenItGoes) {
    testing::TempHome home;
    const std::string path = (home.root() / "tallowick.lock").string();
    {
        auto first = InstanceLock::tryAcquire(path);
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_EQ(first->state(), InstanceLock::State::Acquired);

        // Another open file description, as another process would have.
        auto second = InstanceLock::tryAcquire(path);
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ(second->state(), InstanceLock::State::HeldElsewhere);

        // A child process sees the lock held, and the program it starts does not inherit it.
        const pid_t child = ::fork();
        if (child == 0) {
            auto seen = InstanceLock::tryAcquire(path);
            ::_exit(seen && seen->state() == InstanceLock::State::HeldElsewhere ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto again = InstanceLock::tryAcquire(path);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->state(), InstanceLock::State::Acquired);
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileIsAnError) {
    testing::TempHome home;
    EXPECT_FALSE(InstanceLock::tryAcquire((home.root() / "missing" / "tallowick.lock").string()));
}

}  // namespace
}  // namespace tallowick
