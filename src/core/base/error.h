// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tallowick {

// A failure carried beside a result. `message` is the whole text the user or the page sees;
// `cause` keeps an underlying failure reachable (for example the reload error behind
// "saved but failed to reload config: ...").
struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    Error(std::string text, Error inner)
        : message(std::move(text)), cause(std::make_shared<const Error>(std::move(inner))) {}
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

}  // namespace tallowick
