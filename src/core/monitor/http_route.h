// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every HTTP request of the program shares, the checks' and the alert channels' alike: the
// address read strictly, the proxy the environment names (never for loopback), the extra trust
// anchors tests add, and the words for a time limit. One place, so a webhook takes the very road
// a check of its address would.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick {

struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// How every request of the program names its client.
inline constexpr const char* kHttpUserAgent = "Tallowick/1.0";

// curl_global_init, once per process, before the first handle.
void initCurlOnce();

struct ParsedUrl {
    std::string scheme;
    std::string host;  // as curl gives it: an IPv6 literal keeps its brackets
    std::string port;  // as written, else the scheme's
};

// Parses strictly (no scheme guessing, no blanks), so what passes here is exactly what curl
// fetches; only http and https pass. `problem` says why an address does not.
std::optional<ParsedUrl> parseHttpUrl(const std::string& address, std::string& problem);

bool isLoopbackHost(std::string_view host);

struct ProxyChoice {
    std::string proxy;    // empty: direct
    std::string noProxy;  // hosts that go direct even so (curl matches the list)
};

// Proxies come from HTTP_PROXY / HTTPS_PROXY / NO_PROXY in either case, read for each request
// (curl itself refuses an upper-case HTTP_PROXY and would also read ALL_PROXY). A loopback address
// always goes direct: a proxy on another machine cannot reach this machine's loopback, and a local
// service is what the user means by such an address.
ProxyChoice chooseProxy(const ParsedUrl& url);

// A proxy as the messages show it: without its password, also when it is written without a scheme
// (curl then assumes http).
std::string shownProxy(const std::string& proxy);

// "10 s", "300 ms", "1.5 ms": a time limit as people write it.
std::string describeLimit(std::chrono::nanoseconds limit);

// "Bad hostname" → "bad hostname" inside a sentence; an acronym ("CONNECT", "SSL") stays.
std::string lowerFirst(std::string text);
std::string_view trimBlanks(std::string_view text);

// curl's detail text for a failure without the library's own prefixes ("SSL certificate
// problem: ..."), or its general words for `code` when it gave none.
std::string detailOf(const char* errorBuffer, CURLcode code);

// The certificates of a PEM file; none when the path is empty or unreadable.
std::vector<X509Ptr> readTrustAnchors(const std::string& pemPath);
// Adds `anchors` to the trust store of a connection's SSL context (a duplicate is harmless).
void addTrustAnchors(SSL_CTX* context, const std::vector<X509Ptr>& anchors);

}  // namespace tallowick
