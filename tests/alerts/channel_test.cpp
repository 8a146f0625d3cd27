// SPDX-License-Identifier: GPL-3.0-or-later
// The channel senders against a loopback receiver that records what arrives: ntfy's headers and
// message exactly, the webhook's JSON and its signature checked with an HMAC of the test's own,
// and what each kind of answer (or none) makes of a delivery.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "alerts/ntfy_channel.h"
#include "alerts/webhook_channel.h"
#include "http_server.h"
#include "test_ca.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::int64_t kTime = 1797531966000;   // 2026-12-17T18:26:06Z
constexpr std::int64_t kSince = 1797531600000;  // 2026-12-17T18:20:00Z

ChannelAlert downAlert() {
    return {.kind = "DOWN",
            .subject = "DOWN: Srv1 Shop",
            .body = "Shop is DOWN.\nconnection refused",
            .server = "Srv1",
            .name = "Shop",
            .url = "https://alice:***@shop.example/",
            .status = "DOWN",
            .message = "connection refused",
            .seconds = 1.5,
            .timeMs = kTime,
            .sinceMs = kSince};
}

// The headers a request carried besides those every HTTP client sends.
Headers channelHeaders(const testing::RecordedRequest& request) {
    Headers kept;
    for (const auto& [name, value] : request.headers)
        if (name != "Host" && name != "User-Agent" && name != "Content-Length") kept.emplace_back(name, value);
    return kept;
}

// The test's own HMAC-SHA256, hex.
std::string hmacHex(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &length);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

TEST(NtfyChannel, HeadersAreExactlyTheOnesItDocumentsAndNeverCarryALineBreak) {
    HttpServer receiver;
    receiver.route("/alerts", {.status = 200, .body = "{}"});
    const HttpPoster poster(5s);
    struct Case {
        const char* kind;
        std::string subject;
        std::string token;
        Headers expected;
    };
    const std::string click = "https://alice:***@shop.example/";
    const Case cases[] = {
        {"DOWN", "DOWN: Srv1 Shop", "tk_123",
         {{"Content-Type", "text/plain; charset=utf-8"}, {"Title", "DOWN: Srv1 Shop"}, {"Priority", "5"},
          {"Tags", "rotating_light"}, {"Click", click}, {"Authorization", "Bearer tk_123"}}},
        {"RECOVERY", "RECOVERY: Srv1 Café", "",
         {{"Content-Type", "text/plain; charset=utf-8"}, {"Title", "=?UTF-8?B?UkVDT1ZFUlk6IFNydjEgQ2Fmw6k=?="},
          {"Priority", "3"}, {"Tags", "white_check_mark"}, {"Click", click}}},
        // A label holding CR LF cannot add a header of its own: the title goes as one encoded word.
        {"STILL DOWN", "STILL DOWN: Srv1 Evil\r\nX-Injected: 1", "",
         {{"Content-Type", "text/plain; charset=utf-8"},
          {"Title", "=?UTF-8?B?U1RJTEwgRE9XTjogU3J2MSBFdmlsDQpYLUluamVjdGVkOiAx?="},
          {"Priority", "4"}, {"Tags", "hourglass"}, {"Click", click}}},
        {"SLOW", "SLOW (3x): Srv1 Shop", "",
         {{"Content-Type", "text/plain; charset=utf-8"}, {"Title", "SLOW (3x): Srv1 Shop"}, {"Priority", "3"},
          {"Tags", "turtle"}, {"Click", click}}},
        {"CERTIFICATE", "CERTIFICATE: Srv1 Shop", "tk\r\nX-Injected: 1",
         {{"Content-Type", "text/plain; charset=utf-8"}, {"Title", "CERTIFICATE: Srv1 Shop"}, {"Priority", "4"},
          {"Tags", "lock"}, {"Click", click}, {"Authorization", "Bearer tkX-Injected: 1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ChannelAlert alert = downAlert();
        alert.kind = c.kind;
        alert.subject = c.subject;
        const NtfySender sender({"Phone", receiver.url("/alerts"), c.token});
        const std::size_t before = receiver.requestCount();
        const PostAnswer answer = sender.send(alert, poster);
        EXPECT_FALSE(answer.failure) << *answer.failure;
        const auto requests = receiver.requests(before);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(channelHeaders(requests[0]), c.expected);
        EXPECT_EQ(requests[0].body, alert.body);
    }
}

TEST(NtfyChannel, ALongMessageIsCutAtACharacterBoundaryWithinTheLimit) {
    const std::string e = "é";  // two bytes
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"short", "all well", "all well"},
        {"exactly the limit", std::string(kNtfyBodyLimit, 'a'), std::string(kNtfyBodyLimit, 'a')},
        {"one byte over", std::string(kNtfyBodyLimit + 1, 'a'), std::string(kNtfyBodyLimit - 3, 'a') + "…"},
        // 3,997 bytes would split the 1,999th "é": it goes whole, one byte short of the room.
        {"a character on the edge", [&] { std::string s; for (int i = 0; i < 2500; ++i) s += e; return s; }(),
         [&] { std::string s; for (int i = 0; i < 1998; ++i) s += e; return s + "…"; }()},
        {"invalid bytes", "a\xff" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) {
        const std::string message = ntfyMessage(c.body);
        EXPECT_EQ(message, c.expected) << c.what;
        EXPECT_LE(message.size(), kNtfyBodyLimit) << c.what;
    }
}

TEST(WebhookChannel, TheBodyIsCompactJsonInItsOrderAndTheSignatureIsTheBodysHmac) {
    HttpServer receiver;
    receiver.route("/hook", {.status = 204});
    const HttpPoster poster(5s);

    ChannelAlert certificate = downAlert();
    certificate.kind = "CERTIFICATE";
    certificate.subject = "CERTIFICATE: Srv1 Shop <expires>";
    certificate.body = "The certificate of Shop expires on 2027-01-03.";
    certificate.status.reset();
    certificate.seconds.reset();
    certificate.sinceMs.reset();
    certificate.message = "expires 2027-01-03";
    struct Case {
        ChannelAlert alert;
        std::string token;
        std::string body;
    };
    const Case cases[] = {
        {downAlert(), "hook-key-✓",
         R"({"kind":"DOWN","subject":"DOWN: Srv1 Shop","body":"Shop is DOWN.\nconnection refused","server":"Srv1",)"
         R"("name":"Shop","url":"https://alice:***@shop.example/","status":"DOWN","message":"connection refused",)"
         R"("seconds":1.500,"time":"2026-12-17T18:26:06Z","since":"2026-12-17T18:20:00Z","tallowick":"v1.2.3"})"},
        {certificate, "",
         R"({"kind":"CERTIFICATE","subject":"CERTIFICATE: Srv1 Shop <expires>","body":"The certificate of Shop)"
         R"( expires on 2027-01-03.","server":"Srv1","name":"Shop","url":"https://alice:***@shop.example/",)"
         R"("status":null,"message":"expires 2027-01-03","seconds":null,"time":"2026-12-17T18:26:06Z",)"
         R"("since":null,"tallowick":"v1.2.3"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert.kind);
        const WebhookSender sender({"Hook", receiver.url("/hook"), c.token}, "v1.2.3");
        const std::size_t before = receiver.requestCount();
        const PostAnswer answer = sender.send(c.alert, poster);
        EXPECT_FALSE(answer.failure) << *answer.failure;
        EXPECT_EQ(answer.status, 204);
        const auto requests = receiver.requests(before);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        if (c.token.empty())
            EXPECT_FALSE(requests[0].header("X-Tallowick-Signature"));
        else
            EXPECT_EQ(requests[0].header("X-Tallowick-Signature"), "sha256=" + hmacHex(c.token, requests[0].body));
    }
}

TEST(ChannelDelivery, OnlyA2xxAnswerDeliversAndEveryFailureSaysWhyWithoutTheToken) {
    HttpServer receiver;
    receiver.route("/ok", {.status = 202, .body = "queued"});
    receiver.route("/moved", {.status = 302, .headers = {{"Location", "/ok"}}});
    receiver.route("/busy", {.status = 503, .body = "busy\r\n\x1b[31m" + std::string(300, 'x')});
    receiver.route("/refused", {.status = 401, .body = "token tk_secret is not ours"});
    auto silent = std::make_shared<testing::HttpGate>();  // never opened
    receiver.route("/silent", {.gate = silent});
    const std::string busyShown = "busy\\r\\n\\x1b[31m" + std::string(200 - 11, 'x');
    struct Case {
        std::string url;
        std::chrono::milliseconds limit;
        int status;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {receiver.url("/ok"), 5000ms, 202, std::nullopt},
        // Not followed: a channel that moved is mended in the settings.
        {receiver.url("/moved"), 5000ms, 302, "HTTP 302"},
        {receiver.url("/busy"), 5000ms, 503, "HTTP 503: " + busyShown},
        {receiver.url("/refused"), 5000ms, 401, "HTTP 401: token *** is not ours"},
        {receiver.url("/silent"), 300ms, 0, "timed out after 300 ms"},
        {"http://127.0.0.1:1/", 5000ms, 0, "connection refused"},
        {"ftp://127.0.0.1/", 5000ms, 0, "invalid address (unsupported scheme \"ftp\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpPoster poster(c.limit);
        const WebhookSender sender({"Hook", c.url, "tk_secret"}, "v1");
        const PostAnswer answer = sender.send(downAlert(), poster);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.failure, c.failure);
    }
    // The redirect's target heard only of the first case's delivery.
    std::vector<std::string> targets;
    for (const auto& request : receiver.requests()) targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/ok", "/moved", "/busy", "/refused", "/silent"}));
}

TEST(ChannelDelivery, HttpsIsVerifiedAgainstTheTrustStoreTheChecksUse) {
    testing::TestCa& ca = testing::TestCa::instance();
    HttpServer trusted(ca.issue({"localhost"}, {"127.0.0.1"}));
    HttpServer stranger(ca.selfSigned({"localhost"}));
    trusted.route("/hook", {.status = 200});
    stranger.route("/hook", {.status = 200});
    const HttpPoster poster(5s, ca.caFile());
    const WebhookSender toTrusted({"Hook", trusted.url("/hook"), ""}, "v1");
    const WebhookSender toStranger({"Hook", stranger.url("/hook"), ""}, "v1");
    EXPECT_FALSE(toTrusted.send(downAlert(), poster).failure);
    const PostAnswer refused = toStranger.send(downAlert(), poster);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->rfind("certificate problem: ", 0), 0u) << *refused.failure;
    EXPECT_EQ(stranger.requestCount(), 0u);
}

TEST(ChannelDelivery, AStopEndsADeliveryAtOnceAsCancelled) {
    HttpServer receiver;
    auto silent = std::make_shared<testing::HttpGate>();
    receiver.route("/silent", {.gate = silent});
    const HttpPoster poster(600s);
    std::stop_source stop;
    std::jthread stopper([&] {
        receiver.waitForRequests(1, 60s);
        stop.request_stop();
    });
    const PostAnswer answer = WebhookSender({"Hook", receiver.url("/silent"), ""}, "v1").send(downAlert(), poster, stop.get_token());
    EXPECT_TRUE(answer.cancelled);
}

TEST(ChannelAlertFacts, SurviveTheOutboxRoundTrip) {
    ChannelAlert certificate = downAlert();
    certificate.status.reset();
    certificate.seconds.reset();
    certificate.sinceMs.reset();
    for (const ChannelAlert& alert : {downAlert(), certificate})
        EXPECT_EQ(decodeAlertFacts(encodeAlertFacts(alert), alert.subject, alert.body), alert);
    EXPECT_EQ(decodeAlertFacts("not json", "s", "b").kind, "");
}

}  // namespace
}  // namespace tallowick
