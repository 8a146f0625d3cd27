// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP probe against real loopback servers: timing, the streamed search, the final status,
// redirects, time limits, failures and their texts, passwords kept out of them, TLS, proxies from
// the environment, headers, connection reuse, stopping a check.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "monitor/http_probe.h"
#include "http_server.h"
#include "test_ca.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::HttpRoute;
using testing::HttpServer;
using testing::TestCa;
using Clock = std::chrono::steady_clock;

// ---- StreamingMatcher -------------------------------------------------------------------------

bool wholeSearch(std::string_view body, std::string_view needle) { return body.find(needle) != std::string_view::npos; }

bool fedInPieces(std::string_view body, std::string_view needle, const std::vector<std::size_t>& cuts) {
    StreamingMatcher matcher(needle);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        matcher.feed(body.substr(at, cut - at));
        at = cut;
    }
    matcher.feed(body.substr(at));
    EXPECT_EQ(matcher.bytes(), body.size());
    return matcher.found();
}

TEST(StreamingMatcher, AgreesWithAWholeSearchForEverySplitIntoTwoAndThreePieces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hello world", "lo w"},      {"hello world", "hello world"}, {"hello world", "world!"},
        {"aaab", "aab"},              {"abababac", "ababac"},         {"xyz", "z"},
        {"Welcome home", "welcome"},  {"needle", "needle and more"},  {"", "x"},
        {"abcabcabd", "abcabd"},      {"\0a\0b"s, "\0b"s},
    };
    for (const auto& [body, needle] : cases) {
        SCOPED_TRACE("body \"" + body + "\", needle \"" + needle + "\"");
        const bool expected = wholeSearch(body, needle);
        for (std::size_t i = 0; i <= body.size(); ++i) {
            ASSERT_EQ(fedInPieces(body, needle, {i}), expected) << "cut at " << i;
            for (std::size_t j = i; j <= body.size(); ++j)
                ASSERT_EQ(fedInPieces(body, needle, {i, j}), expected) << "cuts at " << i << ", " << j;
        }
    }
}

TEST(StreamingMatcher, AgreesWithAWholeSearchOverRandomBodiesAndPieces) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        // A two-letter alphabet makes near-misses and overlapping partial matches common.
        std::string body(random() % 64, 'a');
        for (char& c : body) c = "ab"[random() % 2];
        std::string needle(1 + random() % 8, 'a');
        for (char& c : needle) c = "ab"[random() % 2];
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < body.size(); at += 1 + random() % 5) cuts.push_back(at);
        ASSERT_EQ(fedInPieces(body, needle, cuts), wholeSearch(body, needle)) << body << " / " << needle;
    }
}

TEST(StreamingMatcher, EmptyNeedleIsFoundEvenInAnEmptyStream) {
    StreamingMatcher nothingFed("");
    EXPECT_TRUE(nothingFed.found());
    EXPECT_EQ(nothingFed.bytes(), 0u);
    StreamingMatcher emptyPiece("");
    emptyPiece.feed("");
    EXPECT_TRUE(emptyPiece.found());
}

// ---- Helpers ----------------------------------------------------------------------------------

// Clears every proxy variable for the test and puts the previous values back afterwards.
class ProxyEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

private:
    static constexpr std::array kNames = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                          "https_proxy", "NO_PROXY",  "no_proxy"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A loopback port with a socket bound to it but not listening: connecting is refused, and no other
// program can take the port while the test runs.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::string pageOf(std::size_t size, char fill = 'x') { return std::string(size, fill); }

// ---- Bodies: what is searched and counted ---------------------------------------------------

TEST(HttpProbe, JudgesTheBodyWhateverTheStatusAndCountsItsBytes) {
    HttpServer server;
    struct Case {
        std::string name;
        HttpRoute route;
        std::string expected;
        bool found;
        std::uint64_t bytes;
    };
    const std::string text = "<html><body>Welcome to the shop</body></html>";
    const std::vector<Case> cases = {
        {"status 500 with the text", {.status = 500, .body = text}, "Welcome", true, text.size()},
        {"status 404 without it", {.status = 404, .body = text}, "Goodbye", false, text.size()},
        {"search is case-sensitive", {.body = "welcome to the shop"}, "Welcome", false, 19},
        {"no trimming of the text", {.body = text}, " Welcome", false, text.size()},
        {"empty text in an empty body", {.status = 204}, "", true, 0},
        {"1023 bytes", {.body = pageOf(1022) + "!"}, "!", true, 1023},
        {"1024 bytes", {.body = pageOf(1023) + "!"}, "!", true, 1024},
        {"gzip undone before the search", {.body = text + pageOf(5000), .gzip = true}, "Welcome", true, text.size() + 5000},
        {"chunked", {.body = text, .trickleBytes = 7, .chunked = true}, "the shop", true, text.size()},
        {"8 MiB generated, text at the very end",
         {.body = "THE-END", .generatedBytes = 8u << 20}, "THE-END", true, (8u << 20) + 7},
        {"8 MiB generated, text absent", {.generatedBytes = 8u << 20}, "THE-END", false, 8u << 20},
    };
    HttpProbe probe(10s);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string target = "/case" + std::to_string(i);
        server.route(target, c.route);
        const ProbeResult result = probe.get(server.url(target), c.expected);
        EXPECT_TRUE(result.responded) << result.error;
        EXPECT_TRUE(result.error.empty()) << result.error;
        EXPECT_EQ(result.expectedFound, c.found);
        EXPECT_EQ(result.bodyBytes, c.bytes);
        EXPECT_GT(result.elapsed.count(), 0);
    }
}

