// SPDX-License-Identifier: GPL-3.0-or-later
// Mail delivery against a scripted SMTP server on loopback: what reaches the server line by line
// on the SSL and plain paths, the message bytes, the refusals, time limits and cancellation, and
// how App hands a failure to the activity log.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app.h"
#include "config/password.h"
#include "recording_shell.h"
#include "alerts/mail_message.h"
#include "alerts/smtp_client.h"
#include "smtp_server.h"
#include "temp_home.h"
#include "test_ca.h"

// g++ 12 warns about members a designated initializer leaves to their defaults; the case tables
// below rely on exactly that.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::SmtpScript;
using testing::SmtpServer;
using testing::SmtpSession;
using testing::TestCa;
using Lines = std::vector<std::string>;

// SASL PLAIN responses, worked out independently of the client.
constexpr const char* kAuth = "AUTH PLAIN AGFsZXJ0c0BleGFtcGxlLm9yZwBzM2NyZXQ=";           // \0alerts@example.org\0s3cret
constexpr const char* kAuthNoPassword = "AUTH PLAIN AGFsZXJ0c0BleGFtcGxlLm9yZwA=";          // \0alerts@example.org\0
constexpr const char* kAuthNoUser = "AUTH PLAIN AABzM2NyZXQ=";                               // \0\0s3cret
constexpr const char* kMail = "MAIL FROM:<alerts@example.org> BODY=8BITMIME";
constexpr const char* kOps = "RCPT TO:<ops@example.org>";
constexpr const char* kDev = "RCPT TO:<dev@example.org>";
constexpr const char* kCrLf = "smtp: A line must not contain CR or LF";
// The sender when the user name is no address.
const std::string kMachineSender = "tallowick@" + mailHostName();

MailRequest baseRequest(const SmtpServer& server, bool ssl) {
    MailRequest request;
    request.host = "localhost";
    request.port = server.port();
    request.username = "alerts@example.org";
    request.password = "s3cret";
    request.recipients = {"ops@example.org", "dev@example.org"};
    request.useSSL = ssl;
    request.subject = "DOWN: Srv001 Shop";
    request.body = "Status: DOWN\nMessage: refused";
    return request;
}

SmtpOptions trustingTestCa(SmtpLimits limits = {}) {
    SmtpOptions options;
    options.limits = limits;
    options.extraCaFile = TestCa::instance().caFile();
    return options;
}

std::string certificateFailure(const std::string& name, const std::string& reason) {
    return "smtp: TLS handshake with " + name + " failed: certificate verify failed: " + reason;
}

struct WireCase {
    std::string name;
    bool ssl = false;
    std::function<void(SmtpScript&)> script = [](SmtpScript&) {};
    std::function<void(MailRequest&)> request = [](MailRequest&) {};
    Lines lines;                            // every line the server received
    std::optional<std::string> failure;     // what sendMail reports
    Lines deliveredTo;                      // recipients of a delivered message
    bool connects = true;
};

std::ostream& operator<<(std::ostream& out, const WireCase& c) { return out << c.name; }

class WireExchange : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireExchange, ServerSeesExactlyTheseLines) {
    const WireCase& c = GetParam();
    SmtpScript script;
    if (c.ssl) script.security = SmtpScript::Security::ImplicitTls;
    c.script(script);
    SmtpServer server(script);
    MailRequest request = baseRequest(server, c.ssl);
    c.request(request);

    const auto failure = sendMail(request, trustingTestCa());

