// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Our SMTP client over POSIX sockets and OpenSSL: the SSL path (TLS from the first byte) and the
// plain path (STARTTLS when offered). Every wait on the server is bounded by SmtpLimits and ends
// at once on a stop request; resolving the host name keeps the system resolver's own limits.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick {

struct SmtpLimits {
    std::chrono::milliseconds connect{30'000};    // TCP connect, per address
    std::chrono::milliseconds handshake{30'000};  // TLS handshake
    std::chrono::milliseconds reply{30'000};      // each server reply
    std::chrono::milliseconds exchange{120'000};  // the whole attempt
};

struct MailRequest {
    std::string host;
    std::string port;
    std::string username;
    std::string password;  // already revealed
    std::vector<std::string> recipients;
    bool useSSL = false;
    // The page's "TLS" choice. The plain path then sends no mail to another machine over a
    // connection that STARTTLS did not encrypt; "None" (false) sends it in clear, as chosen.
    bool useTLS = false;
    std::string subject;
    std::string body;
};

struct SmtpOptions {
    SmtpLimits limits{};
    std::string extraCaFile;  // PEM trust anchors added for tests; empty: system roots only
};

// Runs one exchange. Returns the failure to report, or nullopt when nothing is to be reported.
// A failure from a server reply reads "code text", the lines of a multi-line reply joined with
// single blanks so that it stays one log line, and control characters in it shown escaped (see
// escapeControlCharacters), so that no server can write or colour log lines of its own. Past the
// TLS handshake the SSL path reports only a time limit; the plain path reports its first failure.
// A passed time limit reads "smtp: timed out ..."; a requested `stop` ends every wait at once with
// "smtp: delivery cancelled".
//
// The mail is a complete RFC 5322 message (see mail_message.h). Its sender, in MAIL FROM and in
// From, is the user name when that is an address, else "tallowick@" and this machine's name.
// With neither a user name nor a password there is no authentication at all, for relays that
// need no login; with either, the plain path refuses a server that lists no AUTH.
// With `useTLS`, a plain-path exchange that would reach MAIL FROM unencrypted, at a host other than
// "localhost", "127.0.0.1" or "::1", ends with QUIT and "the server does not offer STARTTLS".
std::optional<std::string> sendMail(const MailRequest& request, const SmtpOptions& options,
                                    std::stop_token stop = {});

// `text` with CR, LF and tab shown as \r, \n and \t, other C0 controls and DEL as \xHH, and
// the C1 controls U+0080 to U+009F as \u00HH. Everything else, backslashes included, is kept,
// so escaping twice changes nothing.
std::string escapeControlCharacters(std::string_view text);

}  // namespace tallowick
