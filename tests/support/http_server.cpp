// SPDX-License-Identifier: GPL-3.0-or-later
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace tallowick::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Tested before each further read, so a head still without its blank line can pass this limit by
// up to one 16 KiB read before serve() gives up on the connection.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::string_view kFillerLine = "<p>the quick brown fox jumps over the lazy dog 0123456789</p>\n";

// The sizes are compared first because std::equal walks `b` for as long as `a` lasts. The casts
// keep bytes above 0x7f from reaching std::tolower as negative values, which it does not accept.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Used when a route sets no reason of its own. A status outside this list still gets a word, so
// 418 goes out as "418 Status".
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Filler text, long enough that any piece of the generated body is one slice of it.
const std::string& fillerBlock() {
    // Built once, on first use, then only read, so the connection threads can share it without a
    // lock. The extra line matters: a slice may start up to 61 bytes in (the line has 62) and must
    // still have 64 KiB ahead of it.
    static const std::string block = [] {
        std::string text;
        while (text.size() < kPieceBytes + kFillerLine.size()) text += kFillerLine;
        return text;
    }();
    return block;
}

// How a wait ended. Timeout also stands for a gate that opened, and Gone covers a stopping server
// and a failed poll as well as a lost peer.
enum class Wait { Ready, Timeout, Gone };

// One accepted connection, plain or TLS, over a non-blocking socket. Every wait also watches the
// server's wake descriptor, so stopping the server ends it at once.
class Stream {
public:
    // Takes over `fd` and `ssl` and releases both in the destructor; `wakeFd` stays the server's.
    // A null `ssl` means a plain connection, and each method branches on that.
    Stream(int fd, SSL* ssl, int wakeFd) : fd_(fd), ssl_(ssl), wakeFd_(wakeFd) {}
    ~Stream() {
        if (ssl_) {
            SSL_shutdown(ssl_);  // best effort: the socket does not block
            // SSL_set_fd does not hand the descriptor over to the SSL object, so freeing it leaves
            // the socket open and the close that follows is the only one.
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The deadline is fixed before the loop, so all rounds of the handshake share 30 seconds and a
    // client that sends a little at a time cannot stretch it. A plain connection has nothing to do
    // here.
    bool handshake() {
        if (!ssl_) return true;
        const auto until = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            // SSL_get_error also looks at this thread's error queue, so an entry left there by an
            // earlier call could turn a simple "want read" into a failure.
            ERR_clear_error();
            const int r = SSL_accept(ssl_);
            if (r == 1) return true;
            const int error = SSL_get_error(ssl_, r);
            short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (!events || wait(events, until) != Wait::Ready) return false;
        }
    }

    // Some bytes, or 0 when the peer closed, an error came, or the server stops.
    std::size_t readSome(char* buffer, std::size_t size) {
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                const int r = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
                if (r > 0) return static_cast<std::size_t>(r);
                const int error = SSL_get_error(ssl_, r);
                // A TLS read may need the socket to be writable first, and a write may need it
                // readable, so the wait follows what OpenSSL asks for and not the direction of the
                // call.
                short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
                if (!events || wait(events, Clock::time_point::max()) != Wait::Ready) return 0;
            } else {
                const ssize_t r = ::recv(fd_, buffer, size, 0);
                if (r > 0) return static_cast<std::size_t>(r);
                if (r == 0) return 0;
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
                if (wait(POLLIN, Clock::time_point::max()) != Wait::Ready) return 0;
            }
        }
    }

    bool writeAll(std::string_view data) {
        while (!data.empty()) {
            if (ssl_) {
                ERR_clear_error();
                // The length parameter is an int, so larger data goes out in steps of at most 1
                // GiB. Partial writes are switched on in the context, so `r` may be less than was
                // offered and the loop goes on from there. After a wait the call is repeated with
                // the same data, as OpenSSL requires.
                const int r = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
                if (r > 0) {
                    data.remove_prefix(static_cast<std::size_t>(r));
                    continue;
                }
                const int error = SSL_get_error(ssl_, r);
                short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
                if (!events || wait(events, Clock::time_point::max()) != Wait::Ready) return false;
            } else {
                // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE, which ends in
                // false here, instead of raising SIGPIPE.
                const ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (r > 0) {
                    data.remove_prefix(static_cast<std::size_t>(r));
                    continue;
                }
                if (r < 0 && errno == EINTR) continue;
                if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
                if (wait(POLLOUT, Clock::time_point::max()) != Wait::Ready) return false;
            }
        }
        return true;
    }

    // Waits `span` (for ever when max); false when the peer hangs up or the server stops first.
    bool pause(Clock::duration span) {
        const auto until = span == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + span;
        // No events are asked for, so bytes the client sends meanwhile do not cut the pause short;
        // they stay in the socket for the next readSome().
        return wait(0, until) == Wait::Timeout;
    }

    // Waits until `gateFd` turns readable; false when the peer hangs up or the server stops first.
    bool waitForGate(int gateFd) { return wait(0, Clock::time_point::max(), gateFd) == Wait::Timeout; }

