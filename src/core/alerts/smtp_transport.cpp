// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/smtp_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace tallowick::smtp {
namespace {

// A reply line longer than this is not SMTP (RFC 5321 allows 512 octets); stop reading rather
// than buffer whatever a broken peer sends.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Safe to call with errno as the argument, because the value is copied into the parameter before
// anything here can change errno.
std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

// The oldest queued OpenSSL error as text, emptying the queue.
std::string opensslText() {
    // Takes one error and drops the rest, so a later failure on this thread cannot be explained by
    // a leftover. An empty queue gives an empty string, and startTls(), sendAll() and fillBuffer()
    // then put their own wording in its place.
    unsigned long code = ERR_get_error();
    std::string text;
    if (code != 0) {
        // The reason text is null for a code OpenSSL has no string for; the number is shown
        // instead.
        const char* reason = ERR_reason_error_string(code);
        text = reason ? reason : "TLS error " + std::to_string(code);
    }
    ERR_clear_error();
    return text;
}

// Whole seconds print without a fraction and others with three significant digits: 90000 ms gives
// "90s", 1500 ms gives "1.5s" and 1234 ms gives "1.23s".
std::string secondsText(std::chrono::milliseconds span) {
    char text[32];
    if (span.count() % 1000 == 0)
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(span.count() / 1000));
    else
        std::snprintf(text, sizeof text, "%.3gs", static_cast<double>(span.count()) / 1000.0);
    return text;
}

// Compares the span with the room left before adding, since the clock's count is signed and must
// not overflow. A huge limit therefore becomes time_point::max(), which acts as no deadline, while
// a zero or negative span returns `at`, a deadline that has already come.
Clock::time_point saturatingAdd(Clock::time_point at, std::chrono::milliseconds span) {
    if (span.count() <= 0) return at;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - at);
    if (span >= room) return Clock::time_point::max();
    return at + span;
}

// The socket BIO of OpenSSL writes with write(2), which raises SIGPIPE on a connection the peer
// has closed. This one sends with MSG_NOSIGNAL instead, so no signal disposition of the process
// matters.
int bioWrite(BIO* bio, const char* data, int size) {
    // The descriptor number itself is stored in the BIO's data pointer by startTls(). The BIO only
    // borrows it: no destroy hook is registered, so freeing the SSL object leaves the socket open
    // for Transport::close().
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t sent;
    do {
        sent = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // The retry flag is what makes SSL_get_error() answer SSL_ERROR_WANT_WRITE, which sends the
    // callers to waitFor(). Without it a full socket buffer would look like a broken connection.
    // Other errors return -1 with errno left for the caller to read.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

// Mirrors bioWrite(): an empty socket sets the read-retry flag and becomes SSL_ERROR_WANT_READ,
// while 0 passes the peer's end of stream on to OpenSSL.
int bioRead(BIO* bio, char* data, int size) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t got;
    do {
        got = ::recv(fd, data, static_cast<std::size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

// The handshake flushes its BIO and treats a result of 0 as failure, so flush must answer 1.
// Nothing is buffered here, as bioWrite() sends straight to the socket. Other commands are
// answered with 0, meaning not supported.
long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* socketMethod() {
    // The function-local static is built once even when several threads arrive together, and is
    // then shared by every connection for the life of the process.
    static const BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tallowick socket");
        if (made) {
            BIO_meth_set_write(made, bioWrite);
            BIO_meth_set_read(made, bioRead);
            BIO_meth_set_ctrl(made, bioControl);
        }
        return made;
    }();
    return method;
}

// Parsing the system's trust anchors takes about a tenth of a second, so one verifying context
// per set of anchors serves every delivery of the process (an SSL_CTX may be shared between
// threads once set up). The caller gets its own reference; null with `failure` set when the
// context cannot be made.
SSL_CTX* sharedClientContext(const std::string& extraCaFile, std::string& failure) {
    struct Free {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<SSL_CTX, Free>> made;

    // Held while the context is built, so threads that ask for the same anchors at once wait for a
    // single load instead of each doing their own.
    std::lock_guard lock(mu);
    // The key is the path and not the file's content: once a context is made, a change to that
    // file has no effect until the process restarts.
    auto& slot = made[extraCaFile];
    // A failed attempt leaves the slot null, so the next call tries again and a file that was
    // missing earlier can still be picked up.
    if (!slot) {
        std::unique_ptr<SSL_CTX, Free> ctx(SSL_CTX_new(TLS_client_method()));
        if (!ctx) {
            failure = "smtp: TLS set-up failed: " + opensslText();
            return nullptr;
        }
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(ctx.get());
        if (!extraCaFile.empty() && SSL_CTX_load_verify_locations(ctx.get(), extraCaFile.c_str(), nullptr) != 1) {
            failure = "smtp: cannot read trust anchors " + extraCaFile + ": " + opensslText();
            return nullptr;
        }
        // Loading anchors can leave errors queued even when it succeeds; they must not be taken
        // for the failure of a later call.
        ERR_clear_error();
        slot = std::move(ctx);
    }
    // The map keeps its own reference and the caller gets a second one, which ~Transport() gives
    // back. Without this the destructor would free the context under other connections.
    SSL_CTX_up_ref(slot.get());
    return slot.get();
}

// The buffer has the size of an IPv6 address, so it holds the result of either family. Brackets
// make the text fail both tests, which is why startTls() strips them first.
bool isIpText(const std::string& text) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// An address of any other family reads as "?", so the failure text can still be built.
std::string addressText(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, host, sizeof host);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, host, sizeof host);
    return host;
}

}  // namespace

// Runs on whichever thread requests the stop. Nothing reads the eventfd afterwards, so it stays
// readable and a poll that begins later returns at once too. The non-blocking descriptor keeps
// this write from holding up the requester.
void Transport::Wake::operator()() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
}