TEST(HttpProbe, FindsTextSplitAcrossTrickledPieces) {
    HttpServer server;
    // Pieces of 3 bytes, paced so most reach the client one by one: every split of the text occurs.
    server.route("/slow", {.body = "....Tallowick watches....", .trickleBytes = 3, .trickleDelay = 2ms});
    HttpProbe probe;
    for (const char* expected : {"Tallowick watches", "wick", "k w", "s....", "...."}) {
        const ProbeResult result = probe.get(server.url("/slow"), expected);
        EXPECT_TRUE(result.expectedFound) << expected;
        EXPECT_EQ(result.bodyBytes, 25u);
    }
    EXPECT_FALSE(probe.get(server.url("/slow"), "Tallowick  watches").expectedFound);
}

TEST(HttpProbe, WorksOverIpv6Loopback) {
    HttpServer server;
    if (!server.hasIpv6()) GTEST_SKIP() << "no IPv6 loopback here";
    server.route("/", {.body = "six"});
    const ProbeResult result = HttpProbe().get(server.url6("/"), "six");
    EXPECT_TRUE(result.responded) << result.error;
    EXPECT_TRUE(result.expectedFound);
}

// ---- Redirects --------------------------------------------------------------------------------

TEST(HttpProbe, FollowsTenRedirectsAndJudgesOnlyTheFinalBody) {
    HttpServer server;
    server.redirectChain("/r", 10, "/final");
    server.route("/final", {.body = "arrived"});
    HttpProbe probe;

    const ProbeResult result = probe.get(server.url("/r"), "arrived");
    EXPECT_TRUE(result.responded) << result.error;
    EXPECT_TRUE(result.expectedFound);
    EXPECT_EQ(result.bodyBytes, 7u);
    EXPECT_EQ(server.requests().size(), 11u);

    // Every redirect's own body says "moved"; it is not part of the page.
    EXPECT_FALSE(probe.get(server.url("/r"), "moved").expectedFound);
}

TEST(HttpProbe, AnEleventhRedirectFailsTheExchange) {
    HttpServer server;
    server.redirectChain("/r", 11, "/final");
    server.route("/final", {.body = "arrived"});
    const ProbeResult result = HttpProbe().get(server.url("/r"), "arrived");
    EXPECT_FALSE(result.responded);
    EXPECT_EQ(result.bodyBytes, 0u);
    EXPECT_EQ(result.error, server.url("/r") + ": stopped after 10 redirects");
    EXPECT_EQ(server.requests().size(), 11u);  // the final page is never asked for
}

TEST(HttpProbe, OnlyRedirectStatusesWithALocationAreFollowed) {
    HttpServer server;
    server.route("/final", {.body = "arrived"});
    for (int status : {301, 302, 303, 307, 308})
        server.route("/s" + std::to_string(status), {.status = status, .headers = {{"Location", "/final"}}});
    server.route("/no-location", {.status = 302, .body = "stay"});
    server.route("/not-modified", {.status = 304, .headers = {{"Location", "/final"}}});
    HttpProbe probe;
    for (int status : {301, 302, 303, 307, 308}) {
        const ProbeResult result = probe.get(server.url("/s" + std::to_string(status)), "arrived");
        EXPECT_TRUE(result.expectedFound) << status << ": " << result.error;
    }
    EXPECT_TRUE(probe.get(server.url("/no-location"), "stay").expectedFound);
    const ProbeResult notModified = probe.get(server.url("/not-modified"), "");
    EXPECT_TRUE(notModified.responded);
    EXPECT_EQ(notModified.bodyBytes, 0u);
}

// ---- The final response's status line ---------------------------------------------------------

TEST(HttpProbe, ReportsTheStatusAndReasonPhraseOfTheFinalResponse) {
    HttpServer server;
    server.route("/ok", {.body = "fine"});
    server.route("/busy", {.status = 503, .body = "later"});
    server.route("/own-words", {.status = 599, .reason = "Server On Fire"});
    server.route("/bare", {.status = 503, .reason = ""});
    server.route("/moved", {.status = 302, .headers = {{"Location", "/busy"}}});
    server.route("/interim", {.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Broken\tRight\r\n"
                                     "Content-Length: 0\r\n\r\n"});
    server.route("/long", {.status = 500, .reason = "Failure " + std::string(300, 'x')});
    struct Case {
        std::string target;
        int status;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"/ok", 200, "OK"},
        {"/busy", 503, "Service Unavailable"},
        {"/own-words", 599, "Server On Fire"},
        {"/bare", 503, ""},
        {"/moved", 503, "Service Unavailable"},   // the redirect's own 302 is not the answer
        {"/interim", 500, "Broken Right"},        // not the interim 100; a tab becomes a blank
        {"/long", 500, "Failure " + std::string(92, 'x')},  // cut at 100 bytes
    };
    HttpProbe probe;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const ProbeResult result = probe.get(server.url(c.target), "");
        EXPECT_TRUE(result.responded) << result.error;
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.reason, c.reason);
    }
    RefusingPort refusing;
    const ProbeResult failed = probe.get(refusing.url(), "");
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.reason, "");
}

// ---- Time limit -------------------------------------------------------------------------------

TEST(HttpProbe, HeadersLaterThanTheLimitFailWithTheTimeLimit) {
    HttpServer server;
    server.route("/late", {.body = "too late", .headerDelay = 60s});
    const auto before = Clock::now();
    const ProbeResult result = HttpProbe(300ms).get(server.url("/late"), "late");
    const auto took = Clock::now() - before;

    EXPECT_FALSE(result.responded);
    EXPECT_EQ(result.error, server.url("/late") + ": timed out after 300 ms");
    EXPECT_EQ(result.bodyBytes, 0u);
    EXPECT_GE(result.elapsed, 290ms);  // curl counts whole milliseconds
    EXPECT_LE(result.elapsed, took);
    EXPECT_LT(took, 30s);  // the server's minute-long delay was not waited for
}

