// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A scripted SMTP server on loopback for tests. It serves connections one after another on its
// own thread, answers from a script, and records every line the client sent and the raw DATA
// bytes, so a test can compare the whole exchange with what it expects.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_ca.h"

namespace tallowick::testing {

struct SmtpScript {
    enum class Security {
        Plain,        // clear text; STARTTLS when `offerStartTls`
        ImplicitTls,  // TLS from the first byte
    };
    enum class Behaviour {
        Normal,
        Silent,       // accepts the connection and never sends a byte
        Trickle,      // sends an endless greeting, one byte every `trickleEvery`
        HangUpInData, // after "354", resets the connection without reading the data
    };

    Security security = Security::Plain;
    Behaviour behaviour = Behaviour::Normal;
    std::string bindAddress = "127.0.0.1";
    // Certificate for implicit TLS and STARTTLS; when unset, one for localhost, 127.0.0.1 and ::1
    // issued by the test CA.
    std::optional<ServerCertificate> certificate;

    bool offerStartTls = false;
    bool refuseEhlo = false;
    // Lines after the first of the EHLO reply ("STARTTLS" is added while it is offered).
    std::vector<std::string> extensions = {"AUTH PLAIN LOGIN", "8BITMIME"};

    // Whole replies; several lines are separated by "\r\n".
    std::string greeting = "220 mx.test ESMTP ready";
    std::string authReply = "235 2.7.0 Authentication successful";
    std::string mailReply = "250 2.1.0 Sender OK";
    std::string dataReply = "354 End data with <CR><LF>.<CR><LF>";
    std::string messageReply = "250 2.0.0 Queued";
    std::set<std::string> refusedRecipients;  // answered with `refusedReply`
    std::string refusedReply = "550 5.1.1 No such user";
    std::string quitReply = "221 2.0.0 Bye";

    std::chrono::milliseconds trickleEvery{20};
};

struct SmtpSession {
    std::vector<std::string> lines;  // every line outside DATA, without its CR LF, in order
    std::vector<std::string> data;   // each DATA block as received, up to and including ".\r\n"
    std::vector<std::string> deliveredTo;  // accepted recipients of each delivered message, in order
    bool tlsAtEnd = false;           // the connection was encrypted when it ended
    bool bareLineFeed = false;       // a command line ended in LF without CR
    std::string tlsError;            // why a server-side handshake failed, if it did
};

class SmtpServer {
public:
    explicit SmtpServer(SmtpScript script = {});
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    std::string port() const { return std::to_string(port_); }

    // The n-th session (from 0), once its connection has ended; fails the test when none comes
    // within `limit`.
    SmtpSession session(std::size_t n = 0, std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::size_t sessionsStarted() const;
    // Waits until `n` connections have been accepted; false when `limit` passes first.
    bool waitStarted(std::size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    void serve();
    void runSession(int fd, SmtpSession& record);

    SmtpScript script_;
    ServerCertificate certificate_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;

    mutable std::mutex mu_;
    std::condition_variable done_;
    std::vector<SmtpSession> finished_;
    std::size_t started_ = 0;
    int activeFd_ = -1;  // shut down by the destructor to end a session at once
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tallowick::testing