// The time for the whole exchange starts here, not at connect(), so any delay between the two is
// taken from it.
Transport::Transport(std::stop_token stop, std::chrono::milliseconds exchangeLimit)
    : stop_(std::move(stop)),
      exchangeEnd_(saturatingAdd(Clock::now(), exchangeLimit)),
      exchangeLimit_(exchangeLimit) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If the stop was already requested, the callback runs inside emplace(), so the eventfd has to
    // exist by then. Without an eventfd no callback is registered, and waitFor() notices a stop
    // only when its current poll ends, after 60 seconds at the latest.
    if (wakeFd_ >= 0) onStop_.emplace(stop_, Wake{wakeFd_});
}

Transport::~Transport() {
    // Destroying the callback waits for one that is running on another thread. Only then may
    // wakeFd_ be closed, or the callback could write to a descriptor number that has since been
    // reused.
    onStop_.reset();
    // Comes before SSL_free(), because close() still uses ssl_ to send its closing message.
    close();
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Transport::close() {
    // ssl_ outlives the socket, so a second close() must skip the shutdown: fd_ is then -1, while
    // the BIO still holds the old descriptor number. This makes close() harmless to repeat, and
    // encrypted() keeps its answer afterwards.
    if (ssl_ && fd_ >= 0) {
        ERR_clear_error();
        SSL_shutdown(ssl_);  // one try, never waiting: the peer may be gone
        ERR_clear_error();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Clock::time_point Transport::deadlineIn(std::chrono::milliseconds limit) const {
    // With a 30 s step limit and 10 s left in the exchange, the step gets 10 s.
    return std::min(saturatingAdd(Clock::now(), limit), exchangeEnd_);
}

// Picks the widest cause first: a cancellation, then the end of the exchange, and only then the
// step itself. `what` completes the sentence, as in "smtp: timed out during the TLS handshake".
IoFailure Transport::limitFailure(std::string_view what) const {
    if (stop_.stop_requested()) return {IoFailureKind::Limit, "smtp: delivery cancelled"};
    if (Clock::now() >= exchangeEnd_)
        return {IoFailureKind::Limit, "smtp: timed out: the exchange took longer than " + secondsText(exchangeLimit_)};
    return {IoFailureKind::Limit, "smtp: timed out " + std::string(what)};
}

std::optional<IoFailure> Transport::waitFor(Wait wait, Clock::time_point deadline, std::string_view what) {
    // Each turn checks the stop token and the clock again, so an interrupted poll, a wake through
    // the eventfd and a poll that ran out need no handling of their own.
    for (;;) {
        if (stop_.stop_requested()) return limitFailure(what);
        const auto now = Clock::now();
        if (now >= deadline) return limitFailure(what);
        // Rounded up, because 0.4 ms cut to 0 would make poll() return at once and spin until the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // Keeps the count within poll()'s int argument. A five-minute wait simply takes several
        // polls, as the loop works out the rest each time.
        const int timeout = left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
        pollfd fds[2] = {{fd_, static_cast<short>(wait == Wait::Read ? POLLIN : POLLOUT), 0},
                         {wakeFd_, POLLIN, 0}};
        // Without an eventfd only the first entry is passed, so the negative descriptor is never
        // looked at.
        const int ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) return IoFailure{IoFailureKind::Broken, "smtp: poll: " + errnoText(errno)};
        // Errors and hang-ups count as ready: the next read or write reports them.
        if (ready > 0 && fds[0].revents != 0) return std::nullopt;
    }
}

std::optional<IoFailure> Transport::connect(const std::string& host, const std::string& port,
                                            std::chrono::milliseconds perAddress) {
    const std::string address = host + ":" + port;
    // splitHostPort() accepts an address such as "mail:" and returns an empty port, which is
    // caught here.
    if (port.empty()) return IoFailure{IoFailureKind::Broken, "smtp: missing port in address " + address};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The resolver has its own time limits (resolv.conf); a loopback or listed name answers at once.
    const int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        // EAI_SYSTEM means the real cause is in errno; the other codes have texts of their own.
        std::string reason = resolved == EAI_SYSTEM ? errnoText(errno) : gai_strerror(resolved);
        return IoFailure{IoFailureKind::Broken, "smtp: cannot resolve " + address + ": " + reason};
    }
    // Frees the list on every return below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    // The first failure is the one reported: later addresses are usually fallbacks.
    std::optional<IoFailure> first;
    for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        // Serves both as the step name for a time-out and as the start of the error text, so
        // either one names the address that was tried.
        const std::string where = "connecting to " + addressText(entry->ai_addr) + " port " + port;
        const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                entry->ai_protocol);
        if (fd < 0) {
            if (!first) first = IoFailure{IoFailureKind::Broken, "smtp: socket: " + errnoText(errno)};
            continue;
        }
        // Set before waiting, since waitFor() polls fd_ and close() is what gives the descriptor
        // up when this address fails.
        fd_ = fd;
        int result = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
        if (result < 0 && errno == EINPROGRESS) {
            // Each address gets a fresh limit, though never beyond the end of the exchange.
            if (auto failed = waitFor(Wait::Write, deadlineIn(perAddress), where)) {
                close();
                // Only the address's own limit lets the loop go on. After a stop or the end of the
                // exchange each further attempt would fail at once, so this failure is returned
                // even if an earlier address had another one.
                if (stop_.stop_requested() || Clock::now() >= exchangeEnd_) return failed;  // no time left to try more
                if (!first) first = failed;
                continue;
            }
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                // Put back into errno so that a late refusal and an immediate one share the report
                // below.
                errno = error;
                result = -1;
            } else {
                result = 0;
            }
        }
        if (result == 0) {
            // Each command is one write awaiting its reply; the tail of a message must not wait
            // for an acknowledgement before it leaves.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return std::nullopt;
        }
        // Built before close(), which may change errno.
        if (!first) first = IoFailure{IoFailureKind::Broken, "smtp: " + where + ": " + errnoText(errno)};
        close();
    }
    if (!first) first = IoFailure{IoFailureKind::Broken, "smtp: no address found for " + address};
    return first;
}