TEST(HttpProbe, ABodyCutByTheLimitIsJudgedOnWhatArrived) {
    HttpServer server;
    const std::string body = "first part with the needle | second part with the thread";
    const auto headerDelay = 100ms;
    server.route("/cut", {.body = body, .headerDelay = headerDelay, .stallAfter = 27});
    const auto limit = 1000ms;
    HttpProbe probe(limit);

    for (const auto& [expected, found] : {std::pair{"needle", true}, std::pair{"thread", false}}) {
        SCOPED_TRACE(expected);
        const auto before = Clock::now();
        const ProbeResult result = probe.get(server.url("/cut"), expected);
        const auto took = Clock::now() - before;
        EXPECT_TRUE(result.responded) << result.error;
        EXPECT_TRUE(result.error.empty());
        EXPECT_EQ(result.bodyBytes, 27u);
        EXPECT_EQ(result.expectedFound, found);
        // Elapsed is the time to the headers; the read went on until the limit.
        EXPECT_GE(result.elapsed, headerDelay);
        EXPECT_LT(result.elapsed, limit - 500ms);
        EXPECT_GE(took, limit - 10ms);  // curl counts whole milliseconds
    }
}

TEST(HttpProbe, TheLimitCoversEveryHopOfARedirectChain) {
    HttpServer server;
    server.route("/a", {.status = 302, .headers = {{"Location", "/b"}}, .headerDelay = 200ms});
    server.route("/b", {.body = "end", .headerDelay = 60s});
    const ProbeResult result = HttpProbe(400ms).get(server.url("/a"), "end");
    EXPECT_FALSE(result.responded);
    EXPECT_EQ(result.error, server.url("/b") + ": timed out after 400 ms");
    EXPECT_GE(result.elapsed, 390ms);
    EXPECT_LT(result.elapsed, 30s);
}

TEST(HttpProbe, ABodyInflatingWithoutEndIsCutAtTheLimitAndJudgedOnWhatArrived) {
    HttpServer server;
    // 40 KiB on the wire, 16 GiB once both layers are undone: more than a minute of inflating for
    // curl, which looks at its own clock only between reads from the socket.
    server.route("/bomb", {.body = testing::gzipTwice("Welcome", '\0', 16ull << 30),
                           .headers = {{"Content-Encoding", "gzip, gzip"}}});
    HttpProbe probe(300ms);
    for (const auto& [expected, found] : {std::pair{"Welcome", true}, std::pair{"THE-END", false}}) {
        SCOPED_TRACE(expected);
        const auto before = Clock::now();
        const ProbeResult result = probe.get(server.url("/bomb"), expected);
        const auto took = Clock::now() - before;
        EXPECT_TRUE(result.responded) << result.error;
        EXPECT_EQ(result.expectedFound, found);
        EXPECT_GT(result.bodyBytes, 7u);
        EXPECT_LT(result.bodyBytes, 16ull << 30);
        EXPECT_LE(result.elapsed, took);
        EXPECT_LT(took, 15s);
    }
}

// ---- Failures and their texts -----------------------------------------------------------------

TEST(HttpProbe, FailuresNameTheAddressAndTheCause) {
    HttpServer server;
    server.route("/bad-redirect", {.status = 302, .headers = {{"Location", "http://bad host/"}}});
    RefusingPort refusing;
    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"http://bad host/", "http://bad host/: invalid address (bad host name)"},
        {"", "empty address"},
        {"example.com", "example.com: invalid address (missing or bad scheme)"},
        {" http://example.com/", " http://example.com/: invalid address (missing or bad scheme)"},
        {"ftp://127.0.0.1/", "ftp://127.0.0.1/: invalid address (unsupported scheme \"ftp\")"},
        {"http://127.0.0.1:99999/", "http://127.0.0.1:99999/: invalid address (bad port number)"},
        {"http://nowhere.invalid/", "http://nowhere.invalid/: host not found"},
        {refusing.url(), refusing.url() + ": connection refused"},
        {server.url("/bad-redirect"), "http://bad host/: invalid address (bad host name)"},
    };
    HttpProbe probe;
    for (const Case& c : cases) {
        const ProbeResult result = probe.get(c.url, "anything");
        EXPECT_FALSE(result.responded) << c.url;
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.bodyBytes, 0u);
        EXPECT_FALSE(result.expectedFound);
        EXPECT_LT(result.elapsed, 5s);
    }
}

