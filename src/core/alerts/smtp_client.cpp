// SPDX-License-Identifier: GPL-3.0-or-later
#include "alerts/smtp_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <expected>
#include <set>
#include <string_view>

#include "alerts/mail_message.h"
#include "alerts/smtp_transport.h"

namespace tallowick {
namespace {

using smtp::IoFailure;
using smtp::IoFailureKind;
using smtp::Transport;

constexpr std::string_view kCrLfInLine = "smtp: A line must not contain CR or LF";
constexpr std::size_t kMaxReplyBytes = 1 << 20;

struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // the text of each line, after the code and its separator

    // "code text". A multi-line reply has its lines joined with single blanks, so that a failure
    // stays one line in the activity log.
    std::string describe() const {
        char code3[8];
        std::snprintf(code3, sizeof code3, "%03d", code);
        std::string text = code3;
        text += ' ';
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += ' ';
            text += lines[i];
        }
        return text;
    }
};

// Extension keywords from an EHLO reply (every line after the first), upper-cased: keywords are
// case-insensitive.
std::set<std::string> extensionsOf(const Reply& ehlo) {
    std::set<std::string> keywords;
    for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
        std::string keyword = ehlo.lines[i].substr(0, ehlo.lines[i].find(' '));
        std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        keywords.insert(std::move(keyword));
    }
    return keywords;
}

bool holdsLineEnd(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// SASL PLAIN with an empty authorization identity.
std::string plainAuthCommand(const MailRequest& request) {
    std::string response;
    response += '\0';
    response += request.username;
    response += '\0';
    response += request.password;
    return "AUTH PLAIN " + base64Encode(response);
}

std::string mailFromCommand(const std::string& sender, const std::set<std::string>& extensions) {
    std::string line = "MAIL FROM:<" + sender + ">";
    if (extensions.contains("8BITMIME")) line += " BODY=8BITMIME";
    if (extensions.contains("SMTPUTF8")) line += " SMTPUTF8";
    return line;
}

// The message with the RFC 5321 data transparency applied and the closing "." line added: a bare
// LF becomes CR LF, CR LF passes, a line beginning with "." gets another ".", and the data is
// given a final line end when it has none.
std::string dataBlock(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 16 + 8);
    bool lineStart = true;
    char previous = '\0';
    for (char c : message) {
        if (lineStart && c == '.') out += '.';
        if (c == '\n' && previous != '\r') out += '\r';
        out += c;
        lineStart = c == '\n';
        previous = c;
    }
    if (previous == '\r')
        out += '\n';
    else if (!lineStart || message.empty())
        out += "\r\n";
    out += ".\r\n";
    return out;
}

// The mail as it leaves: the sender is the user name when that is an address, else a name of this
// machine, since a server or reader may refuse a mail whose sender is no address at all.
OutgoingMail outgoingMail(const MailRequest& request) {
    const auto now = std::chrono::system_clock::now();
    const std::string host = mailHostName();
    OutgoingMail mail;
    if (isMailAddress(request.username)) {
        mail.sender = request.username;
    } else {
        mail.sender = "tallowick@" + host;
        mail.senderName = "Tallowick";
    }
    mail.recipients = request.recipients;
    mail.subject = request.subject;
    mail.body = request.body;
    mail.date = rfc5322Date(now);
    mail.messageId = newMessageId(host, now);
    return mail;
}

// A relay that takes mail from this machine without a login is configured with neither a user
// name nor a password; anything else means the user expects to log in.
bool wantsLogin(const MailRequest& request) { return !request.username.empty() || !request.password.empty(); }

bool isLocalHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

class Session {
public:
    Session(const SmtpOptions& options, std::stop_token stop)
        : limits_(options.limits), transport_(std::move(stop), options.limits.exchange) {}

    Transport& transport() { return transport_; }

    // Connects to the server address, "host:port"; `hostPart` receives its host part.
    std::optional<std::string> connect(const MailRequest& request, std::string& hostPart) {
        const std::string address = request.host + ":" + request.port;
        const auto server = smtp::splitHostPort(address);
        if (!server) return "smtp: invalid server address " + address;
        hostPart = server->host;
        if (auto failed = transport_.connect(server->host, server->port, limits_.connect)) return failed->text;
        return std::nullopt;
    }

