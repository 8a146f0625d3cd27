// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/http_probe.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string.h>
#include <vector>

#include "base/redact.h"
#include "monitor/http_route.h"

namespace tallowick {

StreamingMatcher::StreamingMatcher(std::string_view needle) : needle_(needle), found_(needle.empty()) {}

void StreamingMatcher::feed(std::string_view piece) {
    bytes_ += piece.size();
    if (found_ || piece.empty()) return;

    const std::size_t keep = needle_.size() - 1;
    auto contains = [this](std::string_view hay) {
        return ::memmem(hay.data(), hay.size(), needle_.data(), needle_.size()) != nullptr;
    };

    // A match that starts in earlier pieces ends within the first `keep` bytes of this one.
    if (!carry_.empty()) {
        window_.assign(carry_);
        window_.append(piece.substr(0, std::min(keep, piece.size())));
        if (contains(window_)) {
            found_ = true;
            return;
        }
    }
    if (contains(piece)) {
        found_ = true;
        return;
    }

    if (piece.size() >= keep) {
        carry_.assign(piece.substr(piece.size() - keep));
    } else {
        carry_.append(piece);
        if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
    }
}

namespace {

using Clock = std::chrono::steady_clock;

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

// Which phase of a hop the callbacks are in.
enum class Phase { AwaitingHeaders, Redirect, Final };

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

void readCertificate(Transfer& transfer);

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

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Whether curl would send `host` direct under this NO_PROXY list: "*", or an entry equal to the
// host or to one of its parent domains (a leading dot changes nothing). Used only to choose the
// host a check counts against; curl itself still decides the route, so an entry this does not
// understand (a CIDR range) only makes the check count against the proxy instead of the host.
bool bypassesProxy(std::string_view host, std::string_view list) {
    std::string name = asciiLower(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (!name.empty() && name.back() == '.') name.pop_back();
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string entry = asciiLower(trimBlanks(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry == "*") return true;
        while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (!entry.empty() && entry.back() == '.') entry.pop_back();
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        if (entry.empty()) continue;
        if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                              name[name.size() - entry.size() - 1] == '.'))
            return true;
    }
    return false;
}

std::string hostKey(const ParsedUrl& url, const ProxyChoice& proxy) {
    if (proxy.proxy.empty() || bypassesProxy(url.host, proxy.noProxy)) return asciiLower(url.host) + ":" + url.port;
    // A proxy written without a scheme is an HTTP proxy to curl, on port 1080 unless it says.
    std::string address = proxy.proxy.find("://") == std::string::npos ? "http://" + proxy.proxy : proxy.proxy;
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return "proxy " + shownProxy(proxy.proxy);
    std::string host, port;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK)
        host = std::unique_ptr<char, CurlTextDeleter>(part).get();
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_PORT, &part, 0) == CURLUE_OK)
        port = std::unique_ptr<char, CurlTextDeleter>(part).get();
    if (port.empty()) port = address.starts_with("https://") ? "443" : "1080";
    return asciiLower(host) + ":" + port;
}

}  // namespace

std::string admissionHost(const std::string& url) {
    std::string problem;
    const std::optional<ParsedUrl> parsed = parseHttpUrl(url, problem);
    if (!parsed) return {};
    return hostKey(*parsed, chooseProxy(*parsed));
}

struct HttpProbe::Impl {
    // Idle connections kept in the pool between checks and batches. A check uses at most two
    // connections towards one host, so this keeps both of 64 hosts.
    static constexpr long kIdleConnections = 128;

    std::chrono::nanoseconds timeLimit;
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    std::vector<X509Ptr> extraAnchors;
    // Easy handles not in use, kept with their settings; at most one per check that was in flight.
    std::vector<std::unique_ptr<CURL, EasyDeleter>> idleEasy;

    // Whose turn it is: one call at a time drives the handles; the others wait, stoppably.
    std::mutex mu;
    std::condition_variable_any turnEnded;
    bool busy = false;

