// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a stored channel means. config.json keeps each channel as written; these say which ones the
// program can use and which alerts each wants, so App, the bridge and the tests read them alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace tallowick {

inline constexpr std::string_view kNtfyKind = "ntfy";
inline constexpr std::string_view kWebhookKind = "webhook";

// The alert kinds a channel can name in `alerts`.
inline constexpr std::string_view kChannelAlertKinds[] = {"DOWN", "RECOVERY", "SLOW", "STILL DOWN", "CERTIFICATE"};

bool knownChannelKind(std::string_view kind);

// Why `channel` cannot be used as it stands ("unknown kind \"sms\"", "no name", "the address must
// be http or https with a host"), or nullopt. A name another channel before it already uses is
// refused too: the outbox knows a channel by its name.
std::optional<std::string> channelProblem(const Channel& channel, const std::vector<Channel>& earlier = {});

// Whether the channel takes alerts of `kind` ("DOWN", ...): it is on, and its list names the kind
// or there is no list.
bool channelWants(const Channel& channel, std::string_view kind);

// The channel of this name, if the settings have one.
const Channel* channelNamed(const Settings& settings, std::string_view name);

}  // namespace tallowick
