// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/http_route.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/redact.h"

namespace tallowick {
namespace {

// What the curl URL parser says about an address we cannot fetch, in a few plain words.
std::string urlProblem(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_HOSTNAME: return "bad host name";
        case CURLUE_BAD_SCHEME: return "missing or bad scheme";
        case CURLUE_UNSUPPORTED_SCHEME: return "unsupported scheme";
        case CURLUE_NO_HOST: return "no host name";
        case CURLUE_BAD_IPV6: return "bad IPv6 address";
        case CURLUE_BAD_PORT_NUMBER: return "bad port number";
        case CURLUE_BAD_PATH: return "bad path";
        // libcurl's own text begins with a capital, while the caller puts these words in
        // parentheses inside a sentence.
        default: return lowerFirst(curl_url_strerror(code));
    }
}

// The first non-empty value of an environment variable in upper, then lower case.
std::string environmentValue(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (const char* value = std::getenv(name); value && *value) return value;
    }
    return {};
}

}  // namespace

// Parses strictly (no scheme guessing, no blanks), so what passes here is exactly what curl fetches.
std::optional<ParsedUrl> parseHttpUrl(const std::string& address, std::string& problem) {
    if (address.empty()) {
        problem = "empty address";
        return std::nullopt;
    }
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) {
        problem = "out of memory";
        return std::nullopt;
    }
    // Flags of 0 leave curl's scheme guessing off, so "example.com" without a scheme fails here
    // instead of becoming http.
    if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK) {
        problem = "invalid address (" + urlProblem(code) + ")";
        return std::nullopt;
    }
    ParsedUrl parsed;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        // curl_url_get hands over an allocated string. The temporary owner lives until the end of
        // the statement, so the text is copied before curl_free runs.
        parsed.scheme = std::unique_ptr<char, CurlTextDeleter>(part).get();
    }
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        parsed.host = std::unique_ptr<char, CurlTextDeleter>(part).get();
    }
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        parsed.port = std::unique_ptr<char, CurlTextDeleter>(part).get();
    }
    // The parser also accepts other schemes that libcurl was built with, such as ftp, so they are
    // turned away here.
    if (parsed.scheme != "http" && parsed.scheme != "https") {
        problem = "invalid address (unsupported scheme \"" + parsed.scheme + "\")";
        return std::nullopt;
    }
    return parsed;
}

bool isLoopbackHost(std::string_view host) {
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A fully qualified name may end in a dot: "localhost." is compared as "localhost". Just one
    // dot is removed.
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    if (lower == "localhost" || lower.ends_with(".localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (lower.size() > 2 && lower.front() == '[' && lower.back() == ']') {
        lower = lower.substr(1, lower.size() - 2);
        // inet_pton takes no zone, so "::1%lo" is cut to "::1" before it is parsed.
        if (auto zone = lower.find('%'); zone != std::string::npos) lower.resize(zone);
        in6_addr v6{};
        if (inet_pton(AF_INET6, lower.c_str(), &v6) != 1) return false;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

ProxyChoice chooseProxy(const ParsedUrl& url) {
    if (isLoopbackHost(url.host)) return {};
    ProxyChoice choice;
    choice.proxy = url.scheme == "https" ? environmentValue("HTTPS_PROXY", "https_proxy")
                                         : environmentValue("HTTP_PROXY", "http_proxy");
    // Exceptions matter only when there is a proxy to bypass, so without one noProxy stays empty.
    if (!choice.proxy.empty()) choice.noProxy = environmentValue("NO_PROXY", "no_proxy");
    return choice;
}


std::string shownProxy(const std::string& proxy) {
    if (proxy.find("://") != std::string::npos) return redactUrlCredentials(proxy);
    return redactUrlCredentials("http://" + proxy).substr(7);
}

void initCurlOnce() {
    static std::once_flag once;
    // Concurrent first callers wait here until the initialisation has finished, so none goes on
    // with curl half set up.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowerFirst(std::string text) {
    // A capital in second place marks an acronym, and a one-letter text is left alone. The casts
    // matter because std::isupper is undefined for negative char values.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string_view trimBlanks(std::string_view text) {
    // The result is a view into the caller's text and must not outlive it; a text of blanks alone
    // comes back empty.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string describeLimit(std::chrono::nanoseconds limit) {
    using namespace std::chrono;
    char text[48];
    // The largest unit that divides the limit exactly wins: 10,000 ms gives "10 s", but 2,500 ms
    // stays "2500 ms". Zero gives "0 s".
    if (limit % seconds(1) == nanoseconds(0)) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(duration_cast<seconds>(limit).count()));
    } else if (limit % milliseconds(1) == nanoseconds(0)) {
        std::snprintf(text, sizeof text, "%lld ms",
                      static_cast<long long>(duration_cast<milliseconds>(limit).count()));
    } else {
        // Three decimals keep whole microseconds: 1,500,000 ns prints as "1.500 ms".
        std::snprintf(text, sizeof text, "%.3f ms", duration<double, std::milli>(limit).count());
    }
    return text;
}

std::string detailOf(const char* errorBuffer, CURLcode code) {
    // errorBuffer must be a terminated string, not null; an empty one leads to the general words
    // below.
    std::string_view detail = trimBlanks(errorBuffer);
    // Both prefixes are tried in this order, so a text that carries one after the other loses
    // both.
    for (std::string_view prefix : {"SSL certificate problem: ", "SSL: "}) {
        if (detail.starts_with(prefix)) detail.remove_prefix(prefix.size());
    }
    if (detail.empty()) return lowerFirst(curl_easy_strerror(code));
    return lowerFirst(std::string(detail));
}

std::vector<X509Ptr> readTrustAnchors(const std::string& pemPath) {
    std::vector<X509Ptr> anchors;
    if (pemPath.empty()) return anchors;
    // Each call reads the next certificate and passes its ownership to the vector. The loop ends
    // at the first null, whether from the end of the file or an unreadable block, and keeps what
    // was read before it.
    if (FILE* file = std::fopen(pemPath.c_str(), "r")) {
        while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) anchors.emplace_back(cert);
        std::fclose(file);
        ERR_clear_error();  // the end of the file leaves a "no start line" error behind
    }
    return anchors;
}

void addTrustAnchors(SSL_CTX* context, const std::vector<X509Ptr>& anchors) {
    if (anchors.empty()) return;
    // The store still belongs to the context, so it is not freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    // The store takes its own reference to each certificate, so the caller keeps its anchors and
    // can add the same list to further contexts.
    for (const X509Ptr& cert : anchors) X509_STORE_add_cert(store, cert.get());
}

}  // namespace tallowick