    explicit Impl(std::chrono::nanoseconds limit) : timeLimit(limit) {
        initCurlOnce();
        // The multi handle holds the pool of idle connections (and the name cache) between checks;
        // driving it ourselves is what lets a stop request end a check at once. Its connection
        // limits per host stay off: checks wait in our own queue, where their clocks have not
        // started, never in curl's, which would charge the wait to them.
        multi.reset(curl_multi_init());
        // An empty value removes a header curl would add on its own (Accept, and Proxy-Connection
        // towards a proxy): User-Agent is the only header we add.
        headers.reset(curl_slist_append(nullptr, "Accept:"));
        if (headers && !curl_slist_append(headers.get(), "Proxy-Connection:")) headers.reset();
        if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kIdleConnections);
    }

    ~Impl() {
        idleEasy.clear();  // before the multi handle, which owns their connections
    }

    void applyTrust(CURL* h) {
        // Each check hands its own Transfer as the context's data when its hop starts.
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
#if LIBCURL_VERSION_NUM >= 0x075700
        // A cached trust store would be shared beyond this handle; the extra anchors belong to it alone.
        if (!extraAnchors.empty()) curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    }

    // An easy handle with every setting that is the same for all checks; null when out of memory.
    std::unique_ptr<CURL, EasyDeleter> takeEasy() {
        if (!idleEasy.empty()) {
            auto h = std::move(idleEasy.back());
            idleEasy.pop_back();
            return h;
        }
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        CURL* h = easy.get();
        if (!h) return easy;
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_USERAGENT, kHttpUserAgent);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, hop by hop, so each hop gets the proxy its own scheme and
        // host call for and the final response is known the moment its headers arrive.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
        // Otherwise ending a check (time limit or stop) while a name is being resolved waits for
        // the resolver thread, however long the system's resolver takes.
        curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
