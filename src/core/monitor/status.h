// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a check says of its target, in one type from the verdict to the page, the alerts and the
// history file.

#include <optional>
#include <string_view>

namespace tallowick {

// The numbers are what the history file stores; they never change meaning.
enum class Status { Up = 0, Slow = 1, Down = 2 };

// "UP", "SLOW" or "DOWN": the word of the check line, the page and the mails.
std::string_view statusText(Status status);
// The status a word names; nullopt for any other text.
std::optional<Status> statusFromText(std::string_view text);

}  // namespace tallowick