std::optional<IoFailure> Transport::startTls(const std::string& serverName, const std::string& extraCaFile,
                                             std::chrono::milliseconds limit) {
    // Runs before the first handshake byte is read, because readLine() takes lines from this
    // buffer without knowing whether they came in clear or through TLS.
    inbox_.clear();
    ERR_clear_error();
    std::string failure;
    // This transport now owns a reference, which stays in ctx_ until the destructor even when a
    // later step fails.
    ctx_ = sharedClientContext(extraCaFile, failure);
    if (!ctx_) return IoFailure{IoFailureKind::Broken, failure};

    ssl_ = SSL_new(ctx_);
    BIO* bio = ssl_ ? BIO_new(socketMethod()) : nullptr;
    if (!bio) return IoFailure{IoFailureKind::Broken, "smtp: TLS set-up failed: " + opensslText()};
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    // The same BIO serves both directions. ssl_ takes it over, so SSL_free() releases it and it
    // must not be freed separately.
    SSL_set_bio(ssl_, bio, bio);
    // Partial writes let sendAll() advance as data leaves instead of waiting for the whole block.
    // The second mode allows a retried write to pass its data at another address.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // A host written in square brackets is an IPv6 address.
    std::string name = serverName;
    // "[::1]" becomes "::1", the form the address check below accepts.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (isIpText(name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str()) != 1)
            return IoFailure{IoFailureKind::Broken, "smtp: TLS set-up failed: " + opensslText()};
    } else {
        // A certificate for "*.example.com" still matches a host in that domain, but a pattern
        // such as "mail*.example.com" does not.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1 || SSL_set1_host(ssl_, name.c_str()) != 1)
            return IoFailure{IoFailureKind::Broken, "smtp: TLS set-up failed for " + name + ": " + opensslText()};
    }

    // Fixed once, outside the loop, so a server that answers in small pieces cannot extend the
    // handshake by renewing the limit.
    const auto deadline = deadlineIn(limit);
    for (;;) {
        // SSL_get_error() also looks at this thread's error queue, so an old entry could turn a
        // plain "try again" into a failure. Clearing errno likewise lets 0 after the call mean
        // that no system error was reported.
        ERR_clear_error();
        errno = 0;
        const int result = SSL_connect(ssl_);
        if (result == 1) return std::nullopt;
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (auto failed = waitFor(error == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write, deadline,
                                      "during the TLS handshake"))
                return failed;
            continue;
        }
        std::string reason;
        const long verified = SSL_get_verify_result(ssl_);
        // Asked first, because the reason the certificate was rejected says more than the general
        // handshake error that goes with it.
        if (verified != X509_V_OK) {
            reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified);
            ERR_clear_error();
        } else if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            reason = errno != 0 ? errnoText(errno) : "connection closed by the server";
        } else {
            reason = opensslText();
            if (reason.empty()) reason = "connection closed by the server";
        }
        return IoFailure{IoFailureKind::Broken, "smtp: TLS handshake with " + name + " failed: " + reason};
    }
}