#endif
        applyTrust(h);
        return easy;
    }

    // Which way the server's certificate is invalid, for the failures a person can act on.
    static std::optional<std::string> invalidCertificate(const Transfer& transfer, std::string_view errorBuffer) {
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

    std::string describeFailure(CURL* easy, CURLcode code, const ProxyChoice& proxy, const Transfer& transfer) {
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

    std::vector<ProbeResult> run(const std::vector<ProbeRequest>& requests, std::stop_token stop,
                                 const std::function<void(std::size_t, const ProbeResult&)>& onDone,
                                 ProbeBounds bounds);
};

namespace {

// Holds the probe's turn for one call.
class Turn {
public:
    explicit Turn(std::mutex& mu, std::condition_variable_any& ended, bool& busy) : mu_(mu), ended_(ended), busy_(busy) {}
    ~Turn() {
        if (!held_) return;
        {
            std::lock_guard lock(mu_);
            busy_ = false;
        }
        ended_.notify_one();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // False when a stop request came first.
    bool take(std::stop_token stop) {
        std::unique_lock lock(mu_);
        if (busy_ && !ended_.wait(lock, stop, [this] { return !busy_; })) return false;
        busy_ = held_ = true;
        return true;
    }

private:
    std::mutex& mu_;
    std::condition_variable_any& ended_;
    bool& busy_;
    bool held_ = false;
};

ProbeResult cancelledResult(std::chrono::nanoseconds elapsed) {
    ProbeResult stopped;
    stopped.elapsed = elapsed;
    stopped.cancelled = true;
    stopped.error = "check cancelled";
    stopped.endedAt = std::chrono::system_clock::now();
    return stopped;
}

// One admitted check: its exchange, the handle it borrowed, where its redirects have led.
struct Check {
    std::size_t index = 0;
    std::string hostKey;
    Clock::time_point start{};
    std::optional<Transfer> transfer;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::string address;  // of the current hop
    ProxyChoice proxy;    // of the current hop
    int redirects = 0;
    bool inMulti = false;
};

}  // namespace

std::vector<ProbeResult> HttpProbe::Impl::run(const std::vector<ProbeRequest>& requests, std::stop_token stop,
                                              const std::function<void(std::size_t, const ProbeResult&)>& onDone,
                                              ProbeBounds bounds) {
    bounds.inFlight = std::max<std::size_t>(bounds.inFlight, 1);
    bounds.perHost = std::max<std::size_t>(bounds.perHost, 1);
    std::vector<ProbeResult> results(requests.size());
    std::vector<bool> ended(requests.size(), false);
    std::atomic<bool> stopped{false};
    std::stop_callback onStop(stop, [&stopped, m = multi.get()] {
        stopped.store(true);
        if (m) curl_multi_wakeup(m);
    });

    // Checks not yet admitted, in request order, each with the host it counts against.
    std::list<std::pair<std::size_t, std::string>> waiting;
    for (std::size_t i = 0; i < requests.size(); ++i) waiting.emplace_back(i, admissionHost(requests[i].url));
    std::map<std::string, std::size_t> perHost;
    std::list<Check> active;

    auto finish = [&](std::list<Check>::iterator at, ProbeResult result) {
        Check& check = *at;
        if (check.inMulti) curl_multi_remove_handle(multi.get(), check.easy.get());
        if (check.easy) idleEasy.push_back(std::move(check.easy));
        if (!check.hostKey.empty() && --perHost[check.hostKey] == 0) perHost.erase(check.hostKey);
        result.endedAt = std::chrono::system_clock::now();
        if (check.transfer && check.transfer->certificate) result.certificate = std::move(check.transfer->certificate);
        const std::size_t index = check.index;
        results[index] = std::move(result);
        ended[index] = true;
        active.erase(at);
        if (onDone && !stopped.load()) onDone(index, results[index]);
    };
    auto failed = [&](std::list<Check>::iterator at, const std::string& address, const std::string& cause) {
        ProbeResult result;
        result.elapsed = Clock::now() - at->start;
        result.error = redactUrlCredentials(address.empty() ? cause : address + ": " + cause);
        finish(at, std::move(result));
    };

    // Starts the check's current hop, or ends the check when the hop cannot start.
    auto startHop = [&](std::list<Check>::iterator at) {
        Check& check = *at;
        std::string problem;
        const std::optional<ParsedUrl> parsed = parseHttpUrl(check.address, problem);
        if (!parsed) return failed(at, check.address, problem);
        const auto remaining = check.transfer->deadline - Clock::now();
        if (remaining <= std::chrono::nanoseconds(0))
            return failed(at, check.address, "timed out after " + describeLimit(timeLimit));
        check.proxy = chooseProxy(*parsed);

        CURL* h = check.easy.get();
        Transfer& transfer = *check.transfer;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
        curl_easy_setopt(h, CURLOPT_URL, check.address.c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
        // Always explicit, so curl never consults the environment on its own.
        curl_easy_setopt(h, CURLOPT_PROXY, check.proxy.proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, check.proxy.noProxy.c_str());
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        curl_easy_setopt(h, CURLOPT_PRIVATE, &check);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &transfer);
        transfer.easy = h;
        transfer.anchors = &extraAnchors;
        // The requested address's own certificate is read, and only its connection may be forced new.
        const bool firstHop = transfer.hops == 0;
        if (firstHop) transfer.wantCertificate = parsed->scheme == "https" && requests[check.index].readCertificate;
        const bool fresh = firstHop && requests[check.index].freshConnection;
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, fresh ? 0L : 1L);
        transfer.startHop();
        if (CURLMcode code = curl_multi_add_handle(multi.get(), h); code != CURLM_OK)
            return failed(at, check.address, curl_multi_strerror(code));
        check.inMulti = true;
    };

    // Admits waiting checks in request order while both bounds allow; a check whose host is full
    // lets later ones to other hosts pass.
    auto admit = [&] {
        for (auto it = waiting.begin(); it != waiting.end() && active.size() < bounds.inFlight && !stopped.load();) {
            const std::string& key = it->second;
            if (!key.empty()) {
                auto count = perHost.find(key);
                if (count != perHost.end() && count->second >= bounds.perHost) {
                    ++it;
                    continue;
                }
            }
            Check& check = active.emplace_back();
            const auto at = std::prev(active.end());
            check.index = it->first;
            check.hostKey = std::move(it->second);
            it = waiting.erase(it);
            if (!check.hostKey.empty()) ++perHost[check.hostKey];
            const ProbeRequest& request = requests[check.index];
            check.address = request.url;
            // The check's clock and its time limit start here, at admission.
            check.start = Clock::now();
            check.transfer.emplace(request.expectedText, request.unexpectedText, check.start + timeLimit, stopped);
            check.easy = takeEasy();
            if (!multi || !headers || !check.easy) {
                failed(at, request.url, "cannot start an HTTP client (out of memory)");
                continue;
            }
            startHop(at);
        }
    };

    // A hop ended (curl reported it done): the check ends, or follows the redirect.
    auto hopEnded = [&](std::list<Check>::iterator at, CURLcode code) {
        Check& check = *at;
        curl_multi_remove_handle(multi.get(), check.easy.get());
        check.inMulti = false;
        const Clock::time_point endedAt = Clock::now();
        Transfer& transfer = *check.transfer;
        if (transfer.phase == Phase::Final) {
            // Whatever went wrong while the body streamed in, the bytes that arrived are the body.
            ProbeResult result;
            result.responded = true;
            result.elapsed = transfer.headersAt - check.start;
            result.bodyBytes = transfer.matcher.bytes();
            result.expectedFound = transfer.matcher.found();
            result.unexpectedFound = transfer.watchUnexpected && transfer.unexpected.found();
            result.status = transfer.status;
            result.reason = std::move(transfer.reason);
            return finish(at, std::move(result));
        }
        if (transfer.phase == Phase::Redirect && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
            char* next = nullptr;
            curl_easy_getinfo(check.easy.get(), CURLINFO_REDIRECT_URL, &next);
            if (!next) return failed(at, check.address, "redirected to an address that does not parse");
            if (++check.redirects > kMaxRedirects)
                return failed(at, requests[check.index].url,
                              "stopped after " + std::to_string(kMaxRedirects) + " redirects");
            check.address = next;
            return startHop(at);
        }
        ProbeResult result;
        result.elapsed = endedAt - check.start;
        result.error =
            redactUrlCredentials(check.address + ": " + describeFailure(check.easy.get(), code, check.proxy, transfer));
        finish(at, std::move(result));
    };

    admit();
    while (!active.empty() && !stopped.load()) {
        int running = 0;
        CURLMcode failure = curl_multi_perform(multi.get(), &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            void* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            const CURLcode code = message->data.result;
            for (auto it = active.begin(); it != active.end(); ++it) {
                if (&*it != owner) continue;
                hopEnded(it, code);
                break;
            }
            if (stopped.load()) break;
        }
        if (failure != CURLM_OK) {
            // The multi handle itself failed: every check in flight ends with its words.
            while (!active.empty() && !stopped.load())
                failed(active.begin(), active.front().address, curl_multi_strerror(failure));
        }
        admit();
        if (active.empty() || stopped.load()) break;
        // curl shortens the wait to its own next deadline; a stop request cuts it short.
        if (CURLMcode code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr); code != CURLM_OK) {
            while (!active.empty() && !stopped.load())
                failed(active.begin(), active.front().address, curl_multi_strerror(code));
            admit();
        }
    }

    // Stopped: whatever has not ended is cancelled, and its connection closed mid-transfer.
    for (Check& check : active) {
        if (check.inMulti) curl_multi_remove_handle(multi.get(), check.easy.get());
        if (check.easy) idleEasy.push_back(std::move(check.easy));
        results[check.index] = cancelledResult(Clock::now() - check.start);
        ended[check.index] = true;
    }
    active.clear();
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!ended[i]) results[i] = cancelledResult({});
    }
    return results;
}