TEST(HttpProbe, AnswersThatBreakOffOrOverflowInTheHeadAreNamedInPlainWords) {
    HttpServer server;
    const std::string closedInHead = "the server closed the connection before the response headers ended";
    const std::string lineTooLong = "the server sent a header line longer than 100 KB";
    struct Case {
        std::string name;
        std::string answer;
        std::string cause;  // empty: answered
    };
    const std::vector<Case> cases = {
        {"nothing at all", "", "the server closed the connection without answering"},
        {"closed after the status line", "HTTP/1.1 200 OK\r\n", closedInHead},
        {"closed after a header", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", closedInHead},
        {"closed inside a header", "HTTP/1.1 200 OK\r\nContent-Ty", closedInHead},
        {"closed after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", closedInHead},
        {"closed inside the answer after an interim one", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nServer: x\r\n",
         closedInHead},
        {"a header line over 100 KB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(101 * 1024, 'a') + "\r\n\r\n", lineTooLong},
        {"a status line over 100 KB", "HTTP/1.1 200 " + std::string(101 * 1024, 'K') + "\r\n\r\n", lineTooLong},
        {"a header line of 90 KB is fine", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(90 * 1024, 'a') +
                                                "\r\nContent-Length: 2\r\n\r\nok", ""},
    };
    HttpProbe probe;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string target = "/answer" + std::to_string(i);
        server.route(target, {.raw = c.answer});
        const ProbeResult result = probe.get(server.url(target), "ok");
        if (c.cause.empty()) {
            EXPECT_TRUE(result.expectedFound) << result.error;
        } else {
            EXPECT_FALSE(result.responded);
            EXPECT_EQ(result.error, server.url(target) + ": " + c.cause);
        }
    }
}

TEST(HttpProbe, PasswordsInAddressesNeverReachTheErrorText) {
    ProxyEnvironment environment;
    RefusingPort refusing;
    const std::string refusingHost = refusing.hostAndPort();
    HttpServer tunnelRefusing;  // answers CONNECT with 404
    HttpServer server;
    server.route("/away", {.status = 302, .headers = {{"Location", "http://user:secret@" + refusingHost + "/next"}}});
    const std::string proxyHost = "127.0.0.1:" + std::to_string(tunnelRefusing.port());

    struct Case {
        std::string name;
        std::vector<std::pair<const char*, std::string>> variables;
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a proxy that refuses",
         {{"HTTP_PROXY", "http://user:secret@" + refusingHost}},
         "http://example.invalid/",
         "http://example.invalid/: cannot connect to proxy http://user:***@" + refusingHost + " (connection refused)"},
        {"a proxy written without a scheme",
         {{"http_proxy", "user:secret@" + refusingHost}},
         "http://example.invalid/",
         "http://example.invalid/: cannot connect to proxy user:***@" + refusingHost + " (connection refused)"},
        {"a proxy that refuses the tunnel",
         {{"HTTPS_PROXY", "http://user:secret@" + proxyHost}},
         "https://example.invalid/",
         "https://example.invalid/: proxy http://user:***@" + proxyHost + " refused the tunnel (status 404)"},
        {"a proxy that is not found",
         {{"HTTP_PROXY", "http://user:secret@proxy.invalid:3128"}},
         "http://example.invalid/",
         "http://example.invalid/: proxy host not found (http://user:***@proxy.invalid:3128)"},
        {"an address with a password",
         {},
         "http://user:secret@" + refusingHost + "/",
         "http://user:***@" + refusingHost + "/: connection refused"},
        {"an address with a password that does not parse",
         {},
         "http://user:secret@bad host/",
         "http://user:***@bad host/: invalid address (bad host name)"},
        {"a redirect to an address with a password",
         {},
         server.url("/away"),
         "http://user:***@" + refusingHost + "/next: connection refused"},
    };
    HttpProbe probe;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment scoped;
        for (const auto& [name, value] : c.variables) scoped.set(name, value);
        const ProbeResult result = probe.get(c.url, "x");
        EXPECT_FALSE(result.responded);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.error.find("secret"), std::string::npos) << result.error;
    }
}

// ---- TLS --------------------------------------------------------------------------------------

TEST(HttpProbe, VerifiesCertificatesAgainstTheTrustAnchors) {
    TestCa& ca = TestCa::instance();
    HttpServer trusted(ca.issue({"localhost"}, {"127.0.0.1", "::1"}));
    HttpServer selfSigned(ca.selfSigned({"localhost"}));
    HttpServer otherName(ca.issue({"elsewhere.test"}, {}));
    for (HttpServer* server : {&trusted, &selfSigned, &otherName}) server->route("/", {.body = "secure"});

    HttpProbe probe;
    probe.setExtraCaFile(ca.caFile());
    const ProbeResult good = probe.get(trusted.url("/"), "secure");
    EXPECT_TRUE(good.responded) << good.error;
    EXPECT_TRUE(good.expectedFound);
    const std::string localhostUrl = "https://localhost:" + std::to_string(trusted.port()) + "/";
    EXPECT_TRUE(probe.get(localhostUrl, "secure").expectedFound);

    struct Case {
        std::string name;
        HttpProbe* probe;
        std::string url;
    };
    HttpProbe systemRootsOnly;
    const std::vector<Case> cases = {
        {"self-signed", &probe, selfSigned.url("/")},
        {"our CA without the extra anchor", &systemRootsOnly, trusted.url("/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeResult result = c.probe->get(c.url, "secure");
        EXPECT_FALSE(result.responded);
        EXPECT_TRUE(result.error.starts_with(c.url + ": certificate problem: ")) << result.error;
        EXPECT_EQ(result.bodyBytes, 0u);
    }
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(HttpProbe, ReadsTheCertificateOfTheRequestedAddressWithoutAHandshakeOfItsOwn) {
    TestCa& ca = TestCa::instance();
    constexpr long kDay = 24 * 3600;
    HttpServer soon(ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 5 * kDay}));
    HttpServer later(ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 40 * kDay}));
    HttpServer plain;
    for (HttpServer* server : {&soon, &later, &plain}) server->route("/", {.body = "secure"});
    plain.route("/to-https", {.status = 302, .headers = {{"Location", later.url("/")}}});
    HttpProbe probe;
    probe.setExtraCaFile(ca.caFile());

    for (auto [server, days] : {std::pair{&soon, 5}, std::pair{&later, 40}}) {
        SCOPED_TRACE(days);
        const ProbeResult first = probe.get(server->url("/"), "secure");
        ASSERT_TRUE(first.certificate.has_value()) << first.error;
        EXPECT_NEAR(static_cast<double>(first.certificate->notAfterMs - nowMs()), days * kDay * 1000.0, 60'000.0);
        EXPECT_EQ(first.certificate->subject, "CN=localhost");
        EXPECT_NE(first.certificate->issuer.find("CN="), std::string::npos);
        EXPECT_TRUE(first.certificate->fresh);
        // The kept connection answers the next check: the same reading, and no new handshake.
        const ProbeResult again = probe.get(server->url("/"), "secure");
        ASSERT_TRUE(again.certificate.has_value());
        EXPECT_EQ(again.certificate->notAfterMs, first.certificate->notAfterMs);
        EXPECT_FALSE(again.certificate->fresh);
        EXPECT_EQ(server->connectionsAccepted(), 1u);
    }
    // Plain http has none, and neither has an http address that redirects to https.
    EXPECT_FALSE(probe.get(plain.url("/"), "secure").certificate.has_value());
    const ProbeResult redirected = probe.get(plain.url("/to-https"), "secure");
    EXPECT_TRUE(redirected.expectedFound);
    EXPECT_FALSE(redirected.certificate.has_value());
}

