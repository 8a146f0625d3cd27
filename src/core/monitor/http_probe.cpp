// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's driver: one multi handle and a pool of easy handles, many checks side by side on the
// calling thread within the bounds, each check's hops started and followed here. What one
// transfer carries and how its callbacks read the answer is in http_transfer.cpp.
#include "monitor/http_probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/redact.h"
#include "monitor/http_route.h"
#include "monitor/http_transfer.h"

namespace tallowick {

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

    // One call's checks, driven by a BatchRun.
    class BatchRun;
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

// One call of getAll (or get) on the probe's handles: admits checks within the bounds, starts
// their hops, follows redirects, and hands each result back as its check ends. Lives on the
// calling thread's stack for that call only.
class HttpProbe::Impl::BatchRun {
public:
    using OnDone = std::function<void(std::size_t, const ProbeResult&)>;

    BatchRun(Impl& probe, const std::vector<ProbeRequest>& requests, std::stop_token stop,
             const OnDone& onDone, ProbeBounds bounds)
        : probe_(probe), requests_(requests), onDone_(onDone), bounds_(bounds), results_(requests.size()),
          ended_(requests.size(), false),
          onStop_(stop, [this, m = probe.multi.get()] {
              stopped_.store(true);
              if (m) curl_multi_wakeup(m);
          }) {
        bounds_.inFlight = std::max<std::size_t>(bounds_.inFlight, 1);
        bounds_.perHost = std::max<std::size_t>(bounds_.perHost, 1);
        for (std::size_t i = 0; i < requests.size(); ++i) waiting_.emplace_back(i, admissionHost(requests[i].url));
    }
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // Drives every check to its end, or until a stop request; gives the results in request order.
    std::vector<ProbeResult> drive() {
        admit();
        while (!active_.empty() && !stopped_.load()) {
            int running = 0;
            CURLMcode failure = curl_multi_perform(multi(), &running);
            takeEndedHops();
            if (failure != CURLM_OK) failEveryActive(failure);
            admit();
            if (active_.empty() || stopped_.load()) break;
            // curl shortens the wait to its own next deadline; a stop request cuts it short.
            if (CURLMcode code = curl_multi_poll(multi(), nullptr, 0, 1000, nullptr); code != CURLM_OK) {
                failEveryActive(code);
                admit();
            }
        }
        cancelUnended();
        return std::move(results_);
    }

private:
    using At = std::list<Check>::iterator;

    CURLM* multi() const { return probe_.multi.get(); }

    // Ends a check with its result, gives its handle back and tells onDone.
    void finish(At at, ProbeResult result) {
        Check& check = *at;
        if (check.inMulti) curl_multi_remove_handle(multi(), check.easy.get());
        if (check.easy) probe_.idleEasy.push_back(std::move(check.easy));
        if (!check.hostKey.empty() && --perHost_[check.hostKey] == 0) perHost_.erase(check.hostKey);
        result.endedAt = std::chrono::system_clock::now();
        if (check.transfer && check.transfer->certificate) result.certificate = std::move(check.transfer->certificate);
        const std::size_t index = check.index;
        results_[index] = std::move(result);
        ended_[index] = true;
        active_.erase(at);
        if (onDone_ && !stopped_.load()) onDone_(index, results_[index]);
    }

    void fail(At at, const std::string& address, const std::string& cause) {
        ProbeResult result;
        result.elapsed = Clock::now() - at->start;
        result.error = redactUrlCredentials(address.empty() ? cause : address + ": " + cause);
        finish(at, std::move(result));
    }

    // The multi handle itself failed: every check in flight ends with its words.
    void failEveryActive(CURLMcode code) {
        while (!active_.empty() && !stopped_.load()) fail(active_.begin(), active_.front().address, curl_multi_strerror(code));
    }

    // Starts the check's current hop, or ends the check when the hop cannot start.
    void startHop(At at) {
        Check& check = *at;
        std::string problem;
        const std::optional<ParsedUrl> parsed = parseHttpUrl(check.address, problem);
        if (!parsed) return fail(at, check.address, problem);
        const auto remaining = check.transfer->deadline - Clock::now();
        if (remaining <= std::chrono::nanoseconds(0))
            return fail(at, check.address, "timed out after " + describeLimit(probe_.timeLimit));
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
        transfer.anchors = &probe_.extraAnchors;
        // The requested address's own certificate is read, and only its connection may be forced new.
        const bool firstHop = transfer.hops == 0;
        if (firstHop) transfer.wantCertificate = parsed->scheme == "https" && requests_[check.index].readCertificate;
        const bool fresh = firstHop && requests_[check.index].freshConnection;
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, fresh ? 0L : 1L);
        transfer.startHop();
        if (CURLMcode code = curl_multi_add_handle(multi(), h); code != CURLM_OK)
            return fail(at, check.address, curl_multi_strerror(code));
        check.inMulti = true;
    }