    std::expected<Reply, IoFailure> readReply() {
        const auto deadline = transport_.deadlineIn(limits_.reply);
        Reply reply;
        std::string line;
        std::size_t bytes = 0;
        for (;;) {
            if (auto failed = transport_.readLine(line, deadline)) return std::unexpected(*failed);
            // A reply is a few lines; a peer that keeps sending more is not an SMTP server.
            bytes += line.size();
            if (bytes > kMaxReplyBytes)
                return std::unexpected(IoFailure{IoFailureKind::Broken, "smtp: the server's reply is too long"});
            const bool wellFormed = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                                    std::isdigit(static_cast<unsigned char>(line[1])) &&
                                    std::isdigit(static_cast<unsigned char>(line[2])) &&
                                    (line.size() == 3 || line[3] == ' ' || line[3] == '-');
            const int code = wellFormed ? std::stoi(line.substr(0, 3)) : 0;
            if (!wellFormed || (!reply.lines.empty() && code != reply.code)) {
                if (line.size() > 200) line.resize(200);
                return std::unexpected(IoFailure{IoFailureKind::Broken, "smtp: malformed reply from the server: " + line});
            }
            reply.code = code;
            reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
            if (line.size() == 3 || line[3] == ' ') return reply;
        }
    }

    std::expected<Reply, IoFailure> command(std::string_view line) {
        std::string bytes(line);
        bytes += "\r\n";
        if (auto failed = transport_.sendAll(bytes, limits_.reply)) return std::unexpected(*failed);
        return readReply();
    }

    // DATA's payload and the reply to it.
    std::expected<Reply, IoFailure> sendData(std::string_view message) {
        if (auto failed = transport_.sendAll(dataBlock(message), limits_.reply)) return std::unexpected(*failed);
        return readReply();
    }

    // QUIT, its reply whatever it is, and the end of the connection.
    void quit() {
        (void)command("QUIT");
        transport_.close();
    }

private:
    SmtpLimits limits_;
    Transport transport_;
};

// The plain path: a connection in clear that switches to TLS when the server offers STARTTLS.
// The first failure ends the attempt and is the one reported.
std::optional<std::string> plainPath(const MailRequest& request, const SmtpOptions& options, std::stop_token stop) {
    if (holdsLineEnd(request.username)) return std::string(kCrLfInLine);
    for (const auto& recipient : request.recipients)
        if (holdsLineEnd(recipient)) return std::string(kCrLfInLine);

    Session session(options, std::move(stop));
    Transport& transport = session.transport();
    std::string hostPart;
    if (auto failed = session.connect(request, hostPart)) return failed;

    // A step's outcome: its reply when it carries `expected`, else the failure to report.
    auto expect = [](const std::expected<Reply, IoFailure>& reply, auto accepted) -> std::optional<std::string> {
        if (!reply) return reply.error().text;
        if (!accepted(reply->code)) return reply->describe();
        return std::nullopt;
    };
    auto is = [](int wanted) { return [wanted](int code) { return code == wanted; }; };

    if (auto failed = expect(session.readReply(), is(220))) return failed;

    std::set<std::string> extensions;
    auto ehlo = session.command("EHLO localhost");
    if (!ehlo) return ehlo.error().text;
    const bool extended = ehlo->code == 250;
    if (extended) {
        extensions = extensionsOf(*ehlo);
    } else if (auto failed = expect(session.command("HELO localhost"), is(250))) {
        return failed;
    }

    if (extended && extensions.contains("STARTTLS")) {
        if (auto failed = expect(session.command("STARTTLS"), is(220))) return failed;
        if (auto failed = transport.startTls(hostPart, options.extraCaFile, options.limits.handshake))
            return failed->text;
        auto again = session.command("EHLO localhost");
        if (auto failed = expect(again, is(250))) return failed;
        extensions = extensionsOf(*again);
    }

    if (extended && wantsLogin(request)) {
        if (!extensions.contains("AUTH")) return std::string("smtp: server doesn't support AUTH");
        // Credentials never travel in clear to anything but this machine, and go only to the
        // server the address names.
        if (!transport.encrypted() && !isLocalHost(hostPart)) {
            session.quit();
            return std::string("unencrypted connection");
        }
        if (request.host != hostPart) {
            session.quit();
            return std::string("wrong host name");
        }
        auto auth = session.command(plainAuthCommand(request));
        if (!auth) return auth.error().text;
        if (auth->code != 235) {
            (void)session.command("*");
            session.quit();
            if (auth->code == 334) return std::string("unexpected server challenge");
            return auth->describe();
        }
    }

    // Whoever chose "TLS" was promised that alerts do not cross the network readable by anyone on
    // the way; a relay without STARTTLS, or one that answers only HELO, cannot keep that promise.
    if (request.useTLS && !transport.encrypted() && !isLocalHost(hostPart)) {
        session.quit();
        return std::string("the server does not offer STARTTLS");
    }

    const OutgoingMail mail = outgoingMail(request);
    if (auto failed = expect(session.command(mailFromCommand(mail.sender, extensions)), is(250))) return failed;
    for (const auto& recipient : request.recipients) {
        auto reply = session.command("RCPT TO:<" + recipient + ">");
        if (auto failed = expect(reply, [](int code) { return code >= 250 && code <= 259; })) return failed;
    }
    if (auto failed = expect(session.command("DATA"), is(354))) return failed;
    if (auto failed = expect(session.sendData(composeMessage(mail)), is(250))) return failed;
    if (auto failed = expect(session.command("QUIT"), is(221))) return failed;
    return std::nullopt;
}

