// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery to a real SMTP server: Debian's python3-aiosmtpd on loopback, with STARTTLS or TLS
// from the first byte, AUTH PLAIN allowed only over TLS, and a certificate from the test CA; or
// as a relay that wants no login. Every delivered mail must parse under Python's
// email.policy.strict without a single defect and carry the fields a mail reader expects.
// The setup script installs python3-aiosmtpd; when it is missing these tests fail, never skip.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app.h"
#include "config/password.h"
#include "recording_shell.h"
#include "alerts/mail_message.h"
#include "alerts/smtp_client.h"
#include "temp_home.h"
#include "test_ca.h"

// Sends mail through sendMail() and through App to a server running as a child process, then
// checks the JSON record that server leaves for each message. A test starts its own peer, so
// message numbers begin at 1, and has to ask for port() before it can send. It then reads
// message(n) and passes it to the shared checks. expectStrictlyValid() holds for any delivered
// mail, while expectDelivered() adds what the two tests with a login and two recipients have in
// common.
extern char** environ;

namespace tallowick {
namespace {

using testing::TestCa;

// The same pair goes to the peer on its command line and to the client in the tests, so a login
// succeeds only if it arrives unchanged.
constexpr const char* kUser = "alerts@example.org";
constexpr const char* kPassword = "s3cret pass";

enum class PeerMode {
    StartTls,     // STARTTLS offered and required, then AUTH PLAIN
    ImplicitTls,  // TLS from the first byte, then AUTH PLAIN
    NoLogin,      // a relay in clear that takes mail without AUTH
};

// The peer process, started with /usr/bin/python3 (Debian's, which has the package) and ended by
// closing its standard input.
class AiosmtpdPeer {
public:
    explicit AiosmtpdPeer(PeerMode mode) {
        // A writable array, because mkdtemp() puts the chosen name in place of the X's.
        char pattern[] = "/tmp/tallowick-aiosmtpd-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        folder_ = pattern;
        // Issued for the name as well as the address, as the tests connect to "localhost" and that
        // is the name the client has to find in it.
        const auto certificate = TestCa::instance().issue({"localhost"}, {"127.0.0.1"});
        const std::string script = std::string(TALLOWICK_TEST_DATA) + "/../support/aiosmtpd_peer.py";

        std::vector<std::string> args = {"/usr/bin/python3", script,          "--cert",     certificate.certFile,
                                         "--key",            certificate.keyFile, "--out", folder_.string(),
                                         "--user",           kUser,           "--password", kPassword};
        if (mode == PeerMode::ImplicitTls) args.push_back("--implicit-tls");
        if (mode == PeerMode::NoLogin) args.push_back("--no-login");
        // argv holds pointers into the strings of args, so args must be complete by now: another
        // push_back could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int input[2], output[2];
        // Close-on-exec keeps the child from inheriting the pipes' original ends. If it held the
        // write end of its own standard input, closing ours would not give it end of input and it
        // would not stop. The copies made by dup2 on 0 and 1 lose the flag and stay open.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        // The child has its copies by now, so its two ends are closed in this process. With the
        // write end of the output still open here, the peer's exit would not show as end of
        // output.
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        toPeer_ = input[1];
        fromPeer_ = output[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start /usr/bin/python3");
        }
    }