TEST(HttpProbe, ARenewedCertificateIsSeenOnlyThroughAFreshConnection) {
    TestCa& ca = TestCa::instance();
    constexpr long kDay = 24 * 3600;
    HttpServer server(ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 3 * kDay}));
    server.route("/", {.body = "secure"});
    HttpProbe probe;
    probe.setExtraCaFile(ca.caFile());
    const std::int64_t oldExpiry = probe.get(server.url("/"), "secure").certificate.value().notAfterMs;

    server.useIdentity(ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 90 * kDay}));
    const ProbeResult kept = probe.get(server.url("/"), "secure");
    EXPECT_EQ(kept.certificate.value().notAfterMs, oldExpiry);
    EXPECT_FALSE(kept.certificate->fresh);

    ProbeRequest fresh{server.url("/"), "secure", "", true};
    const ProbeResult renewed = probe.get(fresh);
    ASSERT_TRUE(renewed.certificate.has_value()) << renewed.error;
    EXPECT_GT(renewed.certificate->notAfterMs, oldExpiry + 80 * kDay * 1000LL);
    EXPECT_TRUE(renewed.certificate->fresh);
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST(HttpProbe, AnInvalidCertificateSaysWhichWayItIsInvalid) {
    TestCa& ca = TestCa::instance();
    constexpr long kDay = 24 * 3600;
    HttpServer expired(ca.issue({"localhost"}, {"127.0.0.1"}, {.from = -30 * kDay, .until = -2 * kDay}));
    HttpServer early(ca.issue({"localhost"}, {"127.0.0.1"}, {.from = 3 * kDay, .until = 90 * kDay}));
    HttpServer otherName(ca.issue({"elsewhere.test"}, {}));
    auto day = [](long offset) {
        const std::time_t when = std::time(nullptr) + offset;
        std::tm utc{};
        gmtime_r(&when, &utc);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
        return std::string(text);
    };
    HttpProbe probe;
    probe.setExtraCaFile(ca.caFile());
    const std::vector<std::pair<HttpServer*, std::string>> cases = {
        {&expired, "the server's certificate expired on " + day(-2 * kDay)},
        {&early, "the server's certificate is not valid before " + day(3 * kDay)},
        {&otherName, "the server's certificate does not match the host name"},
    };
    for (const auto& [server, cause] : cases) {
        SCOPED_TRACE(cause);
        const ProbeResult result = probe.get(server->url("/"), "");
        EXPECT_FALSE(result.responded);
        EXPECT_EQ(result.error, server->url("/") + ": " + cause);
    }
}

// ---- Proxies from the environment -------------------------------------------------------------