    EXPECT_EQ(failure, c.failure);
    if (!c.connects) {
        EXPECT_EQ(server.sessionsStarted(), 0u);
        return;
    }
    const SmtpSession session = server.session();
    EXPECT_EQ(session.lines, c.lines);
    EXPECT_EQ(session.deliveredTo, c.deliveredTo);
    EXPECT_FALSE(session.bareLineFeed);
    for (const auto& line : session.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

const Lines kFullExchange = {"EHLO localhost", kAuth, kMail, kOps, kDev, "DATA", "QUIT"};
const Lines kBoth = {"ops@example.org", "dev@example.org"};

auto refuseOps = [](SmtpScript& s) { s.refusedRecipients = {"ops@example.org"}; };

INSTANTIATE_TEST_SUITE_P(
    Smtp, WireExchange,
    ::testing::Values(
        WireCase{.name = "SslDeliversToEveryone", .ssl = true, .lines = kFullExchange, .deliveredTo = kBoth},
        WireCase{.name = "SslRefusedFirstRecipientStillDeliversToTheSecond",
                 .ssl = true,
                 .script = refuseOps,
                 .lines = kFullExchange,
                 .deliveredTo = {"dev@example.org"}},
        WireCase{.name = "PlainRefusedFirstRecipientEndsTheAttempt",
                 .script = refuseOps,
                 .lines = {"EHLO localhost", kAuth, kMail, kOps},
                 .failure = "550 5.1.1 No such user"},
        WireCase{.name = "PlainMultiLineRefusalIsJoinedWithBlanks",
                 .script =
                     [](SmtpScript& s) {
                         s.refusedRecipients = {"ops@example.org"};
                         s.refusedReply = "550-5.1.1 No such user\r\n550 5.1.1 Try another";
                     },
                 .lines = {"EHLO localhost", kAuth, kMail, kOps},
                 .failure = "550 5.1.1 No such user 5.1.1 Try another"},
        WireCase{.name = "PlainTakesStartTlsWhenOffered",
                 .script = [](SmtpScript& s) { s.offerStartTls = true; },
                 .lines = {"EHLO localhost", "STARTTLS", "EHLO localhost", kAuth, kMail, kOps, kDev, "DATA", "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainLocalhostWithoutStartTlsAuthenticatesInClear",
                 .lines = kFullExchange,
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainNonLocalHostWithoutStartTlsNeverSendsThePassword",
                 .script = [](SmtpScript& s) { s.bindAddress = "127.0.0.2"; },
                 .request = [](MailRequest& r) { r.host = "127.0.0.2"; },
                 .lines = {"EHLO localhost", "QUIT"},
                 .failure = "unencrypted connection"},
        WireCase{.name = "PlainIpv6LoopbackIsLocal",
                 .script = [](SmtpScript& s) { s.bindAddress = "::1"; },
                 .request = [](MailRequest& r) { r.host = "::1"; },
                 .lines = kFullExchange,
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainBracketedHostIsTheWrongHostName",
                 .script = [](SmtpScript& s) { s.bindAddress = "::1"; },
                 .request = [](MailRequest& r) { r.host = "[::1]"; },
                 .lines = {"EHLO localhost", "QUIT"},
                 .failure = "wrong host name"},
        WireCase{.name = "SslBracketedIpv6HostIsVerifiedAsAnAddress",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.bindAddress = "::1"; },
                 .request = [](MailRequest& r) { r.host = "[::1]"; },
                 .lines = kFullExchange,
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainWithoutAuthListedFailsEvenWithoutUserName",
                 .script = [](SmtpScript& s) { s.extensions = {"8BITMIME"}; },
                 .request = [](MailRequest& r) { r.username.clear(); },
                 .lines = {"EHLO localhost"},
                 .failure = "smtp: server doesn't support AUTH"},
        WireCase{.name = "PlainEhloRefusedFallsBackToHeloAndSendsWithoutAuth",
                 .script = [](SmtpScript& s) { s.refuseEhlo = true; },
                 .lines = {"EHLO localhost", "HELO localhost", "MAIL FROM:<alerts@example.org>", kOps, kDev, "DATA",
                           "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "SslEhloRefusedStillAuthenticates",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.refuseEhlo = true; },
                 .lines = {"EHLO localhost", "HELO localhost", kAuth, "MAIL FROM:<alerts@example.org>", kOps, kDev,
                           "DATA", "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainChallengeIsCancelled",
                 .script = [](SmtpScript& s) { s.authReply = "334 "; },
                 .lines = {"EHLO localhost", kAuth, "*", "QUIT"},
                 .failure = "unexpected server challenge"},
        WireCase{.name = "SslChallengeIsCancelledSilently",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.authReply = "334 "; },
                 .lines = {"EHLO localhost", kAuth, "*", "QUIT"}},
        WireCase{.name = "PlainRefusedAuthIsReported",
                 .script = [](SmtpScript& s) { s.authReply = "535 5.7.8 Authentication credentials invalid"; },
                 .lines = {"EHLO localhost", kAuth, "*", "QUIT"},
                 .failure = "535 5.7.8 Authentication credentials invalid"},
        WireCase{.name = "EmptyPasswordIsStillTried",
                 .script = [](SmtpScript& s) { s.authReply = "535 5.7.8 Authentication credentials invalid"; },
                 .request = [](MailRequest& r) { r.password.clear(); },
                 .lines = {"EHLO localhost", kAuthNoPassword, "*", "QUIT"},
                 .failure = "535 5.7.8 Authentication credentials invalid"},
        WireCase{.name = "SslEmptyUserNameWithPasswordLogsInAndSendsAsTheMachine",
                 .ssl = true,
                 .request = [](MailRequest& r) { r.username.clear(); },
                 .lines = {"EHLO localhost", kAuthNoUser, "MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME", kOps,
                           kDev, "DATA", "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainEmptyUserNameWithPasswordLogsInAndSendsAsTheMachine",
                 .request = [](MailRequest& r) { r.username.clear(); },
                 .lines = {"EHLO localhost", kAuthNoUser, "MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME", kOps,
                           kDev, "DATA", "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "UserNameThatIsNoAddressLogsInButIsNotTheSender",
                 .request = [](MailRequest& r) { r.username = "alerts"; },
                 .lines = {"EHLO localhost", "AUTH PLAIN AGFsZXJ0cwBzM2NyZXQ=", "MAIL FROM:<" + kMachineSender +
                           "> BODY=8BITMIME", kOps, kDev, "DATA", "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainNoLoginRelayWithoutAuthDelivers",
                 .script = [](SmtpScript& s) { s.extensions = {"8BITMIME"}; },
                 .request = [](MailRequest& r) { r.username.clear(), r.password.clear(); },
                 .lines = {"EHLO localhost", "MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME", kOps, kDev, "DATA",
                           "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainNoLoginSkipsAuthEvenWhenListed",
                 .request = [](MailRequest& r) { r.username.clear(), r.password.clear(); },
                 .lines = {"EHLO localhost", "MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME", kOps, kDev, "DATA",
                           "QUIT"},
                 .deliveredTo = kBoth},
        // No secret travels, so neither refusal that guards the password applies.
        WireCase{.name = "PlainNoLoginToANonLocalHostInClearDelivers",
                 .script = [](SmtpScript& s) { s.bindAddress = "127.0.0.2"; },
                 .request = [](MailRequest& r) { r.host = "127.0.0.2", r.username.clear(), r.password.clear(); },
                 .lines = {"EHLO localhost", "MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME", kOps, kDev, "DATA",
                           "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainNoLoginRelayThatWantsALoginIsReported",
                 .script = [](SmtpScript& s) { s.mailReply = "530 5.7.0 Authentication required"; },
                 .request = [](MailRequest& r) { r.username.clear(), r.password.clear(); },
                 .lines = {"EHLO localhost", "MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME"},
                 .failure = "530 5.7.0 Authentication required"},
        WireCase{.name = "SslNoLoginSendsWithoutAuth",
                 .ssl = true,
                 .request = [](MailRequest& r) { r.username.clear(), r.password.clear(); },
                 .lines = {"EHLO localhost", "MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME", kOps, kDev, "DATA",
                           "QUIT"},
                 .deliveredTo = kBoth},
        // A reply cannot start a log line of its own, nor colour one.
        WireCase{.name = "ControlCharactersInARefusalAreEscaped",
                 .script =
                     [](SmtpScript& s) {
                         s.refusedRecipients = {"ops@example.org"};
                         s.refusedReply = "550 No such user\r09:05:07 UP 0.1s Srv001 \x1b[32mShop\x7f\tok";
                     },
                 .lines = {"EHLO localhost", kAuth, kMail, kOps},
                 .failure = "550 No such user\\r09:05:07 UP 0.1s Srv001 \\x1b[32mShop\\x7f\\tok"},
        WireCase{.name = "PlainLineEndInUserNameFailsBeforeConnecting",
                 .request = [](MailRequest& r) { r.username = "alerts@example.org\r\nRCPT TO:<thief@example.org>"; },
                 .failure = kCrLf,
                 .connects = false},
        WireCase{.name = "PlainLineEndInRecipientFailsBeforeConnecting",
                 .request = [](MailRequest& r) { r.recipients.push_back("x@example.org\nDATA"); },
                 .failure = kCrLf,
                 .connects = false},
        WireCase{.name = "SslLineEndInUserNameSkipsOnlyMailFrom",
                 .ssl = true,
                 .request = [](MailRequest& r) { r.username = "alerts@example.org\r\nRCPT TO:<thief@example.org>"; },
                 .lines = {"EHLO localhost", "AUTH PLAIN AGFsZXJ0c0BleGFtcGxlLm9yZw0KUkNQVCBUTzo8dGhpZWZAZXhhbXBsZS5vcmc+AHMzY3JldA==",
                           kOps, kDev, "DATA", "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "SslLineEndInRecipientSkipsOnlyThatRecipient",
                 .ssl = true,
                 .request = [](MailRequest& r) { r.recipients.insert(r.recipients.begin(), "x@example.org\nDATA"); },
                 .lines = kFullExchange,
                 .deliveredTo = kBoth},
        WireCase{.name = "ExtensionKeywordsInAnyCaseExtendMailFrom",
                 .script = [](SmtpScript& s) { s.extensions = {"auth PLAIN", "8bitmime", "SMTPUTF8"}; },
                 .lines = {"EHLO localhost", kAuth, "MAIL FROM:<alerts@example.org> BODY=8BITMIME SMTPUTF8", kOps, kDev,
                           "DATA", "QUIT"},
                 .deliveredTo = kBoth},
        WireCase{.name = "SslBadGreetingEndsSilently",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.greeting = "554 5.3.2 Busy"; }},
        WireCase{.name = "PlainBadGreetingIsReported",
                 .script = [](SmtpScript& s) { s.greeting = "554 5.3.2 Busy"; },
                 .failure = "554 5.3.2 Busy"},
        WireCase{.name = "SslRefusedDataSendsNoMessage",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.dataReply = "554 5.5.1 No valid recipients"; },
                 .lines = kFullExchange},
        WireCase{.name = "PlainRefusedQuitIsReported",
                 .script = [](SmtpScript& s) { s.quitReply = "500 5.5.1 Not now"; },
                 .lines = kFullExchange,
                 .failure = "500 5.5.1 Not now",
                 .deliveredTo = kBoth},
        WireCase{.name = "PlainStartTlsWithCertificateForAnotherHostSendsNoCredentials",
                 .script =
                     [](SmtpScript& s) {
                         s.offerStartTls = true;
                         s.certificate = TestCa::instance().issue({"mail.example.org"}, {});
                     },
                 .lines = {"EHLO localhost", "STARTTLS"},
                 .failure = certificateFailure("localhost", "hostname mismatch")},
        WireCase{.name = "SslCertificateForAnotherHostIsRefused",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.certificate = TestCa::instance().issue({"mail.example.org"}, {}); },
                 .failure = certificateFailure("localhost", "hostname mismatch")},
        WireCase{.name = "SslCertificateForAnotherAddressIsRefused",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.certificate = TestCa::instance().issue({"localhost"}, {"127.0.0.9"}); },
                 .request = [](MailRequest& r) { r.host = "127.0.0.1"; },
                 .failure = certificateFailure("127.0.0.1", "IP address mismatch")},
        WireCase{.name = "SslUntrustedCertificateIsRefused",
                 .ssl = true,
                 .script = [](SmtpScript& s) { s.certificate = TestCa::instance().selfSigned({"localhost"}); },
                 .failure = certificateFailure("localhost", "self-signed certificate")}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; });

// The page's security choices that take the plain path; SSL is the other path altogether.
enum class Choice { Tls, None };
// What the server answers to EHLO: STARTTLS among its extensions, AUTH without STARTTLS, neither
// (a relay), or no EHLO at all, so that only HELO is left.
enum class Offer { StartTls, AuthInClear, RelayInClear, HeloOnly };

struct ChoiceCase {
    Choice choice;
    Offer offer;
    bool login;                          // user name and password, or neither
    std::optional<std::string> failure;  // nullopt: delivered
    Lines lines;                         // every line the server received
};

const char* offerName(Offer offer) {
    switch (offer) {
        case Offer::StartTls: return "STARTTLS";
        case Offer::AuthInClear: return "AUTH in clear";
        case Offer::RelayInClear: return "relay in clear";
        case Offer::HeloOnly: return "HELO only";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) {
    return out << (c.choice == Choice::Tls ? "TLS, " : "None, ") << offerName(c.offer)
               << (c.login ? ", login" : ", no login");
}

SmtpScript offering(Offer offer, const std::string& bindAddress) {
    SmtpScript script;
    script.bindAddress = bindAddress;
    // STARTTLS needs a certificate the client can verify for whichever loopback address it dialled.
    static const auto certificate = TestCa::instance().issue({"localhost"}, {"127.0.0.1", "127.0.0.2", "::1"});
    script.certificate = certificate;
    script.offerStartTls = offer == Offer::StartTls;
    script.refuseEhlo = offer == Offer::HeloOnly;
    if (offer == Offer::RelayInClear) script.extensions = {"8BITMIME"};
    return script;
}

MailRequest choosing(const SmtpServer& server, const std::string& host, Choice choice, bool login) {
    MailRequest request = baseRequest(server, false);
    request.host = host;
    request.useTLS = choice == Choice::Tls;
    if (!login) request.username.clear(), request.password.clear();
    return request;
}

Lines operator+(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// 127.0.0.2 is loopback, so the test needs no network, but it is none of the host texts counted as
// this machine: to the client it is another machine.
TEST(SmtpTlsChoice, NoMailInClearToAnotherMachineUnlessNoneIsChosen) {
    const std::string noStartTls = "the server does not offer STARTTLS";
    const std::string unencrypted = "unencrypted connection";
    const std::string noAuth = "smtp: server doesn't support AUTH";
    const Lines ehlo = {"EHLO localhost"};
    const Lines tls = {"EHLO localhost", "STARTTLS", "EHLO localhost"};
    const Lines helo = {"EHLO localhost", "HELO localhost"};
    const Lines asUser = {kMail, kOps, kDev, "DATA", "QUIT"};
    const Lines asMachine = {"MAIL FROM:<" + kMachineSender + "> BODY=8BITMIME", kOps, kDev, "DATA", "QUIT"};
    // After HELO no extension is known, so MAIL FROM has no BODY parameter.
    const Lines asUserAfterHelo = {"MAIL FROM:<alerts@example.org>", kOps, kDev, "DATA", "QUIT"};
    const Lines asMachineAfterHelo = {"MAIL FROM:<" + kMachineSender + ">", kOps, kDev, "DATA", "QUIT"};
    const Lines quit = {"QUIT"};

    const std::vector<ChoiceCase> cases = {
        {Choice::Tls, Offer::StartTls, true, std::nullopt, tls + Lines{kAuth} + asUser},
        {Choice::None, Offer::StartTls, true, std::nullopt, tls + Lines{kAuth} + asUser},
        {Choice::Tls, Offer::StartTls, false, std::nullopt, tls + asMachine},
        {Choice::None, Offer::StartTls, false, std::nullopt, tls + asMachine},

        // The password is guarded first, and its refusal keeps its words under either choice.
        {Choice::Tls, Offer::AuthInClear, true, unencrypted, ehlo + quit},
        {Choice::None, Offer::AuthInClear, true, unencrypted, ehlo + quit},
        {Choice::Tls, Offer::AuthInClear, false, noStartTls, ehlo + quit},
        {Choice::None, Offer::AuthInClear, false, std::nullopt, ehlo + asMachine},

        {Choice::Tls, Offer::RelayInClear, true, noAuth, ehlo},
        {Choice::None, Offer::RelayInClear, true, noAuth, ehlo},
        {Choice::Tls, Offer::RelayInClear, false, noStartTls, ehlo + quit},
        {Choice::None, Offer::RelayInClear, false, std::nullopt, ehlo + asMachine},

        // HELO leaves no way to STARTTLS, and no login is tried.
        {Choice::Tls, Offer::HeloOnly, true, noStartTls, helo + quit},
        {Choice::None, Offer::HeloOnly, true, std::nullopt, helo + asUserAfterHelo},
        {Choice::Tls, Offer::HeloOnly, false, noStartTls, helo + quit},
        {Choice::None, Offer::HeloOnly, false, std::nullopt, helo + asMachineAfterHelo},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        SmtpServer server(offering(c.offer, "127.0.0.2"));
        EXPECT_EQ(sendMail(choosing(server, "127.0.0.2", c.choice, c.login), trustingTestCa()), c.failure);
        const SmtpSession session = server.session();
        EXPECT_EQ(session.lines, c.lines);
        if (c.failure) {
            EXPECT_TRUE(session.data.empty());
            EXPECT_TRUE(session.deliveredTo.empty());
        } else {
            EXPECT_EQ(session.deliveredTo, kBoth);
            EXPECT_EQ(session.tlsAtEnd, c.offer == Offer::StartTls);
        }
    }
}

// Mail that never leaves this machine needs no encryption: "TLS" and "None" are the same exchange.
TEST(SmtpTlsChoice, ThisMachineGetsTheSameExchangeUnderEitherChoice) {
    const std::vector<std::pair<std::string, std::string>> hosts = {
        {"127.0.0.1", "127.0.0.1"}, {"localhost", "127.0.0.1"}, {"::1", "::1"}};
    for (const auto& [host, bindAddress] : hosts) {
        for (Offer offer : {Offer::StartTls, Offer::AuthInClear, Offer::RelayInClear, Offer::HeloOnly}) {
            for (bool login : {true, false}) {
                SCOPED_TRACE(host + ", " + offerName(offer) + (login ? ", login" : ", no login"));
                // A relay that lists no AUTH is refused to a client that has a login, wherever it is.
                const std::optional<std::string> expected =
                    offer == Offer::RelayInClear && login
                        ? std::optional<std::string>("smtp: server doesn't support AUTH")
                        : std::nullopt;
                SmtpServer server(offering(offer, bindAddress));
                EXPECT_EQ(sendMail(choosing(server, host, Choice::Tls, login), trustingTestCa()), expected);
                EXPECT_EQ(sendMail(choosing(server, host, Choice::None, login), trustingTestCa()), expected);
                const SmtpSession underTls = server.session(0);
                const SmtpSession underNone = server.session(1);
                EXPECT_EQ(underTls.lines, underNone.lines);
                EXPECT_EQ(underTls.deliveredTo, expected ? Lines{} : kBoth);
                EXPECT_EQ(underNone.deliveredTo, expected ? Lines{} : kBoth);
            }
        }
    }
}

struct TransparencyCase {
    std::string subject;
    std::string body;
    std::string subjectField;  // the Subject field as received, with its line end
    std::string text;          // what the server receives after the header's blank line
};

// The received DATA block split at the blank line that ends the header.
std::pair<std::string, std::string> headerAndText(const std::string& data) {
    const auto blank = data.find("\r\n\r\n");
    if (blank == std::string::npos) return {data, ""};
    return {data.substr(0, blank + 2), data.substr(blank + 4)};
}

TEST(SmtpMessage, DataTransparencyAndTheClosingLine) {
    const std::string s = "Subject: S\r\n";
    const std::vector<TransparencyCase> cases = {
        {"S", "one\n.two\nthree", s, "one\r\n..two\r\nthree\r\n.\r\n"},
        {"S", ".first\r\n.\r\nlast\n", s, "..first\r\n..\r\nlast\r\n.\r\n"},
        {"S", "ends in CR\r", s, "ends in CR\r\n.\r\n"},
        // A bare CR is no line end SMTP allows; it ends the line like the others.
        {"S", "lone\rCR", s, "lone\r\nCR\r\n.\r\n"},
        {"S", "", s, ".\r\n"},
        {"Größe ✓", "naïve ✓\n", "Subject: =?UTF-8?B?R3LDtsOfZSDinJM=?=\r\n", "naïve ✓\r\n.\r\n"},
        // A subject cannot add header lines.
        {"a\r\nBcc: thief@example.org\n\nz", "b", "Subject: a Bcc: thief@example.org z\r\n", "b\r\n.\r\n"},
        // The continued piece of a long line starts with the mark, never with a dot to stuff.
        {"S", "." + std::string(1200, 'x'), s,
         "." + ("." + std::string(997, 'x')) + "\r\n" + std::string(kContinuationMark) + std::string(203, 'x') +
             "\r\n.\r\n"},
    };
    for (bool ssl : {false, true}) {
        SmtpScript script;
        if (ssl) script.security = SmtpScript::Security::ImplicitTls;
        SmtpServer server(script);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE((ssl ? "ssl, case " : "plain, case ") + std::to_string(i));
            MailRequest request = baseRequest(server, ssl);
            request.subject = cases[i].subject;
            request.body = cases[i].body;
            ASSERT_EQ(sendMail(request, trustingTestCa()), std::nullopt);
            const SmtpSession session = server.session(i);
            ASSERT_EQ(session.data.size(), 1u);
            const auto [header, text] = headerAndText(session.data[0]);
            EXPECT_NE(header.find("\r\n" + cases[i].subjectField), std::string::npos) << header;
            EXPECT_EQ(text, cases[i].text);
        }
    }
}

TEST(SmtpMessage, HeaderNamesTheSenderOfMailFromAndEveryRecipient) {
    for (bool address : {true, false}) {
        SCOPED_TRACE(address ? "user name is an address" : "user name is no address");
        SmtpServer server;
        MailRequest request = baseRequest(server, false);
        if (!address) request.username = "alerts";
        ASSERT_EQ(sendMail(request, trustingTestCa()), std::nullopt);
        const SmtpSession session = server.session();
        ASSERT_EQ(session.data.size(), 1u);
        const std::string header = headerAndText(session.data[0]).first;

        const std::string sender = address ? "alerts@example.org" : kMachineSender;
        EXPECT_EQ(session.lines[2], "MAIL FROM:<" + sender + "> BODY=8BITMIME");
        const std::string from = address ? "From: alerts@example.org" : "From: Tallowick <" + kMachineSender + ">";
        const std::regex form("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n" +
                              from + "\r\n"
                              "To: ops@example.org, dev@example.org\r\n"
                              "Subject: DOWN: Srv001 Shop\r\n"
                              "Message-ID: <[0-9a-f]{32}\\.\\d+@" + std::regex_replace(mailHostName(), std::regex("\\."), "\\.") + ">\r\n"
                              "MIME-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=UTF-8\r\n"
                              "Content-Transfer-Encoding: 8bit\r\n");
        EXPECT_TRUE(std::regex_match(header, form)) << header;
    }
}

TEST(SmtpConnection, FailuresToConnectAreReportedOnBothPaths) {
    // A bound socket that does not listen refuses connections, and keeps its port from others.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), size), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));

    for (bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "ssl" : "plain");
        MailRequest request;
        request.host = "127.0.0.1";
        request.port = port;
        request.recipients = {"ops@example.org"};
        request.useSSL = ssl;
        EXPECT_EQ(sendMail(request, trustingTestCa()), "smtp: connecting to 127.0.0.1 port " + port + ": Connection refused");
        request.port.clear();
        EXPECT_EQ(sendMail(request, trustingTestCa()), "smtp: missing port in address 127.0.0.1:");
    }
    ::close(holder);
}

struct LimitCase {
    std::string name;
    bool ssl;
    SmtpScript::Behaviour behaviour;
    SmtpScript::Security security;
    SmtpLimits limits;
    std::string failure;
};

TEST(SmtpLimits, EveryWaitIsBounded) {
    SmtpLimits reply{.reply = 200ms};
    SmtpLimits handshake{.handshake = 200ms};
    SmtpLimits exchange{.exchange = 400ms};
    const std::string noReply = "smtp: timed out waiting for the server's reply";
    const std::vector<LimitCase> cases = {
        {"plain, silent", false, SmtpScript::Behaviour::Silent, SmtpScript::Security::Plain, reply, noReply},
        {"ssl, silent after the handshake", true, SmtpScript::Behaviour::Silent, SmtpScript::Security::ImplicitTls,
         reply, noReply},
        {"ssl, no handshake", true, SmtpScript::Behaviour::Silent, SmtpScript::Security::Plain, handshake,
         "smtp: timed out during the TLS handshake"},
        {"plain, trickling", false, SmtpScript::Behaviour::Trickle, SmtpScript::Security::Plain, reply, noReply},
        {"ssl, trickling", true, SmtpScript::Behaviour::Trickle, SmtpScript::Security::ImplicitTls, reply, noReply},
        {"plain, trickling past the whole exchange", false, SmtpScript::Behaviour::Trickle,
         SmtpScript::Security::Plain, exchange, "smtp: timed out: the exchange took longer than 0.4s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpScript script;
        script.behaviour = c.behaviour;
        script.security = c.security;
        script.trickleEvery = 10ms;
        SmtpServer server(script);
        EXPECT_EQ(sendMail(baseRequest(server, c.ssl), trustingTestCa(c.limits)), c.failure);
    }
}

TEST(SmtpLimits, ConnectingIsBounded) {
    // A listener that never accepts, with its queue already full, leaves a new connection pending.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), size);
    }
    const std::string port = std::to_string(ntohs(address.sin_port));

    MailRequest request;
    request.host = "127.0.0.1";
    request.port = port;
    request.recipients = {"ops@example.org"};
    EXPECT_EQ(sendMail(request, trustingTestCa({.connect = 200ms})),
              "smtp: timed out connecting to 127.0.0.1 port " + port);
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(SmtpLimits, StopEndsADeliveryThatWouldWaitLong) {
    for (bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "ssl" : "plain");
        SmtpScript script;
        script.behaviour = SmtpScript::Behaviour::Silent;
        if (ssl) script.security = SmtpScript::Security::ImplicitTls;
        SmtpServer server(script);
        std::stop_source stop;
        std::jthread stopper([&] {
            server.waitStarted(1);
            stop.request_stop();
        });
        const SmtpLimits hours{.connect = 3h, .handshake = 3h, .reply = 3h, .exchange = 3h};
        EXPECT_EQ(sendMail(baseRequest(server, ssl), trustingTestCa(hours), stop.get_token()),
                  "smtp: delivery cancelled");
    }
}

TEST(SmtpConnection, ServerHangingUpDuringALargeMessageDoesNotKillTheProcess) {
    // Writing into a reset connection raises SIGPIPE unless every write avoids it.
    for (bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "ssl" : "plain");
        SmtpScript script;
        script.behaviour = SmtpScript::Behaviour::HangUpInData;
        if (ssl) script.security = SmtpScript::Security::ImplicitTls;
        SmtpServer server(script);
        MailRequest request = baseRequest(server, ssl);
        request.body = std::string(8 << 20, 'x');
        const auto failure = sendMail(request, trustingTestCa());
        if (ssl) {
            EXPECT_EQ(failure, std::nullopt);  // past the handshake, a broken connection is not reported
        } else {
            ASSERT_TRUE(failure.has_value());
            EXPECT_TRUE(failure->starts_with("smtp: ")) << *failure;
        }
        EXPECT_EQ(server.session().lines, (Lines{"EHLO localhost", kAuth, kMail, kOps, kDev, "DATA"}));
    }
}

// App::sendEmail: what it hands to delivery and what it logs.
struct SendEmailFixture : ::testing::Test {
    testing::TempHome home;
    testing::RecordingShell shell;
    std::mutex mu;
    std::vector<MailRequest> delivered;

    AppOptions recording() {
        AppOptions options;
        options.deliverMail = [this](const MailRequest& request, std::stop_token) -> std::optional<std::string> {
            std::lock_guard lock(mu);
            delivered.push_back(request);
            return std::nullopt;
        };
        return options;
    }
    static Settings mailSettings() {
        Settings settings;
        settings.emailSendTo = std::vector<std::string>{"ops@example.org"};
        settings.emailSMTP_Host = "localhost";
        settings.emailSMTP_Port = "2525";
        settings.emailSMTP_Username = "alerts@example.org";
        settings.emailSMTP_Password = "s3cret";
        settings.emailSMTP_UseSSL = true;
        return settings;
    }
};

TEST_F(SendEmailFixture, NoRecipientsOrNoHostSendsNothing) {
    App app(shell, recording());
    Settings none = mailSettings();
    none.emailSendTo.reset();
    Settings empty = mailSettings();
    empty.emailSendTo = std::vector<std::string>{};
    Settings noHost = mailSettings();
    noHost.emailSMTP_Host.clear();
    for (const Settings& settings : {none, empty, noHost}) app.sendEmail("S", "B", settings);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(SendEmailFixture, HandsTheSettingsToDeliveryWithThePasswordRevealed) {
    Settings settings = mailSettings();
    settings.emailSMTP_Password = *protectPassword("s3cret");
    ASSERT_NE(settings.emailSMTP_Password, "s3cret");
    App app(shell, recording());
    app.sendEmail("Subject", "Body", settings);
    ASSERT_EQ(delivered.size(), 1u);
    const MailRequest& request = delivered[0];
    EXPECT_EQ(request.host, "localhost");
    EXPECT_EQ(request.port, "2525");
    EXPECT_EQ(request.username, "alerts@example.org");
    EXPECT_EQ(request.password, "s3cret");
    EXPECT_EQ(request.recipients, Lines{"ops@example.org"});
    EXPECT_TRUE(request.useSSL);
    EXPECT_EQ(request.subject, "Subject");
    EXPECT_EQ(request.body, "Body");
}

TEST_F(SendEmailFixture, APasswordThatCannotBeRevealedIsSentEmpty) {
    std::string sealedElsewhere;
    {
        testing::TempHome otherUser;
        sealedElsewhere = *protectPassword("s3cret");
    }
    Settings settings = mailSettings();
    settings.emailSMTP_Password = sealedElsewhere;
    App app(shell, recording());
    app.sendEmail("S", "B", settings);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].password, "");
}

// The activity log after one mail to nobody@example.org that a real SMTP server refuses with
// `refusedReply` (its default reply when empty).
std::string logAfterRefusedMail(SendEmailFixture& fixture, const std::string& refusedReply = {}) {
    SmtpScript refusing;
    refusing.refusedRecipients = {"nobody@example.org"};
    if (!refusedReply.empty()) refusing.refusedReply = refusedReply;
    SmtpServer server(refusing);
    testing::writeFile(fixture.home.configFile(), R"({"settings": {"intervalSeconds": 3600, "logFileKeepDays": 10}})");
    AppOptions options;
    options.smtp = trustingTestCa();
    App app(fixture.shell, options);
    std::stop_source context;
    app.startup(context.get_token());
    EXPECT_TRUE(fixture.shell.waitFor("batchComplete"));  // the activity logger exists from here on

    Settings settings = SendEmailFixture::mailSettings();
    settings.emailSMTP_Port = server.port();
    settings.emailSMTP_UseSSL = false;
    settings.emailSendTo = std::vector<std::string>{"nobody@example.org"};
    app.sendEmail("S", "B", settings);
    context.request_stop();
    return testing::readFile(fixture.home.logFile());
}

TEST_F(SendEmailFixture, AFailureIsLoggedAsOneActivityLogLine) {
    const std::string log = logAfterRefusedMail(*this);
    const std::string suffix = " Email error: 550 5.1.1 No such user\n";
    ASSERT_GE(log.size(), suffix.size());
    EXPECT_EQ(log.substr(log.size() - suffix.size()), suffix);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// The page's "TLS" choice reaches delivery from the settings, and its refusal is logged like any
// other failure; "None" to the same server delivers.
TEST_F(SendEmailFixture, TheTlsChoiceRefusesAnotherMachineWithoutStartTlsAndLogsWhy) {
    SmtpScript relay;
    relay.bindAddress = "127.0.0.2";
    relay.extensions = {"8BITMIME"};
    SmtpServer server(relay);
    testing::writeFile(home.configFile(), R"({"settings": {"intervalSeconds": 3600, "logFileKeepDays": 10}})");
    AppOptions options;
    options.smtp = trustingTestCa();
    App app(shell, options);
    std::stop_source context;
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));

    Settings settings = mailSettings();
    settings.emailSMTP_Host = "127.0.0.2";
    settings.emailSMTP_Port = server.port();
    settings.emailSMTP_Username.clear();
    settings.emailSMTP_Password.clear();
    settings.emailSMTP_UseSSL = false;
    settings.emailSMTP_UseTLS = true;
    app.sendEmail("S", "B", settings);
    settings.emailSMTP_UseTLS = false;
    app.sendEmail("S", "B", settings);
    context.request_stop();

    const std::string log = testing::readFile(home.logFile());
    EXPECT_TRUE(log.ends_with(" Email error: the server does not offer STARTTLS\n")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(server.session(0).lines, (Lines{"EHLO localhost", "QUIT"}));
    EXPECT_EQ(server.session(1).deliveredTo, Lines{"ops@example.org"});
}

TEST_F(SendEmailFixture, AReplyCannotForgeOrColourALogLine) {
    const std::string log =
        logAfterRefusedMail(*this, "550 No such user\r09:05:07 UP 0.100s 0KB/s Srv001 \x1b[32mShop\x1b[0m");
    const std::string suffix = " Email error: 550 No such user\\r09:05:07 UP 0.100s 0KB/s Srv001 \\x1b[32mShop\\x1b[0m\n";
    ASSERT_GE(log.size(), suffix.size());
    EXPECT_EQ(log.substr(log.size() - suffix.size()), suffix);
    EXPECT_EQ(log.find_first_of("\r\x1b"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(SendEmailFixture, AnyDeliveryFailureIsEscapedBeforeLogging) {
    testing::writeFile(home.configFile(), R"({"settings": {"intervalSeconds": 3600, "logFileKeepDays": 10}})");
    AppOptions options;
    options.deliverMail = [](const MailRequest&, std::stop_token) -> std::optional<std::string> {
        return "421 bye\n\x1b]0;title\x07";
    };
    App app(shell, options);
    std::stop_source context;
    app.startup(context.get_token());
    ASSERT_TRUE(shell.waitFor("batchComplete"));
    app.sendEmail("S", "B", mailSettings());
    const std::string log = testing::readFile(home.logFile());
    EXPECT_TRUE(log.ends_with(" Email error: 421 bye\\n\\x1b]0;title\\x07\n")) << log;
    context.request_stop();
}

TEST(SmtpFailureText, ControlCharactersAreShownEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"550 5.1.1 No such user", "550 5.1.1 No such user"},
        {"a\rb\nc\td", "a\\rb\\nc\\td"},
        {std::string("nul\0", 4) + "\x01\x1b\x1f\x7f", "nul\\x00\\x01\\x1b\\x1f\\x7f"},
        {"C1 \xc2\x9b" "31m and \xc2\x85", "C1 \\u009b31m and \\u0085"},
        // Printable text, UTF-8 beyond C1 and backslashes pass, so escaping twice changes nothing.
        {"Größe ✓ \xc2\xa0 \\x1b \\r", "Größe ✓ \xc2\xa0 \\x1b \\r"},
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(escapeControlCharacters(text), escaped);
        EXPECT_EQ(escapeControlCharacters(escaped), escaped);
    }
}

}  // namespace
}  // namespace tallowick
