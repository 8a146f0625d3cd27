// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stored form of the SMTP password: empty, protected (marker + Base64 of an AES-256-GCM
// sealed box under a random per-user key), or a legacy plain text used as it is.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// Empty text and already protected text come back unchanged; anything else is sealed.
Result<std::string> protectPassword(std::string_view value);

// A protected value gives the plain password, or empty text when it cannot be opened (another
// user's key, damaged text). Any other value comes back unchanged.
std::string revealPassword(std::string_view value);

bool isProtectedPassword(std::string_view value);

// Folder holding the per-user key file: $XDG_DATA_HOME/Tallowick, else ~/.local/share/Tallowick.
std::string passwordKeyFolder();

}  // namespace tallowick
