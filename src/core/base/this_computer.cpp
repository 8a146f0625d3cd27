// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/this_computer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tallowick {

bool isThisComputer(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.ends_with('.')) host.remove_suffix(1);  // "localhost." names the same host
    const bool localhost = std::equal(host.begin(), host.end(), std::string_view("localhost").begin(),
                                      std::string_view("localhost").end(),
                                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    if (localhost) return true;
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string_view urlHost(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
    }
    return rest.substr(0, rest.find(':'));
}

}  // namespace tallowick
