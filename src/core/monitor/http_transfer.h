// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One check's exchange with its server, as libcurl's callbacks see it across the check's redirect
// hops: the head of each answer read line by line, the body searched as it streams in, what the
// TLS handshake showed and the certificate the requested address presented. The probe's driver
// (http_probe.cpp) owns the handles and the hops; this is what each transfer carries beside them.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/http_probe.h"
#include "monitor/http_route.h"

namespace tallowick {

using Clock = std::chrono::steady_clock;

// Which phase of a hop the callbacks are in.
enum class Phase { AwaitingHeaders, Redirect, Final };

// What the TLS handshakes of one connection showed: written by the verify callback, which runs
// only during a full handshake, read by the check that made the connection. Shared between that
// check and the connection's SSL context, so neither outlives what it points at.
struct HandshakeNotes {
    bool handshake = false;  // a full handshake verified the chain
    int error = X509_V_OK;   // the first verification failure
    std::int64_t failedNotBefore = 0, failedNotAfter = 0;  // of the certificate that failed (seconds)
};
using SharedNotes = std::shared_ptr<HandshakeNotes>;

// One check's exchange across its redirect hops: everything the curl callbacks read and write.
// Each check in flight has its own, beside the easy handle it borrows.
struct Transfer {
    Transfer(std::string_view expected, std::string_view unexpected, Clock::time_point deadline,
             const std::atomic<bool>& stopped)
        : matcher(expected), unexpected(unexpected), watchUnexpected(!unexpected.empty()), deadline(deadline),
          stopped(stopped) {}

    StreamingMatcher matcher;
    StreamingMatcher unexpected;  // searched only when there is a text that must not appear
    const bool watchUnexpected;
    const Clock::time_point deadline;
    const std::atomic<bool>& stopped;  // the whole call was stopped
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::vector<X509Ptr>* anchors = nullptr;  // trust anchors added to every connection
    CURL* easy = nullptr;
    int hops = 0;                 // hops started so far
    bool wantCertificate = false; // the requested address is https and its certificate is unread
    SharedNotes notes;            // of the connection this check's latest handshake made
    std::optional<CertificateReading> certificate;

    // The current hop.
    Phase phase = Phase::AwaitingHeaders;
    Clock::time_point headersAt{};
    int status = 0;
    std::string reason;
    bool headBegan = false;      // a status line came, interim or not
    bool inHeaderBlock = false;  // a status line came, the blank line that ends its block not yet
    bool hasLocation = false;
    std::uint64_t redirectBytes = 0;

    void startHop() {
        ++hops;
        if (hops > 1) wantCertificate = false;  // a redirect's certificate is another address's
        phase = Phase::AwaitingHeaders;
        status = 0;
        reason.clear();
        headBegan = false;
        inHeaderBlock = false;
        hasLocation = false;
        redirectBytes = 0;
        errorBuffer[0] = '\0';
    }
};

// The curl callbacks a transfer's easy handle is set up with; each gets the Transfer as its data.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);
CURLcode onSslContext(CURL* easy, void* sslContext, void* user);

// Why a hop failed, in words a person can act on (never naming the address: the caller does).
std::string describeFailure(CURL* easy, CURLcode code, const ProxyChoice& proxy, const Transfer& transfer,
                            std::chrono::nanoseconds timeLimit);

}  // namespace tallowick