std::optional<IoFailure> Transport::sendAll(std::string_view bytes, std::chrono::milliseconds limit) {
    if (fd_ < 0) return IoFailure{IoFailureKind::Broken, "smtp: connection closed"};
    // Covers all the bytes, however many writes and waits they take.
    const auto deadline = deadlineIn(limit);
    constexpr std::string_view what = "sending to the server";
    while (!bytes.empty()) {
        // waitFor() runs only when the socket is not ready, so a fast connection would otherwise
        // never notice a stop during a long message.
        if (stop_.stop_requested()) return limitFailure(what);
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            std::size_t written = 0;
            // The cap bounds one call only: for 3 GiB the loop offers at most 1 GiB at a time, and
            // moves on by what was really written.
            const int chunk = bytes.size() > (1 << 30) ? (1 << 30) : static_cast<int>(bytes.size());
            if (SSL_write_ex(ssl_, bytes.data(), static_cast<std::size_t>(chunk), &written) == 1) {
                bytes.remove_prefix(written);
                continue;
            }
            const int error = SSL_get_error(ssl_, 0);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                // A TLS write may first have to read protocol data, so the direction to wait for
                // comes from OpenSSL and not from the operation.
                if (auto failed = waitFor(error == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write, deadline, what))
                    return failed;
                continue;
            }
            std::string reason = error == SSL_ERROR_SYSCALL && errno != 0 ? errnoText(errno) : opensslText();
            return IoFailure{IoFailureKind::Broken, "smtp: write: " + (reason.empty() ? "TLS failure" : reason)};
        }
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            // A non-blocking send may take only part of the data; the next turn offers the rest.
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto failed = waitFor(Wait::Write, deadline, what)) return failed;
            continue;
        }
        return IoFailure{IoFailureKind::Broken, "smtp: write: " + errnoText(errno)};
    }
    return std::nullopt;
}

