// Delivery to a real SMTP server: Debian's python3-aiosmtpd on loopback, with STARTTLS or TLS
// from the first byte, AUTH PLAIN allowed only over TLS, and a certificate from the test CA.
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
#include "alerts/smtp_client.h"
#include "temp_home.h"
#include "test_ca.h"

extern char** environ;

namespace tallowick {
namespace {

using testing::TestCa;

constexpr const char* kUser = "alerts@example.org";
constexpr const char* kPassword = "s3cret pass";

// The peer process, started with /usr/bin/python3 (Debian's, which has the package) and ended by
// closing its standard input.
class AiosmtpdPeer {
public:
    explicit AiosmtpdPeer(bool implicitTls) {
        char pattern[] = "/tmp/tallowick-aiosmtpd-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
        folder_ = pattern;
        const auto certificate = TestCa::instance().issue({"localhost"}, {"127.0.0.1"});
        const std::string script = std::string(TALLOWICK_TEST_DATA) + "/../support/aiosmtpd_peer.py";

        std::vector<std::string> args = {"/usr/bin/python3", script,          "--cert",     certificate.certFile,
                                         "--key",            certificate.keyFile, "--out", folder_.string(),
                                         "--user",           kUser,           "--password", kPassword};
        if (implicitTls) args.push_back("--implicit-tls");
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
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

    ~AiosmtpdPeer() {
        if (toPeer_ >= 0) ::close(toPeer_);
        if (pid_ > 0) {
            // The peer ends on end of input; its output closing says it has.
            if (!readUntilEnd(std::chrono::seconds(30))) ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fromPeer_ >= 0) ::close(fromPeer_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The port from the peer's first line; empty when it did not start (the reason is on stderr).
    std::string port() {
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
        if (!std::filesystem::exists(path)) return nullptr;
        return nlohmann::json::parse(testing::readFile(path));
    }

private:
    bool readSome(std::string& text, std::chrono::milliseconds limit) {
        pollfd fd{fromPeer_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return false;
        char buffer[256];
        const ssize_t got = ::read(fromPeer_, buffer, sizeof buffer);
        if (got <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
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

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

const std::string kBody = "Status: DOWN\nTime: 1.235s\n.hidden line\nNachricht: Größe überschritten";
const std::string kContent =
    "Subject: DOWN: Srv001 Shöp\r\n\r\nStatus: DOWN\r\nTime: 1.235s\r\n.hidden line\r\nNachricht: Größe überschritten\r\n";

void expectDelivered(const nlohmann::json& message) {
    ASSERT_FALSE(message.is_null()) << "aiosmtpd recorded no message";
    EXPECT_EQ(message["mail_from"], kUser);
    EXPECT_EQ(message["mail_options"], nlohmann::json({"BODY=8BITMIME", "SMTPUTF8"}));
    EXPECT_EQ(message["rcpt_tos"], nlohmann::json({"ops@example.org", "dev@example.org"}));
    EXPECT_EQ(message["login"], kUser);
    EXPECT_TRUE(message["tls"].get<bool>());
    EXPECT_EQ(fromHex(message["content_hex"]), kContent);
}

TEST(Aiosmtpd, PlainPathTakesStartTlsAndDeliversThroughApp) {
    testing::TempHome home;
    AiosmtpdPeer peer(false);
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
    app.sendEmail("DOWN: Srv001 Shöp", kBody, settings);

    expectDelivered(peer.message(1));
}

TEST(Aiosmtpd, SslPathDelivers) {
    AiosmtpdPeer peer(true);
    const std::string port = peer.port();
    ASSERT_FALSE(port.empty()) << "the aiosmtpd peer did not start";

    MailRequest request{.host = "localhost",
                        .port = port,
                        .username = kUser,
                        .password = kPassword,
                        .recipients = {"ops@example.org", "dev@example.org"},
                        .useSSL = true,
                        .subject = "DOWN: Srv001 Shöp",
                        .body = kBody};
    SmtpOptions options;
    options.extraCaFile = TestCa::instance().caFile();
    EXPECT_EQ(sendMail(request, options), std::nullopt);
    expectDelivered(peer.message(1));
}

TEST(Aiosmtpd, WrongPasswordIsRefusedAndNothingIsDelivered) {
    AiosmtpdPeer peer(false);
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
    SmtpOptions options;
    options.extraCaFile = TestCa::instance().caFile();
    const auto failure = sendMail(request, options);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->starts_with("535 ")) << *failure;
    EXPECT_TRUE(peer.message(1).is_null());
}

}  // namespace
}  // namespace tallowick
