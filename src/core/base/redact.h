// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps passwords that ride inside addresses out of anything a person reads: check lines, the
// activity log, mail, the page.

#include <string>
#include <string_view>

namespace tallowick {

// `text` with the password of every address in it ("scheme://user:secret@host...") replaced by
// "***": "scheme://user:***@host...". The user name stays, an address without a password stays as
// it is, and so does the rest of the text, so it works on free text (an error that quotes an
// address) as on a bare address. Only addresses written with "//" are seen; a password in a
// scheme-less "user:secret@host" is not.
std::string redactUrlCredentials(std::string_view text);

}  // namespace tallowick