    // Whether the host a waiting check counts against has a slot free.
    bool hostHasRoom(const std::string& key) const {
        if (key.empty()) return true;
        auto count = perHost_.find(key);
        return count == perHost_.end() || count->second < bounds_.perHost;
    }

    // Admits waiting checks in request order while both bounds allow; a check whose host is full
    // lets later ones to other hosts pass.
    void admit() {
        for (auto it = waiting_.begin(); it != waiting_.end() && active_.size() < bounds_.inFlight && !stopped_.load();) {
            if (!hostHasRoom(it->second)) {
                ++it;
                continue;
            }
            Check& check = active_.emplace_back();
            const At at = std::prev(active_.end());
            check.index = it->first;
            check.hostKey = std::move(it->second);
            it = waiting_.erase(it);
            if (!check.hostKey.empty()) ++perHost_[check.hostKey];
            const ProbeRequest& request = requests_[check.index];
            check.address = request.url;
            // The check's clock and its time limit start here, at admission.
            check.start = Clock::now();
            check.transfer.emplace(request.expectedText, request.unexpectedText, check.start + probe_.timeLimit,
                                   stopped_);
            check.easy = probe_.takeEasy();
            if (!probe_.multi || !probe_.headers || !check.easy) {
                fail(at, request.url, "cannot start an HTTP client (out of memory)");
                continue;
            }
            startHop(at);
        }
    }

    // Hands each hop curl reports done to hopEnded.
    void takeEndedHops() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            void* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            const CURLcode code = message->data.result;
            for (auto it = active_.begin(); it != active_.end(); ++it) {
                if (&*it != owner) continue;
                hopEnded(it, code);
                break;
            }
            if (stopped_.load()) break;
        }
    }

    // A hop ended (curl reported it done): the check ends, or follows the redirect.
    void hopEnded(At at, CURLcode code) {
        Check& check = *at;
        curl_multi_remove_handle(multi(), check.easy.get());
        check.inMulti = false;
        const Clock::time_point endedAt = Clock::now();
        Transfer& transfer = *check.transfer;
        if (transfer.phase == Phase::Final) return finish(at, answered(check));
        if (transfer.phase == Phase::Redirect && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
            char* next = nullptr;
            curl_easy_getinfo(check.easy.get(), CURLINFO_REDIRECT_URL, &next);
            if (!next) return fail(at, check.address, "redirected to an address that does not parse");
            if (++check.redirects > HttpProbe::kMaxRedirects)
                return fail(at, requests_[check.index].url,
                            "stopped after " + std::to_string(HttpProbe::kMaxRedirects) + " redirects");
            check.address = next;
            return startHop(at);
        }
        ProbeResult result;
        result.elapsed = endedAt - check.start;
        result.error = redactUrlCredentials(
            check.address + ": " + describeFailure(check.easy.get(), code, check.proxy, transfer, probe_.timeLimit));
        finish(at, std::move(result));
    }

    // The result of a check whose final answer came: whatever went wrong while the body streamed
    // in, the bytes that arrived are the body.
    static ProbeResult answered(Check& check) {
        Transfer& transfer = *check.transfer;
        ProbeResult result;
        result.responded = true;
        result.elapsed = transfer.headersAt - check.start;
        result.bodyBytes = transfer.matcher.bytes();
        result.expectedFound = transfer.matcher.found();
        result.unexpectedFound = transfer.watchUnexpected && transfer.unexpected.found();
        result.status = transfer.status;
        result.reason = std::move(transfer.reason);
        return result;
    }

    // Stopped: whatever has not ended is cancelled, and its connection closed mid-transfer.
    void cancelUnended() {
        for (Check& check : active_) {
            if (check.inMulti) curl_multi_remove_handle(multi(), check.easy.get());
            if (check.easy) probe_.idleEasy.push_back(std::move(check.easy));
            results_[check.index] = cancelledResult(Clock::now() - check.start);
            ended_[check.index] = true;
        }
        active_.clear();
        for (std::size_t i = 0; i < results_.size(); ++i) {
            if (!ended_[i]) results_[i] = cancelledResult({});
        }
    }

    Impl& probe_;
    const std::vector<ProbeRequest>& requests_;
    const OnDone& onDone_;
    ProbeBounds bounds_;
    std::vector<ProbeResult> results_;
    std::vector<bool> ended_;
    std::atomic<bool> stopped_{false};
    std::stop_callback<std::function<void()>> onStop_;
    // Checks not yet admitted, in request order, each with the host it counts against.
    std::list<std::pair<std::size_t, std::string>> waiting_;
    std::map<std::string, std::size_t> perHost_;  // admitted checks by the host they count against
    std::list<Check> active_;
};


std::vector<ProbeResult> HttpProbe::Impl::run(const std::vector<ProbeRequest>& requests, std::stop_token stop,
                                              const std::function<void(std::size_t, const ProbeResult&)>& onDone,
                                              ProbeBounds bounds) {
    BatchRun batch(*this, requests, stop, onDone, bounds);
    return batch.drive();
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