// The SSL path: TLS from the first byte. Past the handshake, a refused step is not reported and
// the next step still runs; only a time limit (or cancellation) is reported, since it means the
// mail was lost for a reason of ours.
std::optional<std::string> sslPath(const MailRequest& request, const SmtpOptions& options, std::stop_token stop) {
    Session session(options, std::move(stop));
    Transport& transport = session.transport();
    std::string hostPart;
    if (auto failed = session.connect(request, hostPart)) return failed;
    if (auto failed = transport.startTls(request.host, options.extraCaFile, options.limits.handshake))
        return failed->text;

    // A step whose connection broke ends the exchange: every later step would fail without
    // reaching the server. `report` keeps a time limit or cancellation to tell.
    std::optional<std::string> report;
    auto run = [&](std::expected<Reply, IoFailure> reply) -> std::optional<Reply> {
        if (reply) return std::move(*reply);
        if (reply.error().kind == IoFailureKind::Limit) report = reply.error().text;
        return std::nullopt;
    };

    auto greeting = run(session.readReply());
    if (!greeting || greeting->code != 220) return report;

    std::set<std::string> extensions;
    auto ehlo = run(session.command("EHLO localhost"));
    if (!ehlo) return report;
    if (ehlo->code == 250)
        extensions = extensionsOf(*ehlo);
    else if (!run(session.command("HELO localhost")))
        return report;

    if (wantsLogin(request)) {
        auto auth = run(session.command(plainAuthCommand(request)));
        if (!auth) return report;
        if (auth->code != 235) {
            if (run(session.command("*"))) run(session.command("QUIT"));
            return report;  // the connection ends here, so every later step would fail
        }
    }

    const OutgoingMail mail = outgoingMail(request);
    if (!holdsLineEnd(request.username) && !run(session.command(mailFromCommand(mail.sender, extensions))))
        return report;
    for (const auto& recipient : request.recipients) {
        if (holdsLineEnd(recipient)) continue;
        if (!run(session.command("RCPT TO:<" + recipient + ">"))) return report;
    }
    auto data = run(session.command("DATA"));
    if (!data) return report;
    if (data->code == 354 && !run(session.sendData(composeMessage(mail)))) return report;
    run(session.command("QUIT"));
    return report;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escaped[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: terminals in UTF-8 mode still obey some of these (CSI among them).
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[++i]));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> sendMail(const MailRequest& request, const SmtpOptions& options, std::stop_token stop) {
    if (stop.stop_requested()) return std::string("smtp: delivery cancelled");
    auto failure =
        request.useSSL ? sslPath(request, options, std::move(stop)) : plainPath(request, options, std::move(stop));
    // Server replies, and the host text of the settings, end up in the activity log.
    if (failure) *failure = escapeControlCharacters(*failure);
    return failure;
}

}  // namespace tallowick
