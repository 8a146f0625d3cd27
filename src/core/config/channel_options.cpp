// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/channel_options.h"

#include <algorithm>
#include <cctype>

namespace tallowick {
namespace {

// Judges stored channels without changing them: whether one can be used, whether it wants a kind
// of alert, and which one bears a given name. channelProblem returns the first fault it meets,
// going from kind to name to address, and leaves the address to a check made on the text alone,
// with no network access.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// http or https, a host, and nothing a request line could not carry (blanks, control characters).
bool isChannelAddress(std::string_view url) {
    std::string_view rest;
    if (startsWithNoCase(url, "http://")) rest = url.substr(7);
    else if (startsWithNoCase(url, "https://")) rest = url.substr(8);
    else return false;
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
    // Cutting at the first of / ? # comes before the search for '@', so an '@' in the path is not
    // taken for the end of a user name.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 host has colons of its own, so it ends at ']': "[::1]:8080" gives "[::1]".
    // With no ']' the npos + 1 wraps to 0, the host is empty and the address is refused.
    const std::string_view host =
        authority.starts_with('[') ? authority.substr(0, authority.find(']') + 1) : authority.substr(0, authority.find(':'));
    return !host.empty() && host != "[]";
}

}  // namespace

bool knownChannelKind(std::string_view kind) { return kind == kNtfyKind || kind == kWebhookKind; }

std::optional<std::string> channelProblem(const Channel& channel, const std::vector<Channel>& earlier) {
    if (!knownChannelKind(channel.kind)) return "unknown kind \"" + channel.kind + "\"";
    if (channel.name.empty()) return std::string("no name");
    // The mail's own queue in the outbox is called "mail".
    if (channel.name == "mail") return std::string("the name \"mail\" is the mail's own");
    // `earlier` should hold just the channels before this one; were the channel itself in it, it
    // would clash with its own name.
    for (const Channel& other : earlier)
        if (other.name == channel.name) return "the name \"" + channel.name + "\" is used by another channel";
    if (!isChannelAddress(channel.url)) return std::string("the address must be http or https with a host");
    return std::nullopt;
}

bool channelWants(const Channel& channel, std::string_view kind) {
    if (channel.off) return false;
    // An absent list means every kind, whereas a list that is present but empty matches none.
    if (!channel.alerts) return true;
    return std::find(channel.alerts->begin(), channel.alerts->end(), kind) != channel.alerts->end();
}

// The pointer leads into `settings`, so it must not be used after the settings are gone or their
// channel list has changed.
const Channel* channelNamed(const Settings& settings, std::string_view name) {
    if (settings.channels)
        for (const Channel& channel : *settings.channels)
            if (channel.name == name) return &channel;
    return nullptr;
}

}  // namespace tallowick