TEST(HttpProbe, TakesProxiesFromTheEnvironmentInEitherCase) {
    ProxyEnvironment environment;
    HttpServer proxy;
    proxy.route("http://example.invalid/", {.body = "answered by the proxy"});
    HttpProbe probe;

    struct Case {
        std::string name;
        std::vector<std::pair<const char*, std::string>> variables;
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {"upper-case HTTP_PROXY", {{"HTTP_PROXY", proxy.origin()}}, true},
        {"lower-case http_proxy", {{"http_proxy", proxy.origin()}}, true},
        {"upper case wins over lower", {{"HTTP_PROXY", proxy.origin()}, {"http_proxy", "http://127.0.0.1:1"}}, true},
        {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", proxy.origin()}}, false},
        {"NO_PROXY names the host", {{"HTTP_PROXY", proxy.origin()}, {"NO_PROXY", "example.invalid"}}, false},
        {"no_proxy names the domain", {{"HTTP_PROXY", proxy.origin()}, {"no_proxy", ".invalid"}}, false},
        {"NO_PROXY for other hosts", {{"HTTP_PROXY", proxy.origin()}, {"NO_PROXY", "example.test,localhost"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment scoped;
        for (const auto& [name, value] : c.variables) scoped.set(name, value);
        const std::size_t before = proxy.requests().size();

        const ProbeResult result = probe.get("http://example.invalid/", "answered by the proxy");
        if (c.viaProxy) {
            EXPECT_TRUE(result.responded) << result.error;
            EXPECT_TRUE(result.expectedFound);
            ASSERT_EQ(proxy.requests().size(), before + 1);
            EXPECT_EQ(proxy.requests().back().target, "http://example.invalid/");
        } else {
            EXPECT_EQ(result.error, "http://example.invalid/: host not found");
            EXPECT_EQ(proxy.requests().size(), before);
        }
    }
}

TEST(HttpProbe, LoopbackAddressesNeverGoThroughAProxy) {
    ProxyEnvironment environment;
    RefusingPort deadProxy;
    environment.set("HTTP_PROXY", deadProxy.url());
    HttpServer local;
    local.route("/", {.body = "local"});
    const std::string port = std::to_string(local.port());
    std::vector<std::string> urls = {local.url("/"), "http://localhost:" + port + "/",
                                     "http://LocalHost:" + port + "/"};
    if (local.hasIpv6()) urls.push_back(local.url6("/"));
    HttpProbe probe;
    for (const std::string& url : urls) {
        const ProbeResult result = probe.get(url, "local");
        EXPECT_TRUE(result.expectedFound) << url << ": " << result.error;
    }
    // Anything in 127.0.0.0/8 counts: nothing listens on 127.0.0.2, and it is that address that refuses.
    const std::string other = "http://127.0.0.2:" + port + "/";
    EXPECT_EQ(probe.get(other, "local").error, other + ": connection refused");
}

TEST(HttpProbe, ChoosesTheProxyAgainForEveryRedirectHop) {
    ProxyEnvironment environment;
    HttpServer proxy;
    proxy.route("http://example.invalid/", {.body = "answered by the proxy"});
    HttpServer local;
    local.route("/away", {.status = 302, .headers = {{"Location", "http://example.invalid/"}}});
    environment.set("HTTP_PROXY", proxy.origin());
    environment.set("HTTPS_PROXY", proxy.origin());

    // Loopback first hop direct, the second through the proxy.
    const ProbeResult result = HttpProbe().get(local.url("/away"), "answered by the proxy");
    EXPECT_TRUE(result.expectedFound) << result.error;
    EXPECT_EQ(local.requests().size(), 1u);
    ASSERT_EQ(proxy.requests().size(), 1u);

    // An https address goes through HTTPS_PROXY, as a tunnel.
    const ProbeResult tunnel = HttpProbe().get("https://example.invalid/", "x");
    EXPECT_FALSE(tunnel.responded);
    ASSERT_EQ(proxy.requests().size(), 2u);
    EXPECT_EQ(proxy.requests().back().method, "CONNECT");
    EXPECT_EQ(proxy.requests().back().target, "example.invalid:443");
    EXPECT_EQ(tunnel.error, "https://example.invalid/: proxy " + proxy.origin() + " refused the tunnel (status 404)");
}

TEST(HttpProbe, NamesAProxyThatCannotBeReached) {
    ProxyEnvironment environment;
    RefusingPort refusing;
    const std::string proxyUrl = refusing.url().substr(0, refusing.url().size() - 1);
    environment.set("HTTP_PROXY", proxyUrl);
    const ProbeResult result = HttpProbe().get("http://example.invalid/", "x");
    EXPECT_FALSE(result.responded);
    EXPECT_EQ(result.error, "http://example.invalid/: cannot connect to proxy " + proxyUrl + " (connection refused)");
}

// ---- What goes on the wire --------------------------------------------------------------------

TEST(HttpProbe, SendsOnlyUserAgentBesideWhatTheTransportNeeds) {
    ProxyEnvironment environment;
    HttpServer server;
    server.route("/", {.body = "ok"});
    HttpServer proxy;
    proxy.route("http://example.invalid/", {.body = "ok"});
    HttpProbe probe;
    probe.get(server.url("/"), "ok");
    environment.set("HTTP_PROXY", proxy.origin());
    probe.get("http://example.invalid/", "ok");

    for (const auto& request : {server.requests().at(0), proxy.requests().at(0)}) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.version, "HTTP/1.1");
        std::set<std::string> names;
        for (const auto& [name, value] : request.headers) names.insert(name);
        // Host and Accept-Encoding belong to the transport (it undoes the compression it asks for).
        EXPECT_EQ(names, (std::set<std::string>{"Host", "User-Agent", "Accept-Encoding"}));
        EXPECT_EQ(request.header("User-Agent"), "Tallowick/1.0");
        EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
    }
}

TEST(HttpProbe, ReusesTheConnectionFromOneCheckToTheNext) {
    HttpServer server;
    server.route("/a", {.body = "first"});
    server.route("/b", {.body = "second"});
    HttpProbe probe;
    EXPECT_TRUE(probe.get(server.url("/a"), "first").expectedFound);
    EXPECT_TRUE(probe.get(server.url("/b"), "second").expectedFound);
    EXPECT_TRUE(probe.get(server.url("/a"), "first").expectedFound);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1u);
}

TEST(HttpProbe, CallsFromSeveralThreadsTakeTurns) {
    HttpServer server;
    server.route("/", {.body = "shared", .trickleBytes = 2, .trickleDelay = 1ms});
    HttpProbe probe;
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) found += probe.get(server.url("/"), "shared").expectedFound;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(found.load(), 20);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

// ---- Stopping a check --------------------------------------------------------------------------

// Runs probe.get on a thread of its own.
class BackgroundCheck {
public:
    BackgroundCheck(HttpProbe& probe, std::string url, std::stop_token stop)
        : thread_([this, &probe, url = std::move(url), stop] {
              const auto before = Clock::now();
              result_ = probe.get(url, "anything", stop);
              took_ = Clock::now() - before;
          }) {}
    // Waits for the check to end.
    const ProbeResult& result() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    Clock::duration took() {
        result();
        return took_;
    }

private:
    ProbeResult result_;
    Clock::duration took_{};
    std::thread thread_;
};

// How many connections from this machine to `port` on 127.0.0.1 wait for their handshake.
int connectingTo(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column names
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == wanted && state == "02") ++count;  // SYN_SENT
    }
    return count;
}

