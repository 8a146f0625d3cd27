// SPDX-License-Identifier: GPL-3.0-or-later
#include <string.h>

#include <algorithm>

#include "monitor/http_probe.h"

namespace tallowick {

// Finds a text in a stream without storing the stream, by carrying over the last
// needle-length-minus-one bytes between pieces. An empty needle counts as found at once, which
// also keeps feed() from computing a length below zero.
StreamingMatcher::StreamingMatcher(std::string_view needle) : needle_(needle), found_(needle.empty()) {}

void StreamingMatcher::feed(std::string_view piece) {
    // Counted before the early return, so bytes after a match are included.
    bytes_ += piece.size();
    if (found_ || piece.empty()) return;

    const std::size_t keep = needle_.size() - 1;
    auto contains = [this](std::string_view hay) {
        return ::memmem(hay.data(), hay.size(), needle_.data(), needle_.size()) != nullptr;
    };

    // A match that starts in earlier pieces ends within the first `keep` bytes of this one.
    if (!carry_.empty()) {
        // For "abcd", the pieces "xab" and "cd" join here as "xabcd".
        window_.assign(carry_);
        window_.append(piece.substr(0, std::min(keep, piece.size())));
        if (contains(window_)) {
            found_ = true;
            return;
        }
    }
    if (contains(piece)) {
        found_ = true;
        return;
    }

    if (piece.size() >= keep) {
        carry_.assign(piece.substr(piece.size() - keep));
    } else {
        carry_.append(piece);
        // Short pieces pile up in the carry, so it is trimmed from the front.
        if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
    }
}

}  // namespace tallowick