private:
    // Waits for `events` on the socket (0: only for a hang-up) until `until`, or until `gateFd`
    // (when given) turns readable, which counts as the time being up.
    Wait wait(short events, Clock::time_point until, int gateFd = -1) {
        // Each pass works out the remaining time again, so signals and early wake-ups do not
        // lengthen the wait. Of several things ready at once, the server's stop comes first, then
        // the gate, then the socket.
        for (;;) {
            pollfd fds[3] = {{fd_, static_cast<short>(events | POLLRDHUP), 0}, {wakeFd_, POLLIN, 0}, {gateFd, POLLIN, 0}};
            int timeoutMs = -1;
            if (until != Clock::time_point::max()) {
                const auto left = until - Clock::now();
                if (left <= Clock::duration::zero()) return Wait::Timeout;
                // Rounded up, so that 0.4 ms left becomes 1 and not 0, which would spin. Capped at
                // a minute to fit the int: with 90 s left, poll runs for up to 60 s, then for the
                // remaining 30 s.
                timeoutMs = static_cast<int>(std::min<long long>(
                    std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60'000));
            }
            const int r = ::poll(fds, gateFd >= 0 ? 3 : 2, timeoutMs);
            if (r < 0 && errno != EINTR) return Wait::Gone;
            // A poll that ran out of time also comes back here; Timeout is returned by the check
            // above, once the deadline has really passed.
            if (r <= 0) continue;
            if (fds[1].revents) return Wait::Gone;
            if (gateFd >= 0 && fds[2].revents) return Wait::Timeout;
            if (fds[0].revents & (events)) return Wait::Ready;
            // A half-close still lets buffered requests be read; only a pure wait treats it as gone.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::Gone;
            // Without POLLIN this covers the pure waits, and also a wait to write when the socket
            // has no room yet, since a writable one has already returned Ready.
            if ((fds[0].revents & POLLRDHUP) && !(events & POLLIN)) return Wait::Gone;
            if (fds[0].revents & POLLRDHUP) return Wait::Ready;  // reading will see the end
        }
    }

    int fd_;
    SSL* ssl_;
    int wakeFd_;
};

struct ParsedRequest {
    RecordedRequest record;
    bool closeAfter = false;
    std::uint64_t contentLength = 0;
};

// Takes the request line and header lines, the last one still with its CRLF but without the blank
// line. Returns nullopt for a request line with fewer than two spaces or a header line without a
// colon, and serve() then closes the connection without an answer.
std::optional<ParsedRequest> parseHead(std::string_view head) {
    ParsedRequest parsed;
    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // The target is all that lies between the first and the last space. In "GET /a HTTP/1.1" these
    // are at 3 and 6, so the target is the two characters from 4, "/a".
    if (first == std::string_view::npos || last == first) return std::nullopt;
    parsed.record.method = std::string(line.substr(0, first));
    parsed.record.target = std::string(line.substr(first + 1, last - first - 1));
    parsed.record.version = std::string(line.substr(last + 1));
    // `lineEnd` is the CRLF that ended the line before. The loop stops when nothing follows it, as
    // after the last header.
    while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        line = head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string name(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        if (equalsNoCase(name, "connection") && equalsNoCase(value, "close")) parsed.closeAfter = true;
        // If the header is repeated, the last one counts; text that does not start with a number
        // gives 0, so no body is read.
        if (equalsNoCase(name, "content-length")) parsed.contentLength = std::strtoull(value.c_str(), nullptr, 10);
        parsed.record.headers.emplace_back(std::move(name), std::move(value));
    }
    if (parsed.record.version == "HTTP/1.0") parsed.closeAfter = true;
    return parsed;
}

// Writes the body of `route`: filler then the route's own bytes, in pieces, paced and possibly
// stalled. False when the connection must close.
bool sendBody(Stream& stream, const HttpRoute& route) {
    const std::uint64_t total = route.generatedBytes + route.body.size();
    // A stall point at or past the end of the body has no effect, as the limit is then the full
    // length and the body is finished normally.
    const std::uint64_t limit = route.stallAfter ? std::min(*route.stallAfter, total) : total;
    const std::size_t pieceSize = route.trickleBytes ? route.trickleBytes : kPieceBytes;
    const std::string& filler = fillerBlock();
    std::string piece;
    for (std::uint64_t offset = 0; offset < limit;) {
        piece.clear();
        // A piece may span filler and route bytes. With 100 generated bytes, a body of 20 and
        // pieces of 80, the first piece is filler 0 to 80; the second takes 20 bytes of filler,
        // then the 20 of the body.
        const std::uint64_t pieceEnd = std::min<std::uint64_t>(offset + pieceSize, limit);
        while (offset < pieceEnd) {
            if (offset < route.generatedBytes) {
                // Carries the filler line on where the last piece left it: offset 80 is 18 bytes
                // into the second line. The body thus has the same bytes whatever the piece size.
                const std::size_t phase = offset % kFillerLine.size();
                const auto n = static_cast<std::size_t>(
                    std::min<std::uint64_t>({pieceEnd, route.generatedBytes}) - offset);
                // A trickle size above 64 KiB can ask for more than the block holds from this
                // phase on; the inner loop then comes round for the rest.
                const std::size_t take = std::min(n, filler.size() - phase);
                piece.append(filler, phase, take);
                offset += take;
            } else {
                const auto at = static_cast<std::size_t>(offset - route.generatedBytes);
                const auto take = static_cast<std::size_t>(pieceEnd - offset);
                piece.append(route.body, at, take);
                offset += take;
            }
        }
        // Each piece becomes one chunk, with its size in hex before the data. `piece` is never
        // empty here, which matters because a chunk of size 0 would end the body early.
        if (route.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            piece.insert(0, size);
            piece += "\r\n";
        }
        if (!stream.writeAll(piece)) return false;
        // No pause after the last piece, so the end of the body or the stall follows at once.
        if (route.trickleDelay.count() > 0 && offset < limit && !stream.pause(route.trickleDelay)) return false;
    }
    // The head has already promised the full body, or a final chunk, so the connection cannot be
    // used again. It is held open in silence until the client leaves or the server stops.
    if (limit < total) {
        stream.pause(Clock::duration::max());
        return false;
    }
    if (route.chunked && !stream.writeAll("0\r\n\r\n")) return false;
    return true;
}

// Pulls input from `nextInput`, which gets an empty string to fill and returns whether more will
// follow. What it supplies along with false is still compressed, as the last part. The caller need
// not hold the whole input at once, only the compressed result.
std::string gzipStream(const std::function<bool(std::string&)>& nextInput) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    std::string input;
    char buffer[64 * 1024];
    bool more = true;
    while (more) {
        input.clear();
        more = nextInput(input);
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(input.size());
        const int flush = more ? Z_NO_FLUSH : Z_FINISH;
        // A completely filled buffer may mean that deflate has more to give, so it is called again
        // until it leaves some room. `input` must stay unchanged until then, as the stream points
        // into it.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

}  // namespace

// Names match in any case, and of repeated headers the first one received is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsNoCase(key, name)) return value;
    }
    return std::nullopt;
}

std::string gzipCompress(std::string_view data) {
    bool given = false;
    return gzipStream([&](std::string& input) {
        if (!given) input.assign(data);
        given = true;
        return false;
    });
}

// Feeds one block of at most 1 MiB over and over, so memory does not grow with `count`: 2.5 MiB
// takes three rounds, of 1, 1 and 0.5. A count of 0 gives a valid empty gzip stream.
std::string gzipRepeated(char byte, std::uint64_t count) {
    const std::string block(1 << 20, byte);
    std::uint64_t left = count;
    return gzipStream([&](std::string& input) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        input.assign(block, 0, take);
        left -= take;
        return left > 0;
    });
}

// Returns a gzip stream whose content is itself a gzip stream, which holds `prefix` followed by
// `count` times `byte`.
std::string gzipTwice(std::string_view prefix, char byte, std::uint64_t count) {
    // The inner stream is assembled rather than computed: after a full flush deflate has forgotten
    // all it saw, so every further megabyte of the same byte compresses to the same bytes, and the
    // trailer's checksum of the whole is combined arithmetically.
    constexpr std::size_t kChunk = 1 << 20;
    const std::string chunk(kChunk, byte);
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    auto deflateSome = [&z](std::string_view input, int flush) {
        std::string out;
        char buffer[64 * 1024];
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        z.avail_in = static_cast<uInt>(input.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };

    // Splits the repeated bytes into a first chunk, whole units and a remainder. 3.5 MiB gives a
    // first chunk of 1 MiB, 2 units and a rest of 0.5 MiB. The first chunk stands apart because
    // the prefix is still in deflate's memory and may change how it is compressed.
    const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk));
    const std::uint64_t units = (count - first) / kChunk;
    const auto rest = static_cast<std::size_t>((count - first) % kChunk);
    std::string head = deflateSome(prefix, Z_NO_FLUSH);
    // The full flush also ends the output on a byte boundary, so that copies of `unit` can simply
    // be appended.
    head += deflateSome(std::string_view(chunk).substr(0, first), Z_FULL_FLUSH);
    std::string unit;
    if (units > 0) unit = deflateSome(chunk, Z_FULL_FLUSH);
    // The assembly rests on every unit being the same bytes, so a second one is really compressed
    // and compared. With a single unit nothing is repeated and there is nothing to check.
    if (units > 1 && deflateSome(chunk, Z_FULL_FLUSH) != unit) {
        deflateEnd(&z);
        throw std::runtime_error("deflate does not repeat itself after a full flush");
    }
    // The stream has been fed at most two units, however many the result will hold, so the trailer
    // at the end of this part does not describe the assembled data and is replaced below.
    std::string tail = deflateSome(std::string_view(chunk).substr(0, rest), Z_FINISH);
    deflateEnd(&z);

    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(first));
    const uLong unitCrc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(kChunk));
    // Combining needs only the two checksums and the length of the second part, so no megabyte is
    // read again. The order must be that of the data: prefix, first chunk, units, rest.
    for (std::uint64_t i = 0; i < units; ++i) crc = crc32_combine(crc, unitCrc, kChunk);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(rest));
    const std::uint64_t total = prefix.size() + count;
    // A gzip stream ends with 8 bytes: the CRC, then the uncompressed length, each 32 bits with
    // the lowest byte first. The loop keeps the low 32 bits of both, which for the length is the
    // modulo 2^32 the format asks for.
    tail.resize(tail.size() - 8);
    for (std::uint64_t value : {static_cast<std::uint64_t>(crc), total}) {
        for (int i = 0; i < 4; ++i) tail.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }

    // The outer stream compresses the inner one as it is produced, a few hundred units at a time.
    int part = 0;
    std::uint64_t unitsLeft = units;
    return gzipStream([&](std::string& input) {
        if (part == 0) {
            input = head;
            part = 1;
        } else if (part == 1 && unitsLeft > 0) {
            // At most 256 units are joined per round, so the inner stream is never in memory as a
            // whole. `input` arrives empty each time, so appending starts afresh.
            const std::uint64_t take = std::min<std::uint64_t>(unitsLeft, 256);
            for (std::uint64_t i = 0; i < take; ++i) input += unit;
            unitsLeft -= take;
        } else {
            input = tail;
            part = 2;
        }
        return part != 2;
    });
}

// The counter starts at 0, so the descriptor is not readable until open() writes to it. After that
// it stays so, and requests that come later pass straight through.
HttpGate::HttpGate() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

HttpGate::~HttpGate() { ::close(fd_); }

void HttpGate::open() {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);  // never read back: stays readable
}

void InFlightGauge::enter() {
    std::lock_guard lock(mu_);
    // The new count is taken first, so the peak includes the request that is just entering.
    peak_ = std::max(peak_, ++now_);
    changed_.notify_all();
}

void InFlightGauge::leave() {
    std::lock_guard lock(mu_);
    --now_;
    changed_.notify_all();
}

int InFlightGauge::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

int InFlightGauge::peak() const {
    std::lock_guard lock(mu_);
    return peak_;
}

// Looks at the present count, not the peak: true as soon as `count` are inside together, at once
// if they already are, and false if `limit` passes first.
bool InFlightGauge::waitFor(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return now_ >= count; });
}

HttpServer::HttpServer() { start(); }

// Listens on this one address only. Nothing is bound on IPv6, so url6() does not lead to this
// server.
HttpServer::HttpServer(std::string ipv4Loopback) : address_(std::move(ipv4Loopback)), bothFamilies_(false) {
    start();
}

// New connections get the new certificate; those already open keep theirs, as an SSL object takes
// over the context's settings when it is created. Throws on a plain server, which has no context.
void HttpServer::useIdentity(const ServerCertificate& identity) {
    // Called while no handshake is under way (between checks), so no lock is needed.
    auto* context = static_cast<SSL_CTX*>(tls_);
    if (!context || SSL_CTX_use_certificate_chain_file(context, identity.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        ERR_clear_error();
        throw std::runtime_error("cannot use the server certificate " + identity.certFile);
    }
}

HttpServer::HttpServer(const ServerCertificate& identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) throw std::runtime_error("SSL_CTX_new failed");
    if (SSL_CTX_use_certificate_chain_file(context, identity.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, identity.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when a constructor throws, so the context has to be freed
        // here.
        SSL_CTX_free(context);
        ERR_clear_error();
        throw std::runtime_error("cannot load the server certificate " + identity.certFile);
    }
    // Partial writes let SSL_write return after part of the data, which writeAll() counts on. The
    // other mode allows a retry from a different address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    tls_ = context;
    scheme_ = "https";
    // Comes last because it starts the accept thread, and the threads serving connections read
    // `tls_` without a lock.
    start();
}

HttpServer::~HttpServer() {
    // Must come first: it joins every thread that could still create a connection from the context
    // freed next.
    stop();
    if (tls_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void HttpServer::start() {
    // A peer that hangs up mid-write must not end the process; OpenSSL writes with write(2).
    static const bool ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignored;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");

    auto listenOn = [](int family, const sockaddr* address, socklen_t length) -> int {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int one = 1;
        // Keeps this socket to IPv6 alone, so that it does not clash with the IPv4 one on the same
        // port number.
        if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(fd, address, length) != 0 || ::listen(fd, 512) != 0) {
            // close() may change errno, and the caller needs the reason for the failure: it tells
            // a port in use from a machine without IPv6.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        return fd;
    };

    // The same port on both loopback addresses; another process may take the IPv6 one between
    // the two binds, so try a few ports.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The port is left at 0, so the system picks a free one, afresh on each attempt.
        // getsockname() then puts it into `v4`, from where the IPv6 address takes it, already in
        // network byte order.
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address_.c_str(), &v4.sin_addr) != 1)
            throw std::runtime_error("not an IPv4 address: " + address_);
        const int fd4 = listenOn(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
        if (fd4 < 0) throw std::runtime_error("cannot listen on " + address_ + ": " + std::strerror(errno));
        socklen_t length = sizeof v4;
        ::getsockname(fd4, reinterpret_cast<sockaddr*>(&v4), &length);
        if (!bothFamilies_) {
            listeners_.push_back(fd4);
            port_ = ntohs(v4.sin_port);
            break;
        }
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        v6.sin6_port = v4.sin_port;
        const int fd6 = listenOn(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
        // Only a port already taken is worth another attempt, and the IPv4 listener is given up
        // with it so that both families share one number.
        if (fd6 < 0 && errno == EADDRINUSE) {
            ::close(fd4);
            continue;
        }
        listeners_.push_back(fd4);
        if (fd6 >= 0) listeners_.push_back(fd6);  // no IPv6 loopback on this machine otherwise
        port_ = ntohs(v4.sin_port);
        break;
    }
    if (listeners_.empty()) throw std::runtime_error("no free loopback port on both 127.0.0.1 and ::1");
    // Started once the listeners and the wake descriptor are in place, as acceptLoop() makes its
    // poll list from them a single time.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void HttpServer::stop() {
    // Only the first call does the work; a later one, such as the destructor's after an explicit
    // stop(), returns at once and does not close the descriptors twice.
    if (stopping_.exchange(true)) return;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);  // stays readable: wakes every wait, now and later
    // The accept thread goes first, so that no worker can be added after the list is taken.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::list<Worker> workers;
    {
        std::lock_guard lock(mu_);
        workers.swap(workers_);
    }
    // Joined without the lock, because a worker may need `mu_` to finish its request. The wake
    // descriptor is closed only after this, as the workers still poll it.
    for (Worker& worker : workers) worker.thread.join();
    for (int fd : listeners_) ::close(fd);
    listeners_.clear();
    ::close(wakeFd_);
}

// Runs on each new connection, so that threads which are done do not pile up during a long test.
// `done` is set as a thread's last step, so these joins are short and do not hold up accepting.
void HttpServer::reapFinished() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(mu_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // Taken before the splice, which moves the node to the other list and would lead the
            // loop there.
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& worker : finished) worker.thread.join();
}

void HttpServer::acceptLoop() {
    std::vector<pollfd> fds;
    for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
    // The wake descriptor is last in the list: back() finds it, and the accept loop below stops
    // one short of it.
    fds.push_back({wakeFd_, POLLIN, 0});
    while (!stopping_.load()) {
        for (pollfd& entry : fds) entry.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds.back().revents) return;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            // A client may already be gone by now; the listener does not block, so the loop just
            // carries on.
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Recorded with each request, so a test can tell which requests came over the same
            // connection.
            const std::uint64_t id = ++connections_;
            reapFinished();
            // Shared by the thread and its list entry, so the flag stays valid for both, whichever
            // ends first.
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard lock(mu_);
            workers_.push_back({std::thread([this, fd, id, done] {
                                    serve(fd, id);
                                    done->store(true);
                                }),
                                done});
        }
    }
}

// Runs one connection on its own thread, answering requests in turn until the client leaves, an
// answer closes the connection or the server stops. From the point where `stream` exists it
// releases the socket on every return; before that it must be closed by hand.
void HttpServer::serve(int fd, std::uint64_t id) {
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        if (!ssl) {
            ::close(fd);
            return;
        }
        SSL_set_fd(ssl, fd);
    }
    Stream stream(fd, ssl, wakeFd_);
    if (!stream.handshake()) return;

    // May hold more than one request when the client sends ahead, so only the bytes of the current
    // one are erased and the rest serves the next round.
    std::string pending;
    char buffer[16 * 1024];
    for (;;) {
        std::size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            if (pending.size() > kMaxRequestHead) return;
            const std::size_t n = stream.readSome(buffer, sizeof buffer);
            if (n == 0) return;
            pending.append(buffer, n);
        }
        // Taken when the head is complete, so the handling time includes reading the request body,
        // the header delay and the wait at the gate.
        const auto arrived = Clock::now();
        std::optional<ParsedRequest> parsed = parseHead(std::string_view(pending).substr(0, headEnd + 2));
        if (!parsed) return;
        pending.erase(0, headEnd + 4);
        while (pending.size() < parsed->contentLength) {
            const std::size_t n = stream.readSome(buffer, sizeof buffer);
            if (n == 0) return;
            pending.append(buffer, n);
        }
        if (recording_.load()) parsed->record.body = pending.substr(0, static_cast<std::size_t>(parsed->contentLength));
        pending.erase(0, static_cast<std::size_t>(parsed->contentLength));

        // A shared pointer, so route() can replace the entry while this answer is still being sent
        // from the old one.
        std::shared_ptr<const HttpRoute> route;
        std::optional<std::size_t> recordIndex;
        {
            std::lock_guard lock(mu_);
            if (auto it = routes_.find(parsed->record.target); it != routes_.end()) route = it->second;
            // With `unavailableFirst` at 2, the first two requests for the target get a 503 and
            // the third gets the route itself.
            if (auto left = unavailableLeft_.find(parsed->record.target); left != unavailableLeft_.end() && left->second > 0) {
                --left->second;
                static const auto unavailable =
                    std::make_shared<const HttpRoute>(HttpRoute{.status = 503, .body = "unavailable"});
                route = unavailable;
            }
            if (recording_.load()) {
                parsed->record.connection = id;
                requests_.push_back(parsed->record);
                // An index and not a reference, because later requests may make the vector move
                // its elements.
                recordIndex = requests_.size() - 1;
            }
            // Counted even when recording is off. The waiters are told before any delay or gate,
            // so a test can wait for a request that is still being held.
            ++arrivals_;
        }
        arrived_.notify_all();
        if (!route) {
            static const auto notFound = std::make_shared<const HttpRoute>(HttpRoute{.status = 404, .body = "not found"});
            route = notFound;
        }

        {
            // Counted as waiting until the answer starts, however the wait ends.
            struct Waiting {
                InFlightGauge& own;
                InFlightGauge* shared;
                Waiting(InFlightGauge& o, InFlightGauge* s) : own(o), shared(s) {
                    own.enter();
                    if (shared) shared->enter();
                }
                ~Waiting() {
                    if (shared) shared->leave();
                    own.leave();
                }
            } waiting(inFlight_, sharedInFlight_.get());
            // Delay and gate add up: the gate is looked at only once the delay has passed.
            if (route->headerDelay.count() > 0 && !stream.pause(route->headerDelay)) return;
            if (route->gate && !stream.waitForGate(route->gate->fd())) return;
        }
        // Sent as it stands, without a status line or headers added. Nothing then tells the client
        // where the answer ends, so closing the connection does.
        if (route->raw) {
            stream.writeAll(*route->raw);
            return;
        }

        std::string head = "HTTP/1.1 " + std::to_string(route->status);
        // No reason set gives the usual phrase, an empty one leaves it out ("HTTP/1.1 200"), and
        // other text is sent as given.
        if (!route->reason)
            head += std::string(" ") + reasonPhrase(route->status);
        else if (!route->reason->empty())
            head += " " + *route->reason;
        head += "\r\n";
        // The length is that of the full body, even if the route will stall before its end.
        if (route->chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + std::to_string(route->generatedBytes + route->body.size()) + "\r\n";
        for (const auto& [name, value] : route->headers) head += name + ": " + value + "\r\n";
        if (parsed->closeAfter) head += "Connection: close\r\n";
        head += "\r\n";
        if (!stream.writeAll(head)) return;
        // Set before the body is sent, so trickling or stalling does not count as handling time.
        if (recordIndex) {
            std::lock_guard lock(mu_);
            requests_[*recordIndex].handling = Clock::now() - arrived;
        }
        // The head is the same as for a GET, with the length of a body that is not sent.
        if (parsed->record.method == "HEAD") continue;
        if (!sendBody(stream, *route) || parsed->closeAfter) return;
    }
}

void HttpServer::route(const std::string& target, HttpRoute route) {
    // Done once here, before the lock is taken, and not for each request.
    if (route.gzip) {
        route.body = gzipCompress(route.body);
        route.headers.emplace_back("Content-Encoding", "gzip");
        route.gzip = false;
    }
    std::lock_guard lock(mu_);
    // Registering a target again starts its count of 503 answers afresh.
    unavailableLeft_[target] = route.unavailableFirst;
    routes_[target] = std::make_shared<const HttpRoute>(std::move(route));
}

void HttpServer::redirectChain(const std::string& first, int hops, const std::string& finalTarget) {
    for (int i = 0; i < hops; ++i) {
        const std::string from = i == 0 ? first : first + "/" + std::to_string(i);
        const std::string to = i + 1 == hops ? finalTarget : first + "/" + std::to_string(i + 1);
        // Relative and absolute locations take turns, so a chain tests both. With "/a", 3 hops and
        // "/z": "/a" leads to "/a/1", that to the full URL of "/a/2", and that to "/z". The final
        // target needs a route of its own, and 0 hops register nothing.
        const std::string location = i % 2 == 0 ? to : origin() + to;
        route(from, HttpRoute{.status = 302, .body = "moved", .headers = {{"Location", location}}});
    }
}

std::string HttpServer::origin() const { return scheme_ + "://" + address_ + ":" + std::to_string(port_); }

std::string HttpServer::url(std::string_view target) const { return origin() + std::string(target); }

std::string HttpServer::url6(std::string_view target) const {
    return scheme_ + "://[::1]:" + std::to_string(port_) + std::string(target);
}

std::vector<RecordedRequest> HttpServer::requests(std::size_t from) const {
    std::lock_guard lock(mu_);
    // Starting at or past the end gives an empty list; without this check the range below would be
    // invalid.
    if (from >= requests_.size()) return {};
    return {requests_.begin() + static_cast<std::ptrdiff_t>(from), requests_.end()};
}

bool HttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    // Goes by arrivals and not by the recorded list, so it also works with recording off, when
    // requestCount() does not grow.
    return arrived_.wait_for(lock, limit, [&] { return arrivals_ >= count; });
}

std::size_t HttpServer::requestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

}  // namespace tallowick::testing