TEST(HttpProbe, AStopEndsACheckWaitingOnASilentServerAtOnce) {
    HttpServer server;
    server.route("/silent", {.body = "never", .headerDelay = 120s});
    server.route("/ok", {.body = "fine"});
    HttpProbe probe(60s);
    std::stop_source stop;
    BackgroundCheck check(probe, server.url("/silent"), stop.get_token());
    ASSERT_TRUE(server.waitForRequests(1, 30s));

    const auto requested = Clock::now();
    stop.request_stop();
    const ProbeResult& result = check.result();
    EXPECT_LT(Clock::now() - requested, 30s);  // not the 60 s limit, nor the server's 120 s
    EXPECT_FALSE(result.responded);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, "check cancelled");
    EXPECT_EQ(result.bodyBytes, 0u);

    // The probe goes on serving checks.
    const ProbeResult next = probe.get(server.url("/ok"), "fine");
    EXPECT_TRUE(next.expectedFound) << next.error;
    EXPECT_FALSE(next.cancelled);
}

TEST(HttpProbe, AStopEndsACheckThatIsStillConnecting) {
    // A listener whose queue of finished handshakes is full: the kernel drops further handshakes,
    // so a client stays in connect() and retries for minutes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    const int before = connectingTo(port);

    HttpProbe probe(60s);
    std::stop_source stop;
    BackgroundCheck check(probe, "http://127.0.0.1:" + std::to_string(port) + "/", stop.get_token());
    // Nothing tells the test when the check reaches connect(), so it watches for the socket.
    const auto until = Clock::now() + 30s;
    while (connectingTo(port) == before && Clock::now() < until) std::this_thread::sleep_for(1ms);
    const bool sawConnecting = connectingTo(port) > before;

    stop.request_stop();
    EXPECT_LT(check.took(), 45s);
    EXPECT_EQ(check.result().error, "check cancelled");
    EXPECT_TRUE(sawConnecting) << "the check never waited in connect(); the kernel accepted it";
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(HttpProbe, AStopEndsACheckWaitingForItsTurnAndOneNotYetBegun) {
    HttpServer server;
    server.route("/silent", {.body = "never", .headerDelay = 120s});
    HttpProbe probe(60s);
    std::stop_source first;
    BackgroundCheck holding(probe, server.url("/silent"), first.get_token());
    ASSERT_TRUE(server.waitForRequests(1, 30s));

    std::stop_source second;
    BackgroundCheck waiting(probe, server.url("/silent"), second.get_token());
    second.request_stop();
    EXPECT_EQ(waiting.result().error, "check cancelled");
    EXPECT_LT(waiting.took(), 30s);

    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(probe.get(server.url("/silent"), "x", already.get_token()).error, "check cancelled");

    first.request_stop();
    EXPECT_EQ(holding.result().error, "check cancelled");
    EXPECT_EQ(server.requestCount(), 1u);  // only the first check ever reached the server
}

// ---- Checks side by side -----------------------------------------------------------------------

using testing::HttpGate;
using testing::InFlightGauge;

// Servers on 127.0.0.<first>, 127.0.0.<first + 1>, ...: one host each, sharing one gauge.
struct Hosts {
    Hosts(int count, int first) : overall(std::make_shared<InFlightGauge>()) {
        for (int i = 0; i < count; ++i) {
            servers.push_back(std::make_unique<HttpServer>("127.0.0." + std::to_string(first + i)));
            servers.back()->shareGauge(overall);
        }
    }
    std::shared_ptr<InFlightGauge> overall;
    std::vector<std::unique_ptr<HttpServer>> servers;
};

TEST(HttpProbeBatch, KeepsSixteenInFlightAndTwoPerHostAndReachesBoth) {
    struct Case {
        int hosts, targetsPerHost, firstAddress;
        int plateau;  // what the held checks pile up to
    };
    const std::vector<Case> cases = {
        {10, 6, 11, 16},  // the overall bound binds first (10 hosts x 2 > 16)
        {1, 8, 30, 2},    // one host alone: its own bound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hosts) + " hosts");
        Hosts hosts(c.hosts, c.firstAddress);
        auto gate = std::make_shared<HttpGate>();
        std::vector<ProbeRequest> requests;
        for (int i = 0; i < c.hosts * c.targetsPerHost; ++i) {
            HttpServer& server = *hosts.servers[i % c.hosts];
            const std::string path = "/t" + std::to_string(i);
            server.route(path, {.body = "page " + std::to_string(i) + ".", .gate = gate});
            requests.push_back({server.url(path), "page " + std::to_string(i) + "."});
        }

        HttpProbe probe(60s);
        std::vector<std::size_t> heard;
        std::vector<ProbeResult> results;
        std::thread batch([&] {
            results = probe.getAll(requests, {}, [&](std::size_t index, const ProbeResult&) { heard.push_back(index); });
        });
        // Held at the servers, the admitted checks pile up to the bound and stay there.
        const bool filled = hosts.overall->waitFor(c.plateau, 30s);
        const int whileHeld = hosts.overall->now();
        gate->open();
        batch.join();

        EXPECT_TRUE(filled);
        EXPECT_EQ(whileHeld, c.plateau);
        EXPECT_EQ(hosts.overall->peak(), c.plateau);
        for (const auto& server : hosts.servers) EXPECT_LE(server->inFlight().peak(), 2) << server->origin();
        ASSERT_EQ(results.size(), requests.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_TRUE(results[i].expectedFound) << i << ": " << results[i].error;
            EXPECT_EQ(results[i].bodyBytes, requests[i].expectedText.size()) << i;
        }
        std::sort(heard.begin(), heard.end());
        std::vector<std::size_t> each(requests.size());
        for (std::size_t i = 0; i < each.size(); ++i) each[i] = i;
        EXPECT_EQ(heard, each);  // once each
    }
}

TEST(HttpProbeBatch, HearsEachCheckAsItEndsWhileAnEarlierOneIsHeld) {
    HttpServer server;
    auto gate = std::make_shared<HttpGate>();
    server.route("/held", {.body = "late", .gate = gate});
    server.route("/quick", {.body = "soon"});
    const std::vector<ProbeRequest> requests = {
        {server.url("/held"), "late"}, {server.url("/quick"), "soon"}, {"http://bad host/", "x"}};
    // The held check is released only once the two after it have been heard: were they kept until
    // it ended, it would run into its time limit instead.
    HttpProbe probe(20s);
    std::vector<std::size_t> heard;
    const std::vector<ProbeResult> results = probe.getAll(requests, {}, [&](std::size_t index, const ProbeResult&) {
        heard.push_back(index);
        if (heard.size() == 2) gate->open();
    });
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard.back(), 0u);
    EXPECT_TRUE(results[0].expectedFound) << results[0].error;
    EXPECT_TRUE(results[1].expectedFound) << results[1].error;
    EXPECT_EQ(results[2].error, "http://bad host/: invalid address (bad host name)");
    EXPECT_FALSE(results[2].responded);
}