// Appends whatever one successful read brings, up to 4096 bytes, and returns without looking for a
// line end; readLine() calls it until it finds one. The deadline comes from the caller, so
// repeated calls share it.
std::optional<IoFailure> Transport::fillBuffer(Clock::time_point deadline) {
    constexpr std::string_view what = "waiting for the server's reply";
    char buffer[4096];
    for (;;) {
        if (stop_.stop_requested()) return limitFailure(what);
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            std::size_t got = 0;
            if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1) {
                inbox_.append(buffer, got);
                return std::nullopt;
            }
            const int error = SSL_get_error(ssl_, 0);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (auto failed = waitFor(error == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write, deadline, what))
                    return failed;
                continue;
            }
            if (error == SSL_ERROR_ZERO_RETURN)
                return IoFailure{IoFailureKind::Broken, "smtp: connection closed by the server"};
            std::string reason = error == SSL_ERROR_SYSCALL && errno != 0 ? errnoText(errno) : opensslText();
            // OpenSSL reports a connection that ended without a close_notify by this text. It gets
            // the same wording as an orderly close, which is also what the clear-text path says.
            if (reason.empty() || reason == "unexpected eof while reading") reason = "connection closed by the server";
            return IoFailure{IoFailureKind::Broken, "smtp: " + reason};
        }
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got > 0) {
            inbox_.append(buffer, static_cast<std::size_t>(got));
            return std::nullopt;
        }
        if (got == 0) return IoFailure{IoFailureKind::Broken, "smtp: connection closed by the server"};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto failed = waitFor(Wait::Read, deadline, what)) return failed;
            continue;
        }
        return IoFailure{IoFailureKind::Broken, "smtp: read: " + errnoText(errno)};
    }
}

std::optional<IoFailure> Transport::readLine(std::string& line, Clock::time_point deadline) {
    if (fd_ < 0) return IoFailure{IoFailureKind::Broken, "smtp: connection closed"};
    // Everything before this position is known to hold no line feed, so a line that arrives in
    // many pieces is not scanned again from its start.
    std::size_t searched = 0;
    for (;;) {
        const std::size_t end = inbox_.find('\n', searched);
        if (end != std::string::npos) {
            std::size_t length = end;
            // Drops one CR at most, and the length test covers an empty line.
            if (length > 0 && inbox_[length - 1] == '\r') --length;
            line.assign(inbox_, 0, length);
            // Later bytes stay for the next call: from "250-a\r\n250 b\r\n" this call returns
            // "250-a" and the next returns "250 b", with no read from the socket.
            inbox_.erase(0, end + 1);
            return std::nullopt;
        }
        // Tested only when no line end was found. At exactly 65536 bytes one more read is allowed,
        // so the buffer never grows past 65536 + 4096 = 69632 bytes here.
        if (inbox_.size() > kMaxLineBytes)
            return IoFailure{IoFailureKind::Broken, "smtp: the server's reply line is too long"};
        searched = inbox_.size();
        if (auto failed = fillBuffer(deadline)) return failed;
    }
}

std::optional<HostPort> splitHostPort(std::string_view address) {
    // For "[::1]:587" the bracket closes at index 4, so the host is "::1" and the port "587". A
    // missing "]" or anything but a colon right after it gives nullopt.
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return std::nullopt;
        return HostPort{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
    }
    // Splits at the last colon. Neither part is checked here: "mail:" gives an empty port and
    // ":25" an empty host.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return HostPort{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

}  // namespace tallowick::smtp
