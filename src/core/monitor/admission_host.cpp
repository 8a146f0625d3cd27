// SPDX-License-Identifier: GPL-3.0-or-later
// The host a check counts against for the per-host bound: its own, or its proxy's.

#include <cctype>
#include <memory>

#include "monitor/http_probe.h"
#include "monitor/http_route.h"

namespace tallowick {
namespace {

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Whether curl would send `host` direct under this NO_PROXY list: "*", or an entry equal to the
// host or to one of its parent domains (a leading dot changes nothing). Used only to choose the
// host a check counts against; curl itself still decides the route, so an entry this does not
// understand (a CIDR range) only makes the check count against the proxy instead of the host.
bool bypassesProxy(std::string_view host, std::string_view list) {
    std::string name = asciiLower(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (!name.empty() && name.back() == '.') name.pop_back();
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string entry = asciiLower(trimBlanks(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry == "*") return true;
        while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (!entry.empty() && entry.back() == '.') entry.pop_back();
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        if (entry.empty()) continue;
        if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                              name[name.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

std::string hostKey(const ParsedUrl& url, const ProxyChoice& proxy) {
    if (proxy.proxy.empty() || bypassesProxy(url.host, proxy.noProxy)) return asciiLower(url.host) + ":" + url.port;
    // A proxy written without a scheme is an HTTP proxy to curl, on port 1080 unless it says.
    std::string address = proxy.proxy.find("://") == std::string::npos ? "http://" + proxy.proxy : proxy.proxy;
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return "proxy " + shownProxy(proxy.proxy);
    std::string host, port;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK)
        host = std::unique_ptr<char, CurlTextDeleter>(part).get();
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK)
        port = std::unique_ptr<char, CurlTextDeleter>(part).get();
    if (port.empty()) port = address.starts_with("https://") ? "443" : "1080";
    return asciiLower(host) + ":" + port;
}

}  // namespace

std::string admissionHost(const std::string& url) {
    std::string problem;
    const std::optional<ParsedUrl> parsed = parseHttpUrl(url, problem);
    if (!parsed) return {};
    return hostKey(*parsed, chooseProxy(*parsed));
}

}  // namespace tallowick
