// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which hosts are this computer. A computer without a network can still reach itself, so a site or
// a mail server on it is judged and tried as usual while everything else waits.

#include <string_view>

namespace tallowick {

// True for a host written as "localhost", an IPv4 address in 127.0.0.0/8, or "::1" (with or
// without brackets). Names are never resolved: the host as written decides.
bool isThisComputer(std::string_view host);

// The host of an address "scheme://[user[:password]@]host[:port][/...]" as written (an IPv6
// address without its brackets); empty when there is none.
std::string_view urlHost(std::string_view url);

}  // namespace tallowick
