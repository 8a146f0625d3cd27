// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/http_post.h"

#include <cerrno>
#include <cstring>

#include "alerts/smtp_client.h"
#include "base/redact.h"

namespace tallowick {
namespace {

// Sends one HTTP POST through libcurl and reduces the outcome to a status, a short readable answer
// and a failure text. post() checks the address, picks the proxy and builds the header list before
// it opens any connection, then drives the transfer in a loop that a stop request can break. While
// the transfer runs, the callbacks fill an Exchange with the start of the body and curl's own
// error text. Afterwards the result is worded either from the curl error or from the HTTP status.
struct Exchange {
    std::string answer;
    const std::vector<X509Ptr>* anchors = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Claims the whole chunk even when part of it is dropped, because curl takes any smaller count as
// a write error and would fail a delivery the server had accepted.
std::size_t onAnswer(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    // One byte past the shown part, so a character cut at the edge can be recognised as cut.
    const std::size_t room = kAnswerShownBytes + 4 > exchange.answer.size() ? kAnswerShownBytes + 4 - exchange.answer.size() : 0;
    exchange.answer.append(data, std::min(bytes, room));
    return bytes;
}

// curl calls this once it has set up the TLS context and before the handshake, so the extra
// anchors count in the check of the server's certificate. `user` is the poster's own anchor list.
CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    addTrustAnchors(static_cast<SSL_CTX*>(sslContext), *static_cast<const std::vector<X509Ptr>*>(user));
    return CURLE_OK;
}

// The first kAnswerShownBytes bytes, never ending inside a character.
std::string shownAnswer(std::string_view answer) {
    // When byte 200 is the second byte of a character that began at 199, the cut steps back to 199
    // and 199 bytes are shown. This works only because onAnswer keeps bytes beyond the limit to
    // look at.
    if (answer.size() > kAnswerShownBytes) {
        std::size_t cut = kAnswerShownBytes;
        while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
        answer = answer.substr(0, cut);
    }
    return escapeControlCharacters(answer);
}

// A line end inside a value would start a header of its own, so "a\r\nB: c" is sent as the single
// value "aB: c".
std::string headerLine(const std::string& name, const std::string& value) {
    std::string line = name + ": ";
    for (char c : value)
        if (c != '\r' && c != '\n') line += c;
    return line;
}

// Puts curl's result code into words for the user. Codes without a wording of their own fall back
// to the detail curl left in the error buffer, so `easy` and `exchange` must still be alive here.
std::string transportFailure(CURLcode code, const Exchange& exchange, CURL* easy, const ProxyChoice& proxy,
                             std::chrono::nanoseconds limit) {
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "timed out after " + describeLimit(limit);
        case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
        case CURLE_COULDNT_RESOLVE_PROXY: return "proxy host not found (" + shownProxy(proxy.proxy) + ")";
        case CURLE_COULDNT_CONNECT: {
            // The system's errno tells a refused connection from an unreachable network, which the
            // curl code alone does not. With a proxy in use, the proxy is named, since that is the
            // host that could not be reached.
            const std::string cause = osErrno ? lowerFirst(std::strerror(static_cast<int>(osErrno))) : "could not connect";
            if (!proxy.proxy.empty()) return "cannot connect to proxy " + shownProxy(proxy.proxy) + " (" + cause + ")";
            return cause;
        }
        case CURLE_PEER_FAILED_VERIFICATION: return "certificate problem: " + detailOf(exchange.errorBuffer, code);
        case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed: " + detailOf(exchange.errorBuffer, code);
        case CURLE_GOT_NOTHING: return "the server closed the connection without answering";
        default: return detailOf(exchange.errorBuffer, code);
    }
}

}  // namespace

HttpPoster::HttpPoster(std::chrono::nanoseconds timeLimit, std::string extraCaFile)
    : timeLimit_(timeLimit), anchors_(readTrustAnchors(extraCaFile)) {
    initCurlOnce();
}

HttpPoster::~HttpPoster() = default;

PostAnswer HttpPoster::post(const HttpPost& request, std::stop_token stop) const {
    PostAnswer result;
    std::string problem;
    const std::optional<ParsedUrl> parsed = parseHttpUrl(request.url, problem);
    if (!parsed) {
        // The parser's message may quote the address, so credentials are taken out before it
        // becomes a failure text.
        result.failure = redactUrlCredentials(problem);
        return result;
    }
    const ProxyChoice proxy = chooseProxy(*parsed);
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    // An empty value takes out a header curl would add on its own: the channel gets what the
    // sender wrote and nothing else, and no body waits for a "100 Continue".
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept:"));
    for (const char* removed : {"Expect:", "Proxy-Connection:"})
        if (headers && !curl_slist_append(headers.get(), removed)) headers.reset();
    // An append that fails returns null and leaves the old list alone. Resetting `headers` then
    // makes the remaining appends skip, so the one check below covers them all.
    for (const auto& [name, value] : request.headers)
        if (headers && !curl_slist_append(headers.get(), headerLine(name, value).c_str())) headers.reset();
    if (!multi || !easy || !headers) {
        result.failure = "cannot start an HTTP client (out of memory)";
        return result;
    }

    Exchange exchange;
    CURL* h = easy.get();
    // Rounded up, so 1.5 ms becomes 2 ms. At least 1 is passed on below, because curl reads a
    // timeout of 0 as no limit at all.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeLimit_).count();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets a body contain NUL bytes. curl does not copy the data given as
    // POSTFIELDS, so `request` must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, kHttpUserAgent);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would not be sound in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
    // Set even when no proxy was chosen, because an unset option would let curl take one from the
    // environment.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onAnswer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!anchors_.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &anchors_);
#if LIBCURL_VERSION_NUM >= 0x075700
        curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    }
#if LIBCURL_VERSION_NUM >= 0x075700
    // Lets the handle be cleaned up without waiting for a name lookup that still hangs, so a
    // timeout or a stop returns promptly.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
#endif

    // Driven through a multi handle of its own, so a stop request wakes the wait at once.
    std::stop_callback onStop(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    curl_multi_add_handle(multi.get(), h);
    std::optional<CURLcode> done;
    while (!done && !stop.stop_requested()) {
        int running = 0;
        if (CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
            result.failure = curl_multi_strerror(code);
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE) done = message->data.result;
        if (done || running == 0) break;
        // A wakeup that arrives just before this call is not lost: the poll then returns at once
        // and the loop sees the stop.
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);
    // Checked before the outcome, so a stop wins even over a transfer that has just finished.
    if (stop.stop_requested()) {
        result.cancelled = true;
        result.failure = "delivery cancelled";
        return result;
    }
    if (result.failure) return result;
    if (!done) done = CURLE_GOT_NOTHING;
    if (*done != CURLE_OK) {
        result.failure = escapeControlCharacters(
            redactUrlCredentials(transportFailure(*done, exchange, h, proxy, timeLimit_)));
        return result;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    result.answer = shownAnswer(exchange.answer);
    // Redirects are not followed, so a 302 ends here as a failure too. A 404 with the body "no
    // such hook" reads "HTTP 404: no such hook", and with no body just "HTTP 404".
    if (status < 200 || status > 299)
        result.failure = "HTTP " + std::to_string(status) + (result.answer.empty() ? "" : ": " + result.answer);
    return result;
}

}  // namespace tallowick
