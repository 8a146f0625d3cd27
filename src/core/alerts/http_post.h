// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One POST of an alert to a channel's address over libcurl, on the road a check of that address
// would take (its proxy rules, its trust store), with full certificate verification and no
// redirects followed: a channel that moved is a channel to mend, not one to follow blindly with a
// token in hand. A stop request ends it at once.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "monitor/http_route.h"

namespace tallowick {

struct HttpPost {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;
};

// How much of an answer's body is kept: enough to read a receiver's complaint, never its page.
inline constexpr std::size_t kAnswerShownBytes = 200;

struct PostAnswer {
    int status = 0;       // the answer's status; 0 when none came
    std::string answer;   // its body's first kAnswerShownBytes bytes, control characters escaped
    std::optional<std::string> failure;  // none: a 2xx answer, the alert is delivered
    bool cancelled = false;              // the stop ended it: not an attempt at all
};

class HttpPoster {
public:
    // `extraCaFile`: PEM trust anchors added to the system's (tests).
    explicit HttpPoster(std::chrono::nanoseconds timeLimit = std::chrono::seconds(10), std::string extraCaFile = {});
    ~HttpPoster();
    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    // Any answer but 2xx is a failure reading "HTTP <status>: <answer>"; a transport failure
    // names its cause ("timed out after 10 s", "connection refused", a certificate problem). Header
    // values are sent with CR and LF taken out, whatever the caller handed in.
    PostAnswer post(const HttpPost& request, std::stop_token stop = {}) const;

    std::chrono::nanoseconds timeLimit() const { return timeLimit_; }

private:
    std::chrono::nanoseconds timeLimit_;
    std::vector<X509Ptr> anchors_;
};

}  // namespace tallowick
