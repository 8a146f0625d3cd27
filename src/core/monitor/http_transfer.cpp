// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/http_transfer.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace tallowick {
namespace {

// A redirect's own body is read (and dropped) so its connection can be reused; past this size it
// is not worth the wait, and the connection is closed instead.
constexpr std::uint64_t kRedirectBodyLimit = 64 * 1024;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string osErrorText(long osErrno) {
    if (osErrno == 0) return {};
    return lowerFirst(std::strerror(static_cast<int>(osErrno)));
}

// Reason phrases are a few words; a server that sends more does not get to fill the check line.
constexpr std::size_t kReasonLimit = 100;

// The reason phrase from what follows the status code. It ends up inside a one-line log entry, so
// control characters become blanks.
std::string reasonPhrase(std::string_view rest) {
    rest = trimBlanks(rest);
    if (rest.size() > kReasonLimit) {
        std::size_t cut = kReasonLimit;
        while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        rest = rest.substr(0, cut);
    }
    std::string phrase(rest);
    for (char& c : phrase) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return phrase;
}

// The SSL context's slot for its connection's notes (a SharedNotes on the heap, freed with it).
int notesIndex() {
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* notes, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<SharedNotes*>(notes);
        });
    return index;
}

std::int64_t epochSeconds(const ASN1_TIME* time) {
    std::tm when{};
    if (!time || ASN1_TIME_to_tm(time, &when) != 1) return 0;
    return static_cast<std::int64_t>(timegm(&when));
}

// Notes what verification found; never changes its result.
int onVerify(int preverifyOk, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* slot = ssl ? static_cast<SharedNotes*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), notesIndex())) : nullptr;
    if (!slot || !*slot) return preverifyOk;
    HandshakeNotes& notes = **slot;
    notes.handshake = true;
    if (!preverifyOk && notes.error == X509_V_OK) {
        notes.error = X509_STORE_CTX_get_error(store);
        if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
            notes.failedNotBefore = epochSeconds(X509_get0_notBefore(cert));
            notes.failedNotAfter = epochSeconds(X509_get0_notAfter(cert));
        }
    }
    return preverifyOk;
}

// A certificate name on one line, as the detail and the mails show it.
std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out) return {};
    const unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC;
    X509_NAME_print_ex(out.get(), name, 0, flags);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    std::string text(data, static_cast<std::size_t>(std::max(size, 0L)));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

// The certificate of the connection the final headers came on, read without a handshake of its own.
void readCertificate(Transfer& transfer) {
    transfer.wantCertificate = false;
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(transfer.easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
        return;
    X509Ptr cert(SSL_get1_peer_certificate(static_cast<SSL*>(info->internals)));
    if (!cert) return;
    CertificateReading reading;
    reading.notAfterMs = epochSeconds(X509_get0_notAfter(cert.get())) * 1000;
    reading.subject = nameText(X509_get_subject_name(cert.get()));
    reading.issuer = nameText(X509_get_issuer_name(cert.get()));
    reading.fresh = transfer.notes && transfer.notes->handshake;
    transfer.certificate = std::move(reading);
}

// Which way the server's certificate is invalid, for the failures a person can act on.
std::optional<std::string> invalidCertificate(const Transfer& transfer, std::string_view errorBuffer) {
    auto day = [](std::int64_t seconds) {
        const std::time_t when = static_cast<std::time_t>(seconds);
        std::tm utc{};
        gmtime_r(&when, &utc);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
        return std::string(text);
    };
    if (transfer.notes && transfer.notes->error == X509_V_ERR_CERT_HAS_EXPIRED)
        return "the server's certificate expired on " + day(transfer.notes->failedNotAfter);
    if (transfer.notes && transfer.notes->error == X509_V_ERR_CERT_NOT_YET_VALID)
        return "the server's certificate is not valid before " + day(transfer.notes->failedNotBefore);
    // The host name is checked after the chain, by curl itself, whose words say "match".
    if ((!transfer.notes || transfer.notes->error == X509_V_OK) && errorBuffer.find("match") != std::string_view::npos)
        return std::string("the server's certificate does not match the host name");
    return std::nullopt;
}

}  // namespace

