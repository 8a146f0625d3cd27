// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/redact.h"

#include <algorithm>

namespace tallowick {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Where the user information of the address whose authority starts at `from` ends (the position of
// its '@'), or npos when the address carries none.
std::size_t userInfoEnd(std::string_view text, std::size_t from) {
    const std::size_t wordEnd = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), isBlank) -
                                text.begin();
    const std::string_view word = text.substr(from, wordEnd - from);
    const std::size_t authorityEnd = std::min(word.find_first_of("/?#"), word.size());
    const std::string_view authority = word.substr(0, authorityEnd);

    // A parser takes the last '@' of the authority; everything before it is the user information.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) return from + at;

    // "user:se/cret@host": a password holding '/', '?' or '#' unescaped ends the authority early.
    // What follows the colon is then no port number, which tells it from "host:8080/@name".
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos || authority.starts_with('[')) return std::string_view::npos;
    const std::string_view afterColon = authority.substr(colon + 1);
    if (afterColon.empty() || std::all_of(afterColon.begin(), afterColon.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string_view::npos;
    const std::size_t at = word.find('@', authorityEnd);
    return at == std::string_view::npos ? std::string_view::npos : from + at;
}

}  // namespace

std::string redactUrlCredentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", mark + 3)) {
        const std::size_t from = mark + 3;
        if (from < copied) continue;  // inside the user information just handled
        const std::size_t at = userInfoEnd(text, from);
        if (at == std::string_view::npos) continue;
        const std::size_t colon = text.substr(from, at - from).find(':');
        if (colon == std::string_view::npos || from + colon + 1 == at) continue;  // no password, or an empty one
        out.append(text, copied, from + colon + 1 - copied);
        out += "***";
        copied = at;
    }
    out.append(text, copied);
    return out;
}

}  // namespace tallowick
