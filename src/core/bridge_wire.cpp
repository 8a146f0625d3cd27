// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge_wire.h"

#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

#include "config/config.h"

namespace tallowick {
namespace {

using nlohmann::json;

// Turns page text into typed messages, and results and events into script text for the page.
// parsePageMessage reports bad input as a BadMessage, keeping a usable id so that the caller can
// still answer. In the other direction settleScript and eventScript each build one guarded call,
// passing JSON text through scriptSafeJson and plain strings through asciiJson. No state is kept
// between calls, so they need no order.
bool usableId(const json& id) { return id.is_number() || id.is_string(); }

// The generic reader makes every number a double; a whole-number id goes back written as the
// page wrote it (7, not 7.0).
json normalizedId(const json& id) {
    if (id.is_number_float()) {
        const double value = id.get<double>();
        constexpr double kExactLimit = 9007199254740992.0;  // 2^53
        // The range is tested before the cast, which is undefined for a double no int64 holds. 7.0
        // becomes 7, while 7.5 and 1e300 stay doubles.
        if (std::trunc(value) == value && std::fabs(value) <= kExactLimit)
            return json(static_cast<std::int64_t>(value));
    }
    return id;
}

}  // namespace

std::string asciiJson(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

PageMessage parsePageMessage(std::string_view text) {
    Result<json> parsed = fail("");
    try {
        parsed = parseGenericJson(text);
    } catch (const std::exception& error) {
        parsed = fail(error.what());
    }
    if (!parsed) return BadMessage{std::nullopt, "not JSON: " + parsed.error().message};
    const json& message = *parsed;
    if (!message.is_object()) return BadMessage{std::nullopt, "not a JSON object"};

    auto kind = message.find("kind");
    if (kind != message.end() && *kind == "ready") return ReadyMessage{};

    std::optional<json> id;
    // Read before the kind is judged, so a message of unknown kind with id 7 still gets a failure
    // answer instead of only a log line.
    if (auto found = message.find("id"); found != message.end() && usableId(*found)) id = normalizedId(*found);
    if (kind == message.end() || *kind != "call") return BadMessage{id, "unknown message kind"};
    if (!id) return BadMessage{std::nullopt, "a call without a usable id"};

    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return BadMessage{id, "a call without an operation name"};
    json args = json::array();
    // Absent and null args both leave the empty array, so CallMessage::args is an array in every
    // case.
    if (auto found = message.find("args"); found != message.end() && !found->is_null()) {
        if (!found->is_array()) return BadMessage{id, "arguments of " + method->get<std::string>() + " must be a list"};
        args = *found;
    }
    return CallMessage{*id, method->get<std::string>(), std::move(args)};
}

std::optional<std::string> scriptSafeJson(std::string_view text) {
    if (json::accept(text)) {
        // Valid JSON: only U+2028 and U+2029 (E2 80 A8/A9), legal in JSON strings, need escaping
        // for older script engines; everything else already reads the same as JavaScript.
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // Three bytes become a six-character escape; the skip of two plus the loop's own
                // step passes them. Other characters that begin with E2, such as the euro sign (E2
                // 82 AC), are copied byte by byte.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
            out += text[i];
        }
        return out;
    }
    // Not strict JSON (invalid UTF-8, say): decode by the lenient rules and encode afresh.
    try {
        auto repaired = parseGenericJson(text);
        if (repaired) return asciiJson(*repaired);
    } catch (...) {
    }
    return std::nullopt;
}

std::string settleScript(const json& id, const Result<std::string>& outcome) {
    std::string value;
    if (outcome) {
        auto safe = scriptSafeJson(*outcome);
        // A success whose text cannot be repaired still settles as a success, with null for its
        // value.
        value = safe ? *safe : "null";
    } else {
        value = asciiJson(json(outcome.error().message));
    }
    return "window.__tallowick&&window.__tallowick.settle(" + asciiJson(id) + "," + (outcome ? "true" : "false") +
           "," + value + ");";
}

std::optional<std::string> eventScript(std::string_view name, const std::optional<std::string>& payloadJson) {
    std::string script = "window.__tallowick&&window.__tallowick.emit(" + asciiJson(json(std::string(name)));
    if (payloadJson) {
        auto safe = scriptSafeJson(*payloadJson);
        // An absent payload emits the name alone; an unusable one yields no script at all, where
        // settleScript would substitute null.
        if (!safe) return std::nullopt;
        script += ",";
        script += *safe;
    }
    script += ");";
    return script;
}

}  // namespace tallowick