    // The order matters: end the peer's input, read its output until it closes, reap the process,
    // and only then close the output and delete the folder. That way the peer can still write to
    // both while it shuts down.
    ~AiosmtpdPeer() {
        if (toPeer_ >= 0) ::close(toPeer_);
        if (pid_ > 0) {
            // The peer ends on end of input; its output closing says it has.
            if (!readUntilEnd(std::chrono::seconds(30))) ::kill(pid_, SIGKILL);
            // Needed after a normal end and after the kill alike, or the child would stay behind
            // as a zombie.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fromPeer_ >= 0) ::close(fromPeer_);
        // The overload with an error code does not throw on a failed removal, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The port from the peer's first line; empty when it did not start (the reason is on stderr).
    std::string port() {
        // Call it once per peer. The text read is not kept, so a second call would wait for
        // another line. "PORT 2525" and a line end give "2525": five characters are skipped and
        // the newline at index 9 leaves a length of 4.
        std::string text;
        while (text.find('\n') == std::string::npos) {
            if (!readSome(text, std::chrono::seconds(60))) break;
        }
        if (!text.starts_with("PORT ")) return {};
        return text.substr(5, text.find('\n') - 5);
    }

    // The n-th delivered message (from 1).
    nlohmann::json message(int n) const {
        const auto path = folder_ / ("message-" + std::to_string(n) + ".json");
        // A missing file becomes a JSON null, which lets a test tell that nothing was delivered
        // from a record with wrong contents.
        if (!std::filesystem::exists(path)) return nullptr;
        return nlohmann::json::parse(testing::readFile(path));
    }

private:
    // Appends whatever is there, up to 256 bytes, which may be less than a line, so port() calls
    // it until it finds a newline. False means time ran out, the output ended or the read failed.
    bool readSome(std::string& text, std::chrono::milliseconds limit) {
        pollfd fd{fromPeer_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
        char buffer[256];
        const ssize_t got = ::read(fromPeer_, buffer, sizeof buffer);
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // Throws the output away, but has to read it: a peer blocked on a full pipe would not get to
    // its end. The limit applies to each wait, not to the whole. A closed pipe also wakes poll(),
    // and the read of 0 bytes then returns true.
    bool readUntilEnd(std::chrono::milliseconds limit) {
        pollfd fd{fromPeer_, POLLIN, 0};
        char buffer[256];
        while (::poll(&fd, 1, static_cast<int>(limit.count())) > 0)
            if (::read(fromPeer_, buffer, sizeof buffer) <= 0) return true;
        return false;
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
};

// Two digits make one byte, so "2e0d" gives a dot and a carriage return. A single digit left at
// the end is ignored.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

const std::string kSubject = "DOWN: Srv001 Shöp";
// The body holds the hard cases together: bare LF line ends, a line that starts with a dot,
// letters outside ASCII and no line end at the close. kText is how it must arrive, with CR LF
// throughout and one added at the end.
const std::string kBody = "Status: DOWN\nTime: 1.235s\n.hidden line\nNachricht: Größe überschritten";
const std::string kText = "Status: DOWN\r\nTime: 1.235s\r\n.hidden line\r\nNachricht: Größe überschritten\r\n";
// The sender expected when no user name is set. It is worked out once, before the tests run.
const std::string kMachineSender = "tallowick@" + mailHostName();

// What the peer's strict parse found: no failure, no defect, every field a reader expects in
// order, lines within the limit, and no line end but CR LF.
void expectStrictlyValid(const nlohmann::json& message) {
    // A failed ASSERT leaves only this function, not the test that called it. That is why callers
    // check for null themselves before they look into the message.
    ASSERT_FALSE(message.is_null()) << "aiosmtpd recorded no message";
    EXPECT_TRUE(message["strict_error"].is_null()) << message["strict_error"];
    EXPECT_EQ(message["defects"], nlohmann::json::array());
    EXPECT_LE(message["max_line_octets"].get<std::size_t>(), kMaxLineOctets);
    EXPECT_EQ(message["lone_line_ends"], 0);
    ASSERT_TRUE(message.contains("fields"));
    // Each entry is a pair of name and value. The comparison is exact, so a field too many, one
    // missing or two swapped all fail.
    std::vector<std::string> names;
    for (const auto& field : message["fields"]) names.push_back(field[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"Date", "From", "To", "Subject", "Message-ID", "MIME-Version",
                                               "Content-Type", "Content-Transfer-Encoding"}));
    // Indexes 5 and 7 rely on the order checked just above: MIME-Version and
    // Content-Transfer-Encoding.
    EXPECT_EQ(message["fields"][5][1], "1.0");
    EXPECT_EQ(message["fields"][7][1], "8bit");
    EXPECT_TRUE(message["date_has_offset"].get<bool>());
    EXPECT_EQ(message["content_type"], "text/plain");
    EXPECT_EQ(message["charset"], "utf-8");
}

// The message's bytes after the header's blank line.
std::string textOf(const nlohmann::json& message) {
    // Works on the raw bytes instead of the parser's result. The first CR LF CR LF ends the
    // header, and 4 skips it; without one the text is empty, which fails the comparison.
    const std::string content = fromHex(message["content_hex"]);
    const auto blank = content.find("\r\n\r\n");
    return blank == std::string::npos ? std::string() : content.substr(blank + 4);
}

void expectDelivered(const nlohmann::json& message) {
    expectStrictlyValid(message);
    if (message.is_null()) return;
    EXPECT_EQ(message["mail_from"], kUser);
    // The order counts too, as JSON arrays are compared element by element.
    EXPECT_EQ(message["mail_options"], nlohmann::json({"BODY=8BITMIME", "SMTPUTF8"}));
    EXPECT_EQ(message["rcpt_tos"], nlohmann::json({"ops@example.org", "dev@example.org"}));
    EXPECT_EQ(message["login"], kUser);
    EXPECT_TRUE(message["tls"].get<bool>());
    EXPECT_EQ(message["from"], nlohmann::json({kUser}));
    EXPECT_EQ(message["to"], nlohmann::json({"ops@example.org", "dev@example.org"}));
    EXPECT_EQ(message["subject"], kSubject);
    // Checked twice on purpose: here as the mail parser decodes it, and below as the bytes that
    // came over the wire.
    EXPECT_EQ(message["body"], kText);
    EXPECT_EQ(textOf(message), kText);  // the dot line came back unstuffed
}

SmtpOptions trustingTestCa() {
    SmtpOptions options;
    // The peer's certificate comes from the test CA, so the client is given that CA to be able to
    // verify it.
    options.extraCaFile = TestCa::instance().caFile();
    return options;
}

// A request to the no-login peer.
MailRequest relayRequest(const std::string& port) {
    // User name and password keep their defaults, which is what makes the mail go out without a
    // login. Subject and body are left for the caller to fill in.
    MailRequest request;
    request.host = "localhost";
    request.port = port;
    request.recipients = {"ops@example.org"};
    return request;
}

TEST(Aiosmtpd, PlainPathTakesStartTlsAndDeliversThroughApp) {
    // Declared first and so destroyed last, after the peer and the App.
    testing::TempHome home;
    AiosmtpdPeer peer(PeerMode::StartTls);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start: python3-aiosmtpd must be installed "
                                  "for /usr/bin/python3 (scripts/setup installs it)";

    testing::RecordingShell shell;
    AppOptions options;
    options.smtp.extraCaFile = TestCa::instance().caFile();
    App app(shell, options);
    Settings settings;
    settings.emailSendTo = std::vector<std::string>{"ops@example.org", "dev@example.org"};
    settings.emailSMTP_Host = "localhost";
    settings.emailSMTP_Port = port;
    settings.emailSMTP_Username = kUser;
    settings.emailSMTP_Password = *protectPassword(kPassword);  // as stored in config.json
    settings.emailSMTP_UseTLS = true;
    // The record is read as soon as this returns, so the test also relies on sendEmail() having
    // finished the delivery by then.
    app.sendEmail(kSubject, kBody, settings);

    expectDelivered(peer.message(1));
}

TEST(Aiosmtpd, SslPathDelivers) {
    AiosmtpdPeer peer(PeerMode::ImplicitTls);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start";

    // The named fields must follow the order in which MailRequest declares them, or this does not
    // compile.
    MailRequest request{.host = "localhost",
                        .port = port,
                        .username = kUser,
                        .password = kPassword,
                        .recipients = {"ops@example.org", "dev@example.org"},
                        .useSSL = true,
                        .subject = kSubject,
                        .body = kBody};
    // An empty optional means success; otherwise it holds the text of the failure.
    EXPECT_EQ(sendMail(request, trustingTestCa()), std::nullopt);
    expectDelivered(peer.message(1));
}

TEST(Aiosmtpd, WrongPasswordIsRefusedAndNothingIsDelivered) {
    AiosmtpdPeer peer(PeerMode::StartTls);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start";

    MailRequest request{.host = "localhost",
                        .port = port,
                        .username = kUser,
                        .password = "wrong",
                        .recipients = {"ops@example.org"},
                        .useSSL = false,
                        .subject = "S",
                        .body = "B"};
    const auto failure = sendMail(request, trustingTestCa());
    // An ASSERT, because the next line reads through the optional.
    ASSERT_TRUE(failure.has_value());
    // 535 is SMTP's reply code for refused credentials. Finding it at the start shows that the
    // server's own answer is passed on, and that the attempt got as far as the login.
    EXPECT_TRUE(failure->starts_with("535 ")) << *failure;
    EXPECT_TRUE(peer.message(1).is_null());
}

TEST(Aiosmtpd, RelayWithoutLoginTakesMailWithEmptyUserAndPassword) {
    testing::TempHome home;
    AiosmtpdPeer peer(PeerMode::NoLogin);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start";

    testing::RecordingShell shell;
    // No extra CA is set: this peer speaks in clear, so there is no certificate to verify.
    App app(shell, AppOptions{});
    Settings settings;
    settings.emailSendTo = std::vector<std::string>{"ops@example.org", "dev@example.org"};
    settings.emailSMTP_Host = "localhost";
    settings.emailSMTP_Port = port;
    app.sendEmail(kSubject, kBody, settings);

    const nlohmann::json message = peer.message(1);
    expectStrictlyValid(message);
    ASSERT_FALSE(message.is_null());
    EXPECT_TRUE(message["login"].is_null());
    EXPECT_FALSE(message["tls"].get<bool>());
    // Without a user name to serve as the address, the sender is built from the host name, both in
    // the envelope and in the From field.
    EXPECT_EQ(message["mail_from"], kMachineSender);
    EXPECT_EQ(message["from"], nlohmann::json({kMachineSender}));
    EXPECT_EQ(message["from_names"], nlohmann::json({"Tallowick"}));
    EXPECT_EQ(message["to"], nlohmann::json({"ops@example.org", "dev@example.org"}));
    EXPECT_EQ(message["subject"], kSubject);
    EXPECT_EQ(message["body"], kText);
}

TEST(Aiosmtpd, TestMailGoesOutWithTheFormsValuesAndItsOutcomeIsRecorded) {
    testing::TempHome home;
    AiosmtpdPeer peer(PeerMode::StartTls);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start";

    testing::RecordingShell shell;
    AppOptions options;
    options.smtp.extraCaFile = TestCa::instance().caFile();
    App app(shell, options);
    // Opened before the first mail, as both attempts are looked up in the history at the end.
    app.openHistory();
    Settings form;
    form.emailSendTo = std::vector<std::string>{"ops@example.org"};
    form.emailSMTP_Host = "localhost";
    form.emailSMTP_Port = port;
    form.emailSMTP_Username = kUser;
    form.emailSMTP_Password = *protectPassword(kPassword);  // the stored form, as an unchanged field holds it
    form.emailSMTP_UseTLS = true;
    ASSERT_TRUE(app.SendTestMail(form));
    const nlohmann::json message = peer.message(1);
    expectStrictlyValid(message);
    EXPECT_EQ(message["subject"], "Tallowick test mail");
    EXPECT_EQ(message["body"], "This is a test mail from Tallowick on " + mailHostName() + ".\r\n");

    form.emailSMTP_Password = "wrong";  // typed into the form, not saved
    const auto refused = app.SendTestMail(form);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("535 ")) << refused.error().message;
    // With no host the call is turned down before it counts as an attempt. Three calls are made in
    // this test, yet the checks below expect two outcomes and two history entries.
    form.emailSMTP_Host.clear();
    EXPECT_FALSE(app.SendTestMail(form));

    // Both attempts went to the page and into the history, newest first.
    const auto outcomes = shell.payloads("mailOutcome");
    ASSERT_EQ(outcomes.size(), 2u);
    // The page's outcomes are in the order they happened, sent first and refused second. The
    // history below is the other way round, so there the refused mail is entry 0 and the sent one
    // entry 1.
    EXPECT_EQ(nlohmann::json::parse(outcomes[0])["sent"], true);
    EXPECT_EQ(nlohmann::json::parse(outcomes[1])["error"], refused.error().message);
    // Makes sure both records are written before they are read back.
    app.historyStore()->flush();
    const nlohmann::json mails = nlohmann::json::parse(*app.GetMails(10));
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0]["sent"], false);
    EXPECT_EQ(mails[1]["subject"], "Tallowick test mail");
    EXPECT_EQ(mails[1]["recipients"], "ops@example.org");
    EXPECT_TRUE(mails[1]["key"].is_null());
}

// The check line the launch mail lists for each target, long as real ones get with long names
// and failure texts.
std::string checkLine(int n) {
    char line[512];
    // snprintf() cuts off at the buffer's size, but a line of this form is only about 143
    // characters long. The remainder keeps the seconds below 60 for any n that is not negative.
    std::snprintf(line, sizeof line,
                  "09:05:%02d DOWN 10.001s 0KB/s Srv%03d Shop number %d of the spring sale Missing expected text: "
                  "<div class=\"basket-summary\">Your basket holds</div>",
                  n % 60, n, n);
    return line;
}

TEST(Aiosmtpd, LaunchMailForFortyTargetsIsAccepted) {
    testing::TempHome home;
    AiosmtpdPeer peer(PeerMode::NoLogin);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start";

    const std::string head = "Monitoring started for 40 targets.\n\nFirst Batch Results:\n";
    // perLine gives each target a line of its own. oneLine puts all 40 between brackets with
    // spaces in between, which makes a single line of more than 5,700 octets.
    std::string perLine, oneLine = "[";
    for (int n = 1; n <= 40; ++n) {
        perLine += checkLine(n) + "\n";
        oneLine += (n > 1 ? " " : "") + checkLine(n);
    }
    oneLine += "]";
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"one line per target", head + perLine},
        // Every target on one line, far past what a server takes on one line: folded.
        {"every target on one line", head + oneLine},
        // 998 octets, one more on the wire for the stuffed dot: still within a server's limit.
        {"a line at the limit that begins with a dot", head + "." + std::string(997, 'x') + "\n"},
    };

