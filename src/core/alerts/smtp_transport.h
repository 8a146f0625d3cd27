// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One SMTP connection: a non-blocking TCP socket that can be switched to TLS, with every wait
// bounded by a step limit, by the end of the whole exchange and by a stop token. Writes never
// raise SIGPIPE.

#include <openssl/types.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tallowick::smtp {

using Clock = std::chrono::steady_clock;

// Why a transport operation failed. The SSL path stays silent about a connection that simply
// broke, but always reports a time limit or a cancellation, so the kind is kept apart.
enum class IoFailureKind {
    Broken,   // closed, reset, refused, TLS failure: the connection is unusable
    Limit,    // a time limit passed or the stop token was requested
};

struct IoFailure {
    IoFailureKind kind;
    std::string text;
};

class Transport {
public:
    // `exchangeLimit` bounds everything this transport does from now on.
    Transport(std::stop_token stop, std::chrono::milliseconds exchangeLimit);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Resolves host and port and tries every address in order, each bounded by `perAddress`.
    std::optional<IoFailure> connect(const std::string& host, const std::string& port,
                                     std::chrono::milliseconds perAddress);

    // TLS client handshake on the open connection. The certificate must chain to the system roots
    // (or `extraCaFile`) and be valid for `serverName`: an IP address text is checked as an IP
    // address, anything else as a DNS name, also sent as SNI. Bytes already received in clear
    // are dropped first, so nothing a peer sent before the handshake is read as protected.
    std::optional<IoFailure> startTls(const std::string& serverName, const std::string& extraCaFile,
                                      std::chrono::milliseconds limit);

    std::optional<IoFailure> sendAll(std::string_view bytes, std::chrono::milliseconds limit);

    // One line without its line end (CR LF or LF). `deadline` covers the wait for the whole line.
    std::optional<IoFailure> readLine(std::string& line, Clock::time_point deadline);

    // A step's deadline: `limit` from now, but never past the end of the exchange.
    Clock::time_point deadlineIn(std::chrono::milliseconds limit) const;

    bool encrypted() const { return ssl_ != nullptr; }
    bool open() const { return fd_ >= 0; }

    // Sends a TLS close_notify when it can without waiting, then closes the socket.
    void close();

private:
    enum class Wait { Read, Write };
    // Waits until the socket is ready or `deadline` passes; `what` names the step for the
    // time-out text.
    std::optional<IoFailure> waitFor(Wait wait, Clock::time_point deadline, std::string_view what);
    IoFailure limitFailure(std::string_view what) const;
    std::optional<IoFailure> fillBuffer(Clock::time_point deadline);

    struct Wake {
        int fd;
        void operator()() const noexcept;
    };

    std::stop_token stop_;
    Clock::time_point exchangeEnd_;
    std::chrono::milliseconds exchangeLimit_;
    int fd_ = -1;
    int wakeFd_ = -1;  // an eventfd the stop callback signals, so a poll wakes at once
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string inbox_;  // bytes received but not yet returned as lines
    std::optional<std::stop_callback<Wake>> onStop_;  // last: goes first, before wakeFd_ closes
};

// The host part and the port of "host:port" (the host may be an IPv6 text in square brackets).
struct HostPort {
    std::string host;
    std::string port;
};
std::optional<HostPort> splitHostPort(std::string_view address);

}  // namespace tallowick::smtp
