// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An ntfy topic: the alert's body as the message, the subject as its title, and the priority and
// tags that make a phone ring for a DOWN and stay quiet for a SLOW.

#include "alerts/channel.h"

namespace tallowick {

// ntfy refuses longer messages as attachments; an alert's body is cut to this many bytes.
inline constexpr std::size_t kNtfyBodyLimit = 4000;

class NtfySender : public ChannelSender {
public:
    explicit NtfySender(ChannelAddress address) : ChannelSender(std::move(address)) {}
    HttpPost request(const ChannelAlert& alert) const override;
};

// A header's text: as is when every byte is printable ASCII, else one RFC 2047 "B" word.
std::string ntfyTitle(std::string_view subject);
// At most kNtfyBodyLimit bytes of valid UTF-8, cut at a character boundary with "…" at the end.
std::string ntfyMessage(std::string_view body);

}  // namespace tallowick
