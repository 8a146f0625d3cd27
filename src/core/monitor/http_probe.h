#pragma once

// One timed HTTP GET over long-lived libcurl handles, searching the body for an expected text
// while it streams in, so memory stays small whatever the body's size.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace tallowick {

struct ProbeResult {
    bool responded = false;                 // final response headers arrived
    std::chrono::nanoseconds elapsed{0};    // request build → final headers (or failure)
    std::uint64_t bodyBytes = 0;            // decoded body bytes received
    bool expectedFound = false;             // expected text occurs in the body
    int status = 0;                         // the final response's status code, when responded
    std::string reason;                     // its reason phrase, if any (control characters
                                            // as blanks, cut at 100 bytes)
    bool cancelled = false;                 // the stop token ended the check; error says so
    std::string error;                      // when !responded: names the address and the cause,
                                            // with any password in an address shown as ***
};

// Substring search over a byte stream fed in pieces. Keeps only the last (needle size − 1) bytes
// between pieces, and finds exactly what a search over the whole stream would find, including a
// match split across pieces. An empty needle is found at once, even in an empty stream.
class StreamingMatcher {
public:
    explicit StreamingMatcher(std::string_view needle);

    void feed(std::string_view piece);
    bool found() const { return found_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::string needle_;
    std::string carry_;   // the stream's last bytes, at most needle size − 1
    std::string window_;  // carry + the head of the next piece (reused buffer)
    std::uint64_t bytes_ = 0;
    bool found_ = false;
};

class HttpProbe {
public:
    static constexpr int kMaxRedirects = 10;

    explicit HttpProbe(std::chrono::nanoseconds timeLimit = std::chrono::seconds(10));
    ~HttpProbe();
    HttpProbe(const HttpProbe&) = delete;
    HttpProbe& operator=(const HttpProbe&) = delete;

    // Calls from several threads take turns. A stop request ends the check at once, also while
    // it waits for its turn, with `cancelled` set and the error "check cancelled".
    ProbeResult get(const std::string& url, std::string_view expectedText, std::stop_token stop = {});

    // Trust anchors added for tests (PEM file); empty means the system roots only. Waits for a
    // check in progress to end.
    void setExtraCaFile(std::string path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallowick
