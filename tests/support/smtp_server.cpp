// SPDX-License-Identifier: GPL-3.0-or-later
#include "smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace tallowick::testing {
namespace {

// One accepted connection, in clear or TLS, read line by line.
class Peer {
public:
    // The descriptor is borrowed: serve() closes it after runSession() has returned, when this
    // object is already gone.
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() {
        // SSL_set_fd() leaves the socket in the caller's hands, so this frees the TLS state
        // without closing fd_. No TLS close notice is sent either; the client just sees the
        // connection end.
        if (ssl_) SSL_free(ssl_);
    }
    // A copy would free the same ssl_ twice.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool startTls(SSL_CTX* ctx, std::string& error) {
        inbox_.clear();  // nothing sent in clear may count as protected
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        if (SSL_accept(ssl_) == 1) return true;
        char text[256] = "handshake failed";
        // The default text stays when OpenSSL has queued no error.
        if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
        // ERR_get_error() takes only the oldest entry; the rest would otherwise turn up as the
        // cause of a later failure on this thread.
        ERR_clear_error();
        error = text;
        // Back to null, so that encrypted() does not report TLS after a failed handshake.
        SSL_free(ssl_);
        ssl_ = nullptr;
        return false;
    }
    bool encrypted() const { return ssl_ != nullptr; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            long sent;
            if (ssl_) {
                sent = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
                if (sent <= 0) return false;
            } else {
                // MSG_NOSIGNAL covers only this clear-text path. SSL_write() takes no such flag,
                // which is why serve() blocks SIGPIPE for the thread.
                sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                if (sent <= 0) return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // A reply: every line gets its CR LF.
    bool reply(const std::string& text) {
        // CR LF in the script separates lines and the last line gets its own here: "250-a\r\n250
        // b" goes out as "250-a\r\n250 b\r\n". An empty text sends a lone CR LF.
        std::string bytes;
        std::size_t start = 0;
        for (;;) {
            const auto end = text.find("\r\n", start);
            bytes += text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            bytes += "\r\n";
            if (end == std::string::npos) break;
            start = end + 2;
        }
        return send(bytes);
    }

    // False at the end of the connection.
    bool fill() {
        // Blocks without a time limit. The destructor of SmtpServer ends the wait by shutting the
        // socket down, which makes the read return.
        char buffer[4096];
        long got;
        if (ssl_) {
            got = SSL_read(ssl_, buffer, sizeof buffer);
        } else {
            do {
                got = ::recv(fd_, buffer, sizeof buffer, 0);
            } while (got < 0 && errno == EINTR);
        }
        if (got <= 0) return false;
        inbox_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    // One line without CR LF; `bareLineFeed` is set when it ended in LF alone.
    bool readLine(std::string& line, bool& bareLineFeed) {
        for (;;) {
            const auto end = inbox_.find('\n');
            if (end != std::string::npos) {
                // For "NOOP\r\n" the LF is at 5 and the CR at 4, so the line is the first 4
                // characters. The test for end > 0 covers an LF that is the very first byte.
                const bool crlf = end > 0 && inbox_[end - 1] == '\r';
                // Set but never cleared, so one bare LF marks the whole session.
                if (!crlf) bareLineFeed = true;
                line = inbox_.substr(0, crlf ? end - 1 : end);
                // Whatever follows the LF stays for the next call, so a client may send several
                // commands in one write.
                inbox_.erase(0, end + 1);
                return true;
            }
            if (!fill()) return false;
        }
    }

    // DATA up to and including the closing ".\r\n" line.
    bool readData(std::string& block) {
        block.clear();
        for (;;) {
            // Starts with what readLine() had read beyond the DATA line; those bytes may already
            // belong to the message.
            block += inbox_;
            inbox_.clear();
            std::size_t end = std::string::npos;
            // An empty message has its closing dot on the very first line, with no CR LF before
            // it.
            if (block.starts_with(".\r\n")) {
                end = 3;
            } else if (auto at = block.find("\r\n.\r\n"); at != std::string::npos) {
                // "Hi\r\n.\r\n" matches at 2 and ends at 7. The search covers the whole block each
                // time, so a terminator split over two reads is still found.
                end = at + 5;
            }
            if (end != std::string::npos) {
                // Commands sent right behind the dot go back to the inbox. The block itself stays
                // as received, doubled leading dots included.
                inbox_ = block.substr(end);
                block.resize(end);
                return true;
            }
            if (!fill()) return false;
        }
    }

    // Ends the connection with a reset, as a crashed server would.
    void reset() {
        // Linger on with zero seconds: the effect comes when serve() closes the descriptor, which
        // then drops unsent data and aborts the connection.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::shutdown(fd_, SHUT_RDWR);
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    std::string inbox_;
};

std::string upper(std::string text) {
    // The lambda takes unsigned char because toupper() is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// "RCPT TO:<a@x>" with '<' and '>' gives "a@x". The result is empty when either mark is missing.
std::string between(const std::string& line, char open, char close) {
    const auto start = line.find(open);
    const auto end = line.find(close, start == std::string::npos ? 0 : start + 1);
    if (start == std::string::npos || end == std::string::npos) return {};
    return line.substr(start + 1, end - start - 1);
}

}  // namespace

// Once this returns the socket is listening, so a client may connect at once, even before the
// thread first polls.
SmtpServer::SmtpServer(SmtpScript script) : script_(std::move(script)) {
    certificate_ = script_.certificate ? *script_.certificate
                                       : TestCa::instance().issue({"localhost"}, {"127.0.0.1", "::1"});

    // A numeric IPv6 address contains a colon and an IPv4 one does not.
    const bool v6 = script_.bindAddress.find(':') != std::string::npos;
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("test SMTP server: socket failed");
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage address{};
    socklen_t size;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, script_.bindAddress.c_str(), &in6->sin6_addr);
        size = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        inet_pton(AF_INET, script_.bindAddress.c_str(), &in4->sin_addr);
        size = sizeof(sockaddr_in);
    }
    // The port in `address` is still zero, so the kernel picks a free one; getsockname() then
    // tells which.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("test SMTP server: cannot listen on " + script_.bindAddress);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Last, because serve() uses both descriptors from its first step.
    thread_ = std::thread([this] { serve(); });
}

SmtpServer::~SmtpServer() {
    {
        // serve() closes the active descriptor and resets activeFd_ under this same lock, so the
        // number shut down here still belongs to the session.
        std::lock_guard lock(mu_);
        stopping_ = true;
        if (activeFd_ >= 0) ::shutdown(activeFd_, SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    // Wakes the poll() in serve() when no session is running; an eventfd takes exactly eight
    // bytes.
    [[maybe_unused]] auto ignored = ::write(wakeFd_, &one, sizeof one);
    // The listening and wake descriptors are closed only after the join, since the thread may be
    // polling them until then.
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_);
}

std::size_t SmtpServer::sessionsStarted() const {
    std::lock_guard lock(mu_);
    return started_;
}

bool SmtpServer::waitStarted(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return done_.wait_for(lock, limit, [&] { return started_ >= n; });
}

// Needs more than n finished sessions, so n = 0 waits for the first. ADD_FAILURE() does not stop
// the test, which goes on with an empty record.
SmtpSession SmtpServer::session(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!done_.wait_for(lock, limit, [&] { return finished_.size() > n; })) {
        ADD_FAILURE() << "test SMTP server: session " << n << " did not end in time";
        return {};
    }
    return finished_[n];
}

void SmtpServer::serve() {
    // The client may vanish while we write; a write must then fail, not raise SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Changes this thread's mask only; the test's other threads keep theirs.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        {
            std::lock_guard lock(mu_);
            // Checked before the results of poll(), so the wake descriptor never has to be read.
            if (stopping_) return;
        }
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Small replies go out at once, as from any SMTP server worth its name.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        {
            std::lock_guard lock(mu_);
            // The destructor may have run its locked part during accept4(), when activeFd_ was
            // still -1. Without this second check nobody would shut the new connection down and
            // the join could wait on the client.
            if (stopping_) {
                ::close(fd);
                return;
            }
            activeFd_ = fd;
            ++started_;
        }
        done_.notify_all();
        SmtpSession record;
        // Runs without the lock, so that the test can query the server and the destructor can
        // interrupt the session. Further clients wait in the listen queue meanwhile.
        runSession(fd, record);
        {
            std::lock_guard lock(mu_);
            // Reset and closed in one locked step; otherwise the destructor could shut down a
            // number that another descriptor had since taken over.
            activeFd_ = -1;
            ::close(fd);
            finished_.push_back(std::move(record));
        }
        done_.notify_all();
    }
}

// Plays the script against one client and fills `record`; the caller closes `fd`. The TLS context
// is built for clear-text sessions too, so a certificate that cannot be loaded ends any session
// before the greeting.
void SmtpServer::runSession(int fd, SmtpSession& record) {
    struct CtxFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), certificate_.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), certificate_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        record.tlsError = "cannot load the server certificate";
        return;
    }

    Peer peer(fd);
    auto finish = [&] { record.tlsAtEnd = peer.encrypted(); };
    // The handshake comes before the behaviours below, so a Silent server with implicit TLS still
    // completes it.
    if (script_.security == SmtpScript::Security::ImplicitTls && !peer.startTls(ctx.get(), record.tlsError)) return;

    switch (script_.behaviour) {
        case SmtpScript::Behaviour::Silent:
            // What the client sends is thrown away and does not show up in record.lines.
            while (peer.fill()) {
            }
            return finish();
        case SmtpScript::Behaviour::Trickle: {
            std::string line = "220-still greeting you\r\n";
            for (std::size_t i = 0;; ++i) {
                // The text is 24 bytes long, so i = 24 starts it again. Every line begins with
                // "220-", which announces another one, so the greeting never completes.
                if (!peer.send(std::string_view(&line[i % line.size()], 1))) return finish();
                std::this_thread::sleep_for(script_.trickleEvery);
                std::lock_guard lock(mu_);
                // Ends the loop within one interval of the destructor's request.
                if (stopping_) return finish();
            }
        }
        default:
            // HangUpInData follows the normal dialogue until DATA.
            break;
    }

    if (!peer.reply(script_.greeting)) return finish();
    // Recipients accepted since the last MAIL; they count as delivered only when the message
    // itself is accepted.
    std::vector<std::string> accepted;
    std::string line;
    while (peer.readLine(line, record.bareLineFeed)) {
        record.lines.push_back(line);
        // "rcpt TO:<a@x>" gives "RCPT"; a line without a space is taken whole.
        const std::string verb = upper(line.substr(0, line.find(' ')));
        // Turns false when a reply cannot be sent, a handshake fails or the data breaks off; a
        // refusal that was sent keeps the session going.
        bool ok = true;
        if (verb == "EHLO") {
            if (script_.refuseEhlo) {
                ok = peer.reply("502 5.5.1 EHLO not supported");
            } else {
                std::vector<std::string> extensions = script_.extensions;
                // Not offered again in the EHLO that follows the handshake.
                if (script_.offerStartTls && !peer.encrypted()) extensions.push_back("STARTTLS");
                std::string text = extensions.empty() ? "250 mx.test" : "250-mx.test greets " + line.substr(5);
                for (std::size_t i = 0; i < extensions.size(); ++i)
                    text += (i + 1 < extensions.size() ? "\r\n250-" : "\r\n250 ") + extensions[i];
                ok = peer.reply(text);
            }
        } else if (verb == "HELO") {
            ok = peer.reply("250 mx.test");
        } else if (verb == "STARTTLS" && script_.offerStartTls && !peer.encrypted()) {
            // The 220 must go out in clear before the handshake starts. When STARTTLS is not on
            // offer, or TLS is already running, the command falls through to the 500 reply.
            ok = peer.reply("220 2.0.0 Ready to start TLS") && peer.startTls(ctx.get(), record.tlsError);
        } else if (verb == "AUTH") {
            ok = peer.reply(script_.authReply);
        } else if (verb == "*") {
            ok = peer.reply("501 5.7.0 Authentication cancelled");
        } else if (verb == "MAIL") {
            accepted.clear();
            ok = peer.reply(script_.mailReply);
        } else if (verb == "RCPT") {
            const std::string recipient = between(line, '<', '>');
            // Compared exactly, case included, without the angle brackets.
            if (script_.refusedRecipients.contains(recipient)) {
                ok = peer.reply(script_.refusedReply);
            } else {
                accepted.push_back(recipient);
                ok = peer.reply("250 2.1.5 Recipient OK");
            }
        } else if (verb == "DATA") {
            ok = peer.reply(script_.dataReply);
            // After any other reply the client sends no message, so the next line is read as a
            // command again.
            if (ok && script_.dataReply.starts_with("354")) {
                if (script_.behaviour == SmtpScript::Behaviour::HangUpInData) {
                    peer.reset();
                    return finish();
                }
                std::string block;
                ok = peer.readData(block);
                if (ok) {
                    // Kept even when messageReply refuses the message; only deliveredTo depends on
                    // a reply starting with 2.
                    record.data.push_back(block);
                    if (script_.messageReply.starts_with("2"))
                        record.deliveredTo.insert(record.deliveredTo.end(), accepted.begin(), accepted.end());
                    ok = peer.reply(script_.messageReply);
                }
            }
        } else if (verb == "QUIT") {
            peer.reply(script_.quitReply);
            return finish();
        } else if (verb == "RSET" || verb == "NOOP") {
            ok = peer.reply("250 2.0.0 OK");
        } else {
            ok = peer.reply("500 5.5.2 Unknown command");
        }
        if (!ok) break;
    }
    finish();
}

}  // namespace tallowick::testing