// curl hands every header line of every response of the hop, interim (1xx) ones included; a
// status line opens a block, a blank line closes it. Trailers come outside any block and are
// ignored, as are proxy CONNECT answers (suppressed).
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);

    if (transfer.phase != Phase::AwaitingHeaders) return length;
    if (line.starts_with("HTTP/")) {
        transfer.headBegan = true;
        transfer.inHeaderBlock = true;
        transfer.hasLocation = false;
        transfer.status = 0;
        transfer.reason.clear();
        if (auto space = line.find(' '); space != std::string_view::npos && line.size() >= space + 4) {
            int status = 0;
            for (std::size_t i = space + 1; i < space + 4; ++i) {
                if (!std::isdigit(static_cast<unsigned char>(line[i]))) return length;
                status = status * 10 + (line[i] - '0');
            }
            transfer.status = status;
            transfer.reason = reasonPhrase(line.substr(space + 4));
        }
        return length;
    }
    if (!transfer.inHeaderBlock) return length;
    if (trimBlanks(line).empty()) {
        transfer.inHeaderBlock = false;
        if (transfer.status >= 100 && transfer.status < 200) return length;  // interim answer
        transfer.headersAt = Clock::now();
        if (transfer.wantCertificate) readCertificate(transfer);
        transfer.phase = isRedirectStatus(transfer.status) && transfer.hasLocation ? Phase::Redirect : Phase::Final;
        return length;
    }
    if (startsWithNoCase(line, "location:") && !trimBlanks(line.substr(9)).empty()) transfer.hasLocation = true;
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // curl looks at its own time limit only between reads from the socket, and one read of a body
    // compressed twice can inflate for a minute; the decoded bytes all pass here, whatever the
    // encoding. A stop request is honoured here as promptly.
    if (transfer.stopped.load(std::memory_order_relaxed) || Clock::now() >= transfer.deadline)
        return CURL_WRITEFUNC_ERROR;
    if (transfer.phase == Phase::Final) {
        transfer.matcher.feed(std::string_view(data, length));
        if (transfer.watchUnexpected) transfer.unexpected.feed(std::string_view(data, length));
    } else if (transfer.phase == Phase::Redirect) {
        transfer.redirectBytes += length;
        if (transfer.redirectBytes > kRedirectBodyLimit) return CURL_WRITEFUNC_ERROR;  // ends the hop; we follow anyway
    }
    return length;
}

// Every new connection's SSL context: the extra trust anchors, and notes of its handshake for the
// check that made it.
CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    if (transfer.anchors) addTrustAnchors(context, *transfer.anchors);
    transfer.notes = std::make_shared<HandshakeNotes>();
    auto* slot = new SharedNotes(transfer.notes);
    if (SSL_CTX_set_ex_data(context, notesIndex(), slot) != 1) {
        delete slot;
        return CURLE_OK;
    }
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), onVerify);
    return CURLE_OK;
}

std::string describeFailure(CURL* easy, CURLcode code, const ProxyChoice& proxy, const Transfer& transfer,
                            std::chrono::nanoseconds timeLimit) {
    const char* errorBuffer = transfer.errorBuffer;
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    // The head of the answer began but the server closed before it ended: curl calls that a
    // clean end, which would read as "no error" (or, after an interim answer, no answer).
    if (transfer.phase == Phase::AwaitingHeaders &&
        (code == CURLE_OK || (code == CURLE_GOT_NOTHING && transfer.headBegan)))
        return "the server closed the connection before the response headers ended";
    // curl's only word for a header line past its limit is "out of memory".
    if (transfer.phase == Phase::AwaitingHeaders && code == CURLE_OUT_OF_MEMORY)
        return "the server sent a header line longer than " + std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KB";
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
        case CURLE_COULDNT_RESOLVE_PROXY: return "proxy host not found (" + shownProxy(proxy.proxy) + ")";
        case CURLE_COULDNT_CONNECT: {
            std::string cause = osErrorText(osErrno);
            if (cause.empty()) cause = "could not connect";
            if (!proxy.proxy.empty()) return "cannot connect to proxy " + shownProxy(proxy.proxy) + " (" + cause + ")";
            return cause;
        }
        case CURLE_OPERATION_TIMEDOUT: return "timed out after " + describeLimit(timeLimit);
        case CURLE_PEER_FAILED_VERIFICATION:
            if (std::optional<std::string> which = invalidCertificate(transfer, errorBuffer)) return *which;
            return "certificate problem: " + detailOf(errorBuffer, code);
        case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed: " + detailOf(errorBuffer, code);
        case CURLE_GOT_NOTHING: return "the server closed the connection without answering";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: {
            constexpr std::string_view refusedTunnel = "CONNECT tunnel failed, response ";
            if (!proxy.proxy.empty() && std::string_view(errorBuffer).starts_with(refusedTunnel))
                return "proxy " + shownProxy(proxy.proxy) + " refused the tunnel (status " +
                       std::string(trimBlanks(std::string_view(errorBuffer).substr(refusedTunnel.size()))) + ")";
            return "connection failed: " + detailOf(errorBuffer, code);
        }
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL: return "not an HTTP answer: " + detailOf(errorBuffer, code);
        default: return detailOf(errorBuffer, code);
    }
}

}  // namespace tallowick
