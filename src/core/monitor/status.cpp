// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/status.h"

namespace tallowick {

// Converts a status to its word and back; both functions must list the same words, or a written
// status would read back as nullopt.
std::string_view statusText(Status status) {
    switch (status) {
        case Status::Up: return "UP";
        case Status::Slow: return "SLOW";
        case Status::Down: return "DOWN";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

std::optional<Status> statusFromText(std::string_view text) {
    if (text == "UP") return Status::Up;
    if (text == "SLOW") return Status::Slow;
    if (text == "DOWN") return Status::Down;
    return std::nullopt;
}

}  // namespace tallowick
