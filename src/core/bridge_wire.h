// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What travels between the page and the shell, as text: the page's messages decoded, and the
// scripts that answer its calls and bring it events.
//
// Wire protocol (see frontend/src/bridge.js):
//   page → shell  {"kind":"call","id":7,"method":"GetConfig","args":[]}
//                 {"kind":"ready"}
//   shell → page  window.__tallowick.settle(7, true, <result>)  /  settle(7, false, "failure text")
//                 window.__tallowick.emit("newLog", <payload>)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tallowick {

// One message from the page, decoded.
struct CallMessage {
    nlohmann::json id;  // a number or a text, echoed back unchanged
    std::string method;
    nlohmann::json args;  // always an array
    std::uint64_t document = 0;
};
struct ReadyMessage {};
struct BadMessage {
    std::optional<nlohmann::json> id;  // set when the message can still be answered
    std::string reason;
};
using PageMessage = std::variant<CallMessage, ReadyMessage, BadMessage>;
PageMessage parsePageMessage(std::string_view text);

// Dumps a value as pure-ASCII JSON: every non-ASCII character, U+2028 and U+2029 included, becomes
// a \u escape, and invalid UTF-8 (a config file's bytes, say) becomes U+FFFD instead of throwing.
std::string asciiJson(const nlohmann::json& value);

// Scripts for the page. JSON text is a JavaScript expression; the encoders below also escape
// U+2028/U+2029 and refuse text that is not one JSON value, so nothing can break out of the call.
std::string settleScript(const nlohmann::json& id, const Result<std::string>& outcome);
// std::nullopt when the payload is not JSON even after repair (the event is then dropped).
std::optional<std::string> eventScript(std::string_view name, const std::optional<std::string>& payloadJson);
// `json` as it may stand inside a script: valid JSON with U+2028/U+2029 escaped; std::nullopt
// when `json` is not one JSON value and cannot be repaired.
std::optional<std::string> scriptSafeJson(std::string_view json);

}  // namespace tallowick