HttpProbe::HttpProbe(std::chrono::nanoseconds timeLimit) : impl_(std::make_unique<Impl>(timeLimit)) {}

HttpProbe::~HttpProbe() = default;

ProbeResult HttpProbe::get(const std::string& url, std::string_view expectedText, std::stop_token stop) {
    return get(ProbeRequest{url, std::string(expectedText), {}}, stop);
}

ProbeResult HttpProbe::get(const ProbeRequest& request, std::stop_token stop) {
    Turn turn(impl_->mu, impl_->turnEnded, impl_->busy);
    if (!turn.take(stop) || stop.stop_requested()) return cancelledResult({});
    std::vector<ProbeResult> results = impl_->run({request}, stop, {}, {});
    return std::move(results.front());
}

std::vector<ProbeResult> HttpProbe::getAll(const std::vector<ProbeRequest>& requests, std::stop_token stop,
                                           const std::function<void(std::size_t, const ProbeResult&)>& onDone,
                                           ProbeBounds bounds) {
    Turn turn(impl_->mu, impl_->turnEnded, impl_->busy);
    if (!turn.take(stop) || stop.stop_requested()) return std::vector<ProbeResult>(requests.size(), cancelledResult({}));
    return impl_->run(requests, stop, onDone, bounds);
}

void HttpProbe::setExtraCaFile(std::string path) {
    Turn turn(impl_->mu, impl_->turnEnded, impl_->busy);
    turn.take({});
    impl_->extraAnchors = readTrustAnchors(path);
    for (auto& easy : impl_->idleEasy) impl_->applyTrust(easy.get());
}

}  // namespace tallowick