    testing::RecordingShell shell;
    App app(shell, AppOptions{});
    Settings settings;
    settings.emailSendTo = std::vector<std::string>{"ops@example.org"};
    settings.emailSMTP_Host = "localhost";
    settings.emailSMTP_Port = port;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i].first);
        app.sendEmail("Tallowick Launched", bodies[i].second, settings);
        // All three mails go to the same peer, so body i is its message i + 1.
        const nlohmann::json message = peer.message(static_cast<int>(i) + 1);
        expectStrictlyValid(message);
        // Goes on to the next body, so one lost mail does not hide the results of the others.
        if (message.is_null()) continue;
        EXPECT_EQ(message["subject"], "Tallowick Launched");

        // Nothing is lost: taking out each fold gives the body back, with CR LF line ends.
        std::string text = message["body"];
        const std::string fold = "\r\n" + std::string(kContinuationMark);
        // Each round removes one line break together with its mark, so the text shrinks until no
        // fold is left. Ordinary line ends lack the mark and stay.
        for (std::size_t at; (at = text.find(fold)) != std::string::npos;) text.erase(at, fold.size());
        std::string expected;
        for (char c : bodies[i].second) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
        // Applies to the body with every target on one line, which ends in "]"; the other two
        // already end in a line break.
        if (!expected.ends_with("\r\n")) expected += "\r\n";
        EXPECT_EQ(text, expected);
    }
}