TEST(HttpProbeBatch, AClockStartsAtAdmissionSoNeighboursLeaveTheElapsedTimeAlone) {
    HttpServer measured;
    measured.route("/", {.body = "ok", .headerDelay = 200ms});
    // 16 hosts with 2 slow, trickling targets each fill every slot twice over; the measured target
    // comes last, so it waits for the first wave before it is admitted.
    Hosts slow(16, 41);
    std::vector<ProbeRequest> requests;
    for (int i = 0; i < 32; ++i) {
        HttpServer& server = *slow.servers[i % 16];
        server.route("/slow", {.body = std::string(4096, 's'), .headerDelay = 300ms, .trickleBytes = 1024,
                               .trickleDelay = 10ms});
        requests.push_back({server.url("/slow"), "s"});
    }
    requests.push_back({measured.url("/"), "ok"});

    HttpProbe probe(30s);
    const ProbeResult alone = probe.get(measured.url("/"), "ok");
    const auto before = Clock::now();
    const std::vector<ProbeResult> results = probe.getAll(requests);
    const auto batchTook = Clock::now() - before;
    const ProbeResult& among = results.back();

    ASSERT_TRUE(alone.expectedFound) << alone.error;
    ASSERT_TRUE(among.expectedFound) << among.error;
    // The batch held it back at least one wave (300 ms); none of that wait is in its time.
    EXPECT_GE(batchTook, 2 * 300ms);
    EXPECT_NEAR(std::chrono::duration<double>(among.elapsed).count(),
                std::chrono::duration<double>(alone.elapsed).count(), 0.150);
    for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_TRUE(results[i].expectedFound) << results[i].error;
}

TEST(HttpProbeBatch, AStopEndsEveryCheckInFlightAndInTheQueueAtOnce) {
    Hosts hosts(4, 61);
    auto gate = std::make_shared<HttpGate>();  // never opened
    std::vector<ProbeRequest> requests;
    for (int i = 0; i < 20; ++i) {
        HttpServer& server = *hosts.servers[i % 4];
        server.route("/silent", {.body = "never", .gate = gate});
        requests.push_back({server.url("/silent"), "never"});
    }
    HttpProbe probe(60s);
    std::stop_source stop;
    std::atomic<int> heard{0};
    std::vector<ProbeResult> results;
    std::thread batch([&] { results = probe.getAll(requests, stop.get_token(), [&](auto, auto&) { ++heard; }); });
    ASSERT_TRUE(hosts.overall->waitFor(8, 30s));  // 4 hosts x 2
    const auto requested = Clock::now();
    stop.request_stop();
    batch.join();
    EXPECT_LT(Clock::now() - requested, 30s);  // not the 60 s limit
    EXPECT_EQ(heard.load(), 0);
    ASSERT_EQ(results.size(), requests.size());
    for (const ProbeResult& result : results) {
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.error, "check cancelled");
    }
    // The probe goes on serving checks.
    hosts.servers[0]->route("/ok", {.body = "fine"});
    EXPECT_TRUE(probe.get(hosts.servers[0]->url("/ok"), "fine").expectedFound);
}

TEST(HttpProbeBatch, CountsACheckAgainstItsHostAndPortOrItsProxy) {
    ProxyEnvironment environment;
    struct Case {
        std::string url;
        std::string host;
    };
    const std::vector<Case> direct = {
        {"http://Example.ORG/a?b", "example.org:80"},
        {"https://example.org", "example.org:443"},
        {"http://example.org:8080/", "example.org:8080"},
        {"https://user:pw@example.org:8443/", "example.org:8443"},
        {"http://[::1]:81/", "[::1]:81"},
        {"http://bad host/", ""},
        {"ftp://example.org/", ""},
    };
    for (const Case& c : direct) EXPECT_EQ(admissionHost(c.url), c.host) << c.url;

    environment.set("HTTP_PROXY", "proxy.test:3128");
    environment.set("https_proxy", "https://user:pw@secure.test");
    environment.set("NO_PROXY", "internal.test, .corp.test");
    const std::vector<Case> proxied = {
        {"http://example.org/", "proxy.test:3128"},
        {"http://other.example/", "proxy.test:3128"},
        {"https://example.org/", "secure.test:443"},
        {"http://internal.test/", "internal.test:80"},
        {"http://www.corp.test:81/", "www.corp.test:81"},
        {"http://127.0.0.5:9/", "127.0.0.5:9"},  // loopback goes direct
    };
    for (const Case& c : proxied) EXPECT_EQ(admissionHost(c.url), c.host) << c.url;

    environment.set("HTTP_PROXY", "http://plain.test");
    EXPECT_EQ(admissionHost("http://example.org/"), "plain.test:1080");  // curl's port for a proxy
}

}  // namespace
}  // namespace tallowick
