// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A real HTTP/1.1 server on loopback (127.0.0.1 and ::1, one ephemeral port) for tests and
// benchmarks. Routes are scripted: status, reason phrase and body, a delay before the headers, a
// trickled or stalled body, gzip, redirects, large generated bodies, raw answers that break the
// rules, optional TLS. Every wait inside the server is cooperative: it ends at once when the
// server stops or the client goes away, so a test never waits for a delay it does not need.
//
// Requests are matched on their target exactly as sent: "/path?query" for a direct request, the
// absolute form ("http://example.invalid/") when the server is used as an HTTP proxy.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace tallowick::testing {

// Holds back the answers of the routes that name it until it is opened (once, for good). The
// wait ends too when the server stops or the client goes away.
class HttpGate {
public:
    HttpGate();
    ~HttpGate();
    HttpGate(const HttpGate&) = delete;
    HttpGate& operator=(const HttpGate&) = delete;
    void open();
    int fd() const { return fd_; }  // readable once open

private:
    int fd_ = -1;
};

// Counts requests that wait for their answer: from the request's arrival until the server starts
// to write the answer. A client cannot end an exchange before that, so a peak here is never an
// overlap the client did not have. One gauge may be shared by several servers.
class InFlightGauge {
public:
    void enter();
    void leave();
    int now() const;
    int peak() const;
    // Waits until at least `count` requests wait at once; false if `limit` passed first.
    bool waitFor(int count, std::chrono::milliseconds limit) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    int now_ = 0;
    int peak_ = 0;
};

struct HttpRoute {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // extra response headers, in order

    std::chrono::milliseconds headerDelay{0};  // wait this long before answering at all
    std::shared_ptr<HttpGate> gate{};          // then wait for this to open, if set

    // When set, the body is this many filler bytes followed by `body`, produced as it is sent.
    std::uint64_t generatedBytes = 0;

    // Pacing: send the body in pieces of this size with `trickleDelay` between them (0: at once).
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds trickleDelay{0};

    // Send only this many body bytes (the announced length stays whole), then hold the connection
    // until the client or the server gives up: a body cut by the client's time limit.
    std::optional<std::uint64_t> stallAfter{};

    bool gzip = false;     // send `body` gzip-compressed, with Content-Encoding: gzip
    bool chunked = false;  // Transfer-Encoding: chunked (one chunk per piece) instead of Content-Length

    // The reason phrase of the status line instead of the usual one; empty: the line ends after
    // the status code.
    std::optional<std::string> reason{};

    // When set, these bytes are the whole answer, sent as they are (after `headerDelay`); then the
    // connection closes. For answers no well-behaved server gives.
    std::optional<std::string> raw{};

    // The first this many requests to the route are answered 503 "unavailable" instead: a receiver
    // that is briefly down.
    int unavailableFirst = 0;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;                                           // as received (Content-Length)
    std::uint64_t connection = 0;                               // 1 for the first accepted connection
    std::chrono::nanoseconds handling{0};  // from the request's arrival until our headers were sent

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

class HttpServer {
public:
    HttpServer();                             // plain HTTP
    // Plain HTTP on this IPv4 loopback address only ("127.0.0.7": all of 127.0.0.0/8 is loopback
    // on Linux), so several servers stand for several hosts.
    explicit HttpServer(std::string ipv4Loopback);
    explicit HttpServer(const ServerCertificate& identity);  // HTTPS with this certificate
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // HTTPS: the certificate new handshakes present from now on (connections already made keep
    // theirs), as a server does when its certificate is renewed.
    void useIdentity(const ServerCertificate& identity);

    // Adds or replaces the route for a request target. Unknown targets get 404 "not found".
    void route(const std::string& target, HttpRoute route);

    // `first` answers 302 to first/1, which answers 302 to first/2, ..., and first/`hops` − 1 sends
    // the client to `finalTarget`: `hops` redirects in a row. Locations alternate between relative
    // and absolute forms.
    void redirectChain(const std::string& first, int hops, const std::string& finalTarget);

    std::uint16_t port() const { return port_; }
    bool hasIpv6() const { return listeners_.size() > 1; }
    std::string url(std::string_view target = "/") const;   // scheme://<address>:port + target
    std::string url6(std::string_view target = "/") const;  // scheme://[::1]:port + target
    std::string origin() const;                             // scheme://<address>:port
    const std::string& address() const { return address_; }  // 127.0.0.1 unless chosen

    // The requests recorded so far, from the `from`-th on (0: all).
    std::vector<RecordedRequest> requests(std::size_t from = 0) const;
    std::size_t requestCount() const;
    std::size_t connectionsAccepted() const { return connections_.load(); }
    // Waits until at least `count` requests have arrived (recorded or not); false if `limit`
    // passed first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;
    void setRecording(bool on) { recording_.store(on); }  // benchmarks turn it off
    // Requests waiting for their answer on this server (one host), and across every server that
    // shares `shared` (set before the first request).
    const InFlightGauge& inFlight() const { return inFlight_; }
    void shareGauge(std::shared_ptr<InFlightGauge> shared) { sharedInFlight_ = std::move(shared); }

    // Ends every wait, closes every connection and joins every thread. Idempotent.
    void stop();

private:
    void start();
    void acceptLoop();
    void serve(int fd, std::uint64_t id);
    void reapFinished();

    std::string scheme_ = "http";
    std::string address_ = "127.0.0.1";
    bool bothFamilies_ = true;  // also ::1
    InFlightGauge inFlight_;
    std::shared_ptr<InFlightGauge> sharedInFlight_;
    void* tls_ = nullptr;  // SSL_CTX*
    std::vector<int> listeners_;
    int wakeFd_ = -1;  // readable once the server stops
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> connections_{0};
    std::atomic<bool> recording_{true};

    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;  // a request arrived
    std::size_t arrivals_ = 0;
    std::map<std::string, std::shared_ptr<const HttpRoute>> routes_;
    std::map<std::string, int> unavailableLeft_;  // by target: 503s still owed
    std::vector<RecordedRequest> requests_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers_;
    std::thread acceptThread_;
};

// gzip (RFC 1952) of `data` / of `count` copies of `byte`, compressed as a stream so a huge
// input never sits in memory.
std::string gzipCompress(std::string_view data);
std::string gzipRepeated(char byte, std::uint64_t count);

// `prefix` then `count` copies of `byte`, gzip-compressed and the result gzip-compressed again:
// a body sent with "Content-Encoding: gzip, gzip" that inflates about a million-fold. Built in a
// fraction of a second even for a count of many GiB.
std::string gzipTwice(std::string_view prefix, char byte, std::uint64_t count);

}  // namespace tallowick::testing
