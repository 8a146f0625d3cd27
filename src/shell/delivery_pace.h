// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When the scripts queued for the page go out to it. Every delivery costs the window a whole
// repaint of the web view (see frame_memory.h), whatever it changes, so a stream of events is
// sent in bunches: the first event after a quiet spell goes at once, and while events keep coming
// they go at most once per kStreamGap, all queued ones together and in order. Answers to the
// page's calls never wait longer than a frame: a click must not feel slow. Plain C++, no GTK, so
// the timing is tested without a display.

#include <chrono>
#include <optional>

namespace tallowick::shell {

class DeliveryPace {
public:
    using Clock = std::chrono::steady_clock;
    // One frame of a 60 Hz display: answers, and anything after a quiet spell, wait no longer.
    static constexpr std::chrono::milliseconds kFrame{16};
    // Events in a stream wait at most this long: a log that grows twice a second still reads as
    // live, and a window fed a row every 100 ms repaints a fifth as often. A repaint costs the UI
    // process about 10 ms of CPU whatever it shows (measured under Xvfb with 40 rows trickling in):
    // at 250 ms, rows trickling in cost 4.4 ms each; at 500 ms, 2.9 to 3.8 ms.
    static constexpr std::chrono::milliseconds kStreamGap{500};

    // How long a script queued at `now` waits before the queue goes out: zero for at once.
    // `answer`: the script answers a call of the page.
    std::chrono::milliseconds wait(Clock::time_point now, bool answer) const {
        if (!sentBefore_) return std::chrono::milliseconds(0);
        const auto gap = answer ? kFrame : kStreamGap;
        const auto since = now - lastSent_;
        if (since >= gap) return std::chrono::milliseconds(0);
        return std::chrono::ceil<std::chrono::milliseconds>(gap - since);
    }

    // The queue went out at `now`.
    void sent(Clock::time_point now) {
        lastSent_ = now;
        sentBefore_ = true;
    }

private:
    Clock::time_point lastSent_{};
    bool sentBefore_ = false;
};

}  // namespace tallowick::shell