TEST(Aiosmtpd, SubjectsComeBackAsTheyWereWritten) {
    AiosmtpdPeer peer(PeerMode::NoLogin);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start";

    // Twelve pieces make both subjects far longer than one header line usually is; the ASCII one
    // comes to 313 characters. One needs encoding for its umlauts, the other is plain text with
    // spaces to fold at.
    std::string longUmlauts = "SLOW (3x):", longAscii = "SLOW (3x):";
    for (int n = 1; n <= 12; ++n) {
        longUmlauts += " Größenprüfung-" + std::to_string(n) + " überschritten";
        longAscii += " Server" + std::to_string(n) + " shop.example.org";
    }
    // Each pair is the subject sent and the subject expected back. The 1500 letters have no space
    // to fold at and exceed the line limit that expectStrictlyValid() checks, yet must return
    // whole. The line break before "Bcc:" must come back as one space, leaving the words in the
    // subject; a separate Bcc field would also fail the exact list of fields. Text that merely
    // looks like an encoded word must return letter for letter instead of being decoded.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kSubject, kSubject},
        {"RECOVERY: 東京 サーバー 😀", "RECOVERY: 東京 サーバー 😀"},
        {longUmlauts, longUmlauts},
        {longAscii, longAscii},
        {std::string(1500, 'w'), std::string(1500, 'w')},
        {"DOWN: a\r\nBcc: thief@example.org", "DOWN: a Bcc: thief@example.org"},
        {"looks =?UTF-8?B?ZW5jb2RlZA==?= but is not", "looks =?UTF-8?B?ZW5jb2RlZA==?= but is not"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Cut to 40 bytes so that the long subjects do not flood a failure report.
        SCOPED_TRACE(cases[i].first.substr(0, 40));
        MailRequest request = relayRequest(port);
        request.subject = cases[i].first;
        request.body = "B";
        // An ASSERT instead of an EXPECT: a mail the peer did not take would shift the numbers of
        // all later ones, and they would be compared with the wrong case.
        ASSERT_EQ(sendMail(request, trustingTestCa()), std::nullopt);
        const nlohmann::json message = peer.message(static_cast<int>(i) + 1);
        expectStrictlyValid(message);
        if (message.is_null()) continue;
        EXPECT_EQ(message["subject"], cases[i].second);
    }
}

}  // namespace
}  // namespace tallowick
