// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Timed HTTP GETs over long-lived libcurl handles, searching each body for an expected text
// while it streams in, so memory stays small whatever the body's size. A batch of checks runs
// side by side on the calling thread, within the bounds below.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick {

// The certificate an https address presented, as a check read it from its connection.
struct CertificateReading {
    std::int64_t notAfterMs = 0;  // its expiry, milliseconds since the epoch
    std::string subject;          // "CN=shop.example, O=Example" (control characters as blanks)
    std::string issuer;
    // Read from a full handshake made for this very check: not a kept connection, not a resumed
    // session. Only such a reading shows a certificate renewed since the connection was made.
    bool fresh = false;
    bool operator==(const CertificateReading&) const = default;
};

struct ProbeResult {
    bool responded = false;                 // final response headers arrived
    std::chrono::nanoseconds elapsed{0};    // request build → final headers (or failure)
    std::uint64_t bodyBytes = 0;            // decoded body bytes received
    bool expectedFound = false;             // expected text occurs in the body
    bool unexpectedFound = false;           // the text that must not appear does (never when none is given)
    int status = 0;                         // the final response's status code, when responded
    std::string reason;                     // its reason phrase, if any (control characters
                                            // as blanks, cut at 100 bytes)
    bool cancelled = false;                 // the stop token ended the check; error says so
    std::string error;                      // when !responded: names the address and the cause,
                                            // with any password in an address shown as ***
    std::chrono::system_clock::time_point endedAt{};  // when the exchange ended, body included
    // The certificate the requested address itself presented (never a redirect's); none for http
    // or when no TLS answer came.
    std::optional<CertificateReading> certificate;
};

struct ProbeRequest {
    std::string url;
    std::string expectedText;
    std::string unexpectedText;  // empty: none
    // A new connection with a full TLS handshake (no kept connection, no session resumption).
    bool freshConnection = false;
    // Read the https address's certificate from its connection (the benchmark turns it off to
    // measure what the reading costs a check).
    bool readCertificate = true;
};

// How many checks of one batch may be in flight at once, overall and towards one host.
struct ProbeBounds {
    std::size_t inFlight = 1;
    std::size_t perHost = 1;
};

// The program's bounds, chosen by measurement (bench/check_bench.cpp part h, figures in
// bench/RESULTS.md; 2 cores, loopback servers):
//  - 16 overall. 200 targets answering after 200 ms take 10 s a batch at 4, 5 s at 8, 2.6 s at 16
//    and 1.4 s at 32 (40 s one at a time). But one thread drives every transfer, and the more
//    there are, the later it notices a fast target's headers: beside 100 slow ones trickling their
//    bodies, a fast target reported +0.5 ms at the median at 16 (p99 0.9 ms) and +0.7 ms at 32
//    (p99 2.4 ms), against the same target alone. 1,000 fast targets ran at 16,000-25,000 checks/s
//    at every bound from 4 to 32 (12,800 one at a time): the two cores are busy by then. Each
//    target that never answers holds a slot for the whole time limit, so 16 of them make a wave.
//  - 2 per host: what a polite HTTP/1.1 client opens towards one server. 200 such targets on one
//    address take 20 s instead of 40 s, without looking like a flood to that site.
// A check is admitted only when both allow it; its clock and its time limit start at admission.
inline constexpr ProbeBounds kCheckBounds{.inFlight = 16, .perHost = 2};

// The host a check counts against for the per-host bound: the address's host name and port as
// written ("example.org:443", the scheme's port when none is written), or the proxy's when the
// check goes through one. Empty when the address does not parse.
std::string admissionHost(const std::string& url);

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
    ProbeResult get(const ProbeRequest& request, std::stop_token stop = {});

    // Checks every request side by side within `bounds`, on the calling thread, and returns the
    // results in request order. `onDone`, when given, hears of each check as it ends (in the
    // order they end, on the calling thread, never from inside the transfer machinery); it must
    // not call back into this probe. Takes turns with get() like get() does. A stop request ends
    // every check at once: those not yet ended are `cancelled` and `onDone` hears of none of them.
    // Each check keeps its admission slot across its redirect hops, also to another host: its
    // clock runs from admission, so making a hop wait for a slot would charge the wait to it.
    std::vector<ProbeResult> getAll(const std::vector<ProbeRequest>& requests, std::stop_token stop = {},
                                    const std::function<void(std::size_t index, const ProbeResult&)>& onDone = {},
                                    ProbeBounds bounds = kCheckBounds);

    // Trust anchors added for tests (PEM file); empty means the system roots only. Waits for
    // checks in progress to end.
    void setExtraCaFile(std::string path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallowick
