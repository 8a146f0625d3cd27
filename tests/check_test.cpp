// SPDX-License-Identifier: GPL-3.0-or-later
// One target's check through App::checkTarget against a loopback server: the check line's exact
// form, the SLOW threshold, the DOWN messages (server errors, passwords kept out, the time limit),
// and where the line goes (log, newLog, alerts).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>

#include "app.h"
#include "http_server.h"
#include "recording_shell.h"
#include "test_ca.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::HttpRoute;
using testing::HttpServer;
using testing::RecordingShell;

// HH:MM:SS on the 24-hour clock.
const std::string kClock = "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]";
// Seconds with exactly three decimals.
const std::string kSeconds = "[0-9]+\\.[0-9]{3}s";

// Puts a backslash before every character that has a meaning in a regex, so literal text can be
// joined with patterns such as kClock. `$&` in the replacement stands for the matched character:
// "a+b" becomes "a\+b". Without it, the parentheses in "invalid address (bad host name)" would
// form a group, and the dots in a URL would match any character.
std::string quoteRegex(const std::string& text) {
    // Static, so the pattern is compiled on the first call and reused by later ones.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Keeps what the activity logger writes.
class CapturingWriter final : public LineWriter {
public:
    // The logger takes ownership of the writer, so a test could not easily reach lines stored
    // inside it. The writer therefore appends to a vector the test owns, which must outlive the
    // logger.
    explicit CapturingWriter(std::vector<std::string>& lines) : lines_(lines) {}
    // Each call adds one element, so the number of elements is the number of writes. Returning the
    // full byte count reports a complete write.
    Result<std::size_t> write(std::string_view bytes) override {
        lines_.emplace_back(bytes);
        return bytes.size();
    }

private:
    // A reference, not a copy: the test reads the same vector after the check has run.
    std::vector<std::string>& lines_;
};

// Every other option keeps its default. The limit is handed over when an App is constructed, so a
// test that needs another limit builds a second App.
AppOptions withCheckLimit(std::chrono::nanoseconds limit) {
    AppOptions options;
    options.checkTimeLimit = limit;
    return options;
}

// GoogleTest builds a new fixture for each test, so routes, recorded events and the App's alert
// state do not carry over. A test registers routes on the server, builds a Target with target(),
// runs it through check() and compares the returned status and line. Tests that need a shorter
// limit call checkTarget on their own App, sharing the same shell.
class CheckTest : public ::testing::Test {
protected:
    // With the defaults there is no log and no alert tracking, so a test sees just the returned
    // result. The argument order differs from checkTarget, which takes the logger before the
    // settings.
    CheckResult check(const Target& target, const Settings& settings = {}, bool skipAlerts = true,
                       ActivityLogger* logger = nullptr) {
        return app.checkTarget(target, logger, settings, skipAlerts);
    }
    // The labels match the "Srv001 Home " that most patterns expect after the size. Tests that
    // need other labels or another address overwrite the fields of the returned copy.
    Target target(const std::string& path, const std::string& expected, double slowOffset = 0) {
        return {.labelServer = "Srv001",
                .labelName = "Home",
                .url = server.url(path),
                .expectedText = expected,
                .slowOffset = slowOffset};
    }

    // Members are built in this order and destroyed in reverse: the shell exists before the App
    // that is given it, and the App is gone before the shell and the server are.
    HttpServer server;
    RecordingShell shell;
    App app{shell, withCheckLimit(5s)};
};

// regex_match has to cover the whole line, so the blank after "Home" is required and a second one
// would fail. A matching line is "12:34:56 UP 0.012s 0KB/s Srv001 Home ".
TEST_F(CheckTest, AnUpLineEndsInOneBlankAfterTheLabels) {
    server.route("/", {.body = "Welcome home"});
    const CheckResult outcome = check(target("/", "Welcome"));
    EXPECT_EQ(outcome.status, Status::Up);
    EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " UP " + kSeconds + " 0KB/s Srv001 Home ")))
        << outcome.line;
}

// Each label is followed by a blank even when it is empty. With both empty, the blank after the
// size and the two label blanks make three in a row; with just the server empty, two stand before
// "Home". Blanks inside a label are not collapsed, and quotes and angle brackets are not escaped.
TEST_F(CheckTest, LabelsAreVerbatimAndEmptyOnesLeaveBlanksInARow) {
    server.route("/", {.body = "ok"});
    struct Case {
        std::string server, name, tail;
    };
    const std::vector<Case> cases = {
        {"", "", " 0KB/s   "},
        {"", "Home", " 0KB/s  Home "},
        {"Srv 1", "My  Home", " 0KB/s Srv 1 My  Home "},
        {"Ünï", "\"<b>\"", " 0KB/s Ünï \"<b>\" "},
    };
    for (const Case& c : cases) {
        Target t = target("/", "ok");
        t.labelServer = c.server;
        t.labelName = c.name;
        const CheckResult outcome = check(t);
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " UP " + kSeconds + quoteRegex(c.tail))))
            << "[" << outcome.line << "]";
    }
}

// The number is the body size divided by 1024 and rounded down: 2047 gives 1, 2048 gives 2, and 1
// << 20 gives 1024. Despite the "/s" in the token, elapsed time plays no part, so the expected
// text is exact however fast the server answers.
TEST_F(CheckTest, TheSizeTokenIsTheBodyInWholeKibibytes) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, "0KB/s"}, {1023, "0KB/s"}, {1024, "1KB/s"}, {2047, "1KB/s"}, {2048, "2KB/s"}, {1 << 20, "1024KB/s"},
    };
    for (const auto& [size, token] : cases) {
        const std::string path = "/size" + std::to_string(size);
        server.route(path, {.body = std::string(size, 'x')});
        // The empty expected text lets every size count as UP, including the body of zero bytes.
        const CheckResult outcome = check(target(path, ""));
        EXPECT_EQ(outcome.status, Status::Up);
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " UP " + kSeconds + " " + token + " Srv001 Home ")))
            << size << ": " << outcome.line;
    }
}

// The three rows fail at different stages: the body lacks the text, the address cannot be used,
// and the headers do not arrive in time. The first row also answers 500, yet its message names the
// missing text, because an expected text takes the place of the default judgement by status.
TEST_F(CheckTest, DownLinesCarryTheReason) {
    server.route("/", {.status = 500, .body = "welcome, but in lower case"});
    server.route("/late", {.body = "Welcome", .headerDelay = 60s});
    // The /late route holds its headers back for 60 s, so a limit of 200 ms ends the check quickly
    // and gives the exact "200 ms" in the message. The fixture's App would need 5 s.
    App quick(shell, withCheckLimit(200ms));

    struct Case {
        std::string name;
        // Chosen per row, since the time limit belongs to the App and not to the target.
        App* app;
        std::string url;
        std::string expected;
        std::string sizeAndMessage;
    };
    const std::vector<Case> cases = {
        {"missing text (case-sensitive)", &app, server.url("/"), "Welcome", "0KB/s Srv001 Home Missing expected text: Welcome"},
        {"bad address", &app, "http://bad host/", "x", "0KB/s Srv001 Home http://bad host/: invalid address (bad host name)"},
        {"time limit", &quick, server.url("/late"), "Welcome",
         "0KB/s Srv001 Home " + server.url("/late") + ": timed out after 200 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t = target("/", c.expected);
        // Replaces the whole address, because the bad one does not point at the test server and
        // cannot be made from a path.
        t.url = c.url;
        const CheckResult outcome = c.app->checkTarget(t, nullptr, {}, true);
        EXPECT_EQ(outcome.status, Status::Down);
        // The messages contain dots and parentheses, so they are quoted before joining the
        // pattern. Down lines have no trailing blank after the message.
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " DOWN " + kSeconds + " " + quoteRegex(c.sizeAndMessage))))
            << outcome.line;
    }
}

// With neither acceptStatus nor an expected text, the status decides: the 5xx answers, 404 and 400
// are DOWN, while 401, 403, 407 and 429 are UP. The message joins "HTTP", the code and the reason,
// and an empty reason leaves no blank behind: /bare gives "HTTP 503".
TEST_F(CheckTest, WithNothingElseToCheckAnErrorStatusIsDownAndNamesTheStatus) {
    server.route("/500", {.status = 500, .body = "oops"});
    server.route("/503", {.status = 503, .body = "maintenance"});
    server.route("/599", {.status = 599, .reason = "Server On Fire"});
    server.route("/bare", {.status = 503, .reason = ""});
    server.route("/404", {.status = 404, .body = "not here"});
    server.route("/400", {.status = 400, .reason = "Bad Request"});
    for (int status : {401, 403, 407, 429}) server.route("/" + std::to_string(status), {.status = status, .body = "not you"});
    server.route("/200", {.body = "fine"});
    server.route("/302", {.status = 302, .body = "no Location, so this is the answer"});
    // The redirect is followed and the last answer is judged: a 302 alone is UP, as /302 shows,
    // but this one ends at /503 and is DOWN.
    server.route("/to-503", {.status = 302, .headers = {{"Location", "/503"}}});
    struct Case {
        std::string path;
        std::string expected;
        std::string status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/500", "", "DOWN", "HTTP 500 Internal Server Error"},
        {"/503", "", "DOWN", "HTTP 503 Service Unavailable"},
        {"/599", "", "DOWN", "HTTP 599 Server On Fire"},
        {"/bare", "", "DOWN", "HTTP 503"},
        {"/to-503", "", "DOWN", "HTTP 503 Service Unavailable"},
        {"/404", "", "DOWN", "HTTP 404 Not Found"},
        {"/400", "", "DOWN", "HTTP 400 Bad Request"},
        // A working server refusing this client: a login, a right, a proxy's login, a rate limit.
        {"/401", "", "UP", ""},
        {"/403", "", "UP", ""},
        {"/407", "", "UP", ""},
        {"/429", "", "UP", ""},
        {"/200", "", "UP", ""},
        {"/302", "", "UP", ""},
        // An expected text decides alone, whatever the status.
        {"/503", "maintenance", "UP", ""},
        {"/404", "not here", "UP", ""},
        {"/403", "not you", "UP", ""},
        {"/503", "Welcome", "DOWN", "Missing expected text: Welcome"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " expecting \"" + c.expected + "\"");
        const CheckResult outcome = check(target(c.path, c.expected));
        EXPECT_EQ(statusText(outcome.status), c.status);
        // For the UP rows the message is empty, so the pattern ends right after the blank that
        // follows "Home".
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " " + c.status + " " + kSeconds +
                                                              " 0KB/s Srv001 Home " + quoteRegex(c.message))))
            << outcome.line;
    }
}

// The order is acceptStatus, then the unexpected text, then the expected text; the first failure
// gives the message. An accept list that cannot be read is itself DOWN, even when the server
// answers 200. In /split the pieces are 5003 bytes long and the text starts at offset 5000, so the
// first piece ends after "Fat" and a search of each piece alone would miss it.
TEST_F(CheckTest, AcceptedStatusesAndATextThatMustNotAppearAreJudgedInOneOrder) {
    server.route("/503", {.status = 503, .body = "sorry, maintenance"});
    server.route("/404", {.status = 404, .body = "gone"});
    server.route("/301", {.status = 301, .body = "moved, no Location"});
    server.route("/200", {.body = "Welcome. Fatal error in module x"});
    // The text arrives split across chunks, and compressed.
    server.route("/split", {.body = std::string(5000, 'a') + "Fatal error" + std::string(5000, 'b'), .trickleBytes = 5003,
                            .chunked = true});
    // The text comes after 70,000 repeated bytes that compress to very little, so finding it means
    // inflating the body and searching to its end.
    server.route("/gzip", {.body = std::string(70'000, 'z') + "Fatal error", .gzip = true});
    struct Case {
        std::string path, accept, expected, unexpected, status, message;
    };
    const std::vector<Case> cases = {
        {"/503", "200-299, 301", "", "", "DOWN", "HTTP 503 Service Unavailable"},
        // acceptStatus decides whatever the body: the expected text found does not save a 503.
        {"/503", "200-299", "maintenance", "", "DOWN", "HTTP 503 Service Unavailable"},
        {"/503", " 200 - 299 , 503 ", "", "", "UP", ""},
        {"/404", "404", "", "", "UP", ""},
        {"/301", "200-299,301", "", "", "UP", ""},
        {"/200", "20O", "", "", "DOWN", "acceptStatus is not valid: \"20O\" is not a three-digit status code"},
        {"/200", "200,,301", "", "", "DOWN", "acceptStatus is not valid: an item between commas is empty"},
        {"/200", "299-200", "", "", "DOWN", "acceptStatus is not valid: the range 299-200 ends before it begins"},
        {"/200", "600", "", "", "DOWN", "acceptStatus is not valid: 600 is not a status code from 100 to 599"},
        {"/200", "", "Welcome", "Fatal error", "DOWN", "Unexpected text found: Fatal error"},
        // The text that must not appear is judged before the one that must.
        {"/200", "", "Missing", "Fatal error", "DOWN", "Unexpected text found: Fatal error"},
        {"/200", "", "Welcome", "fatal error", "UP", ""},
        {"/split", "", "", "Fatal error", "DOWN", "Unexpected text found: Fatal error"},
        {"/gzip", "", "", "Fatal error", "DOWN", "Unexpected text found: Fatal error"},
        // A status refused is named before any text.
        {"/503", "200", "", "sorry", "DOWN", "HTTP 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " accept \"" + c.accept + "\" unexpected \"" + c.unexpected + "\"");
        Target t = target(c.path, c.expected);
        t.acceptStatus = c.accept;
        t.unexpectedText = c.unexpected;
        const CheckResult outcome = check(t);
        EXPECT_EQ(statusText(outcome.status), c.status);
        // Compares the message field itself rather than the line, so an UP row proves that the
        // message is empty.
        EXPECT_EQ(outcome.message, c.message);
    }
}

// A password can reach a message by two ways: the target's own address, or a Location header the
// server sends. Both must come out as "user:***", with the user name, host and path kept so that
// the message stays useful.
TEST_F(CheckTest, APasswordInTheAddressNeverReachesTheLine) {
    // A bound socket that does not listen: connecting to it is refused.
    const int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one. The socket stays open
    // until the checks are done, which keeps another program from listening on that port in the
    // meantime.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // getsockname reads this as the size of the buffer and writes the real length back. The call
    // fills in the port chosen by bind.
    socklen_t length = sizeof address;
    ::getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is stored in network byte order, so ntohs turns it into the number that belongs in
    // a URL.
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The target address for this route has no password in it. The password first appears in the
    // redirect, so masking the configured address alone would not be enough.
    server.route("/away", {.status = 302, .headers = {{"Location", "http://user:secret@" + hostAndPort + "/next"}}});

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:secret@" + hostAndPort + "/", "http://user:***@" + hostAndPort + "/: connection refused"},
        {server.url("/away"), "http://user:***@" + hostAndPort + "/next: connection refused"},
    };
    for (const auto& [url, message] : cases) {
        Target t = target("/", "x");
        t.url = url;
        const CheckResult outcome = check(t);
        EXPECT_EQ(outcome.status, Status::Down);
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " DOWN " + kSeconds + " 0KB/s Srv001 Home " +
                                                              quoteRegex(message))))
            << outcome.line;
        EXPECT_EQ(outcome.line.find("secret"), std::string::npos);
    }
    ::close(refusing);
}

// The body is compressed twice and grows to 16 GiB. The suffix ull matters: 16 << 30 is 2^34,
// which does not fit in a 32-bit int. The answer has begun by the time the limit of 300 ms
// strikes, so the result names the missing text instead of a timeout as in the /late case.
TEST_F(CheckTest, ABodyInflatingWithoutEndEndsTheCheckAtItsLimit) {
    server.route("/bomb", {.body = testing::gzipTwice("Welcome", '\0', 16ull << 30),
                           .headers = {{"Content-Encoding", "gzip, gzip"}}});
    App quick(shell, withCheckLimit(300ms));
    // A steady clock is not moved by changes to the system time, so the difference is real elapsed
    // time.
    const auto before = std::chrono::steady_clock::now();
    const CheckResult outcome = quick.checkTarget(target("/bomb", "THE-END"), nullptr, {}, true);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);  // unbounded it takes over a minute
    EXPECT_EQ(outcome.status, Status::Down);
    // Only the end is compared, because the size token depends on how much was inflated before the
    // limit.
    EXPECT_TRUE(outcome.line.ends_with(" Srv001 Home Missing expected text: THE-END")) << outcome.line;
}

// A 204 answer has no body. The empty text still counts as found, so there is no special need for
// the server to send something.
TEST_F(CheckTest, AnEmptyExpectedTextIsNeverMissing) {
    server.route("/empty", {.status = 204});
    const CheckResult outcome = check(target("/empty", ""));
    EXPECT_EQ(outcome.status, Status::Up);
    EXPECT_EQ(outcome.line.find("Missing"), std::string::npos);
}

// The server answers at once, so a check takes well under a second here; offsets and thresholds
// pick a side of the threshold without waiting for it.
TEST_F(CheckTest, SlowThresholdComesFromTheFirstBandLabelledExactlySlow) {
    // The offset is taken off the measured seconds before they meet the threshold, and reaching it
    // is enough for SLOW. With offset -3 and the default of 3 s, a check of 0.01 s counts as 3.01
    // and is SLOW; with offset -2 it counts as 2.01 and is UP.
    server.route("/", {.body = "ok"});
    using Bands = std::vector<Timing>;
    struct Case {
        std::string name;
        // Without a value the settings carry no bands at all, which differs from a list that has
        // no band labelled "Slow". Both fall back to 3 s.
        std::optional<Bands> timing;
        double slowOffset;
        std::string status;
    };
    // Neighbouring doubles near 1e17 are 16 apart, so adding less than 8 s is rounded away, and
    // the limit of 5 s keeps a check below that. The sum then equals the threshold exactly, which
    // tests equality without depending on timing. nextafter raises the threshold by one such step,
    // so the same sum falls short.
    const double big = 1e17;  // 1e17 + any check's seconds rounds back to 1e17 in a double
    // Each offset is picked so that a wrong choice of band flips the status. With "first Slow
    // wins" and offset -2, the 2 s band gives SLOW, while the 5 s band or the default would give
    // UP.
    const std::vector<Case> cases = {
        {"no bands: 3 s", std::nullopt, 0, "UP"},
        {"no bands: 3 s, offset -2", std::nullopt, -2, "UP"},
        {"no bands: 3 s, offset -3", std::nullopt, -3, "SLOW"},
        {"other spellings are ignored", Bands{{"slow", 0, ""}, {"Slow ", 0, ""}, {" Slow", 0, ""}, {"SLOW", 0, ""}}, -2, "UP"},
        {"other spellings, offset -3", Bands{{"slow", 0, ""}, {"Slow ", 0, ""}}, -3, "SLOW"},
        {"other labels are ignored", Bands{{"Fast", 0, "green"}, {"Slow", 1e9, "red"}}, 0, "UP"},
        {"threshold 0", Bands{{"Slow", 0, ""}}, 0, "SLOW"},
        {"positive offset delays SLOW", Bands{{"Slow", 0, ""}}, 1, "UP"},
        {"first Slow wins (2 s), offset -2", Bands{{"Slow", 2, ""}, {"Slow", 5, ""}}, -2, "SLOW"},
        {"first Slow wins (2 s), offset -1", Bands{{"Slow", 2, ""}, {"Slow", 5, ""}}, -1, "UP"},
        {"equality is SLOW", Bands{{"Slow", big, ""}}, -big, "SLOW"},
        {"one step below is UP", Bands{{"Slow", std::nextafter(big, 2 * big), ""}}, -big, "UP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.timing = c.timing;
        const CheckResult outcome = check(target("/", "ok", c.slowOffset), settings);
        EXPECT_EQ(statusText(outcome.status), c.status);
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " " + c.status + " " + kSeconds + " 0KB/s Srv001 Home ")))
            << outcome.line;
    }
}

// The threshold equals the server's delay, so SLOW is reached only if the wait before the headers
// is part of the measured time.
TEST_F(CheckTest, SecondsCountTheWaitForTheHeaders) {
    server.route("/delayed", {.body = "ok", .headerDelay = 150ms});
    Settings settings;
    settings.timing = std::vector<Timing>{{"Slow", 0.15, ""}};
    const CheckResult outcome = check(target("/delayed", "ok"), settings);
    EXPECT_EQ(outcome.status, Status::Slow);
    // Holds positions inside outcome.line rather than copies, so that string must stay alive and
    // unchanged while the groups are read.
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(outcome.line, seconds, std::regex(" ([0-9]+\\.[0-9]{3})s ")));
    // Group 1 is the number without its "s". A wait of just 150 ms prints as "0.150", which parses
    // to the same double as 0.15, so the comparison also holds at the edge.
    EXPECT_GE(std::stod(seconds[1]), 0.15);
}

TEST_F(CheckTest, TheLineGoesToTheLogAndToThePageAsAJsonString) {
    server.route("/", {.body = "ok"});
    // Declared before the logger and therefore destroyed after it, as the writer's reference
    // requires.
    std::vector<std::string> written;
    ActivityLogger logger(std::make_unique<CapturingWriter>(written));
    Target t = target("/", "ok");
    // The quote and the backslash have to be escaped in JSON, and the last letter is more than one
    // byte in UTF-8. Text pasted between quotes without escaping would not parse back to the same
    // line.
    t.labelName = "Quote \" and \\ and é";

    const CheckResult outcome = check(t, {}, true, &logger);

    // ASSERT stops the test here, since written[0] would be out of bounds if nothing was logged.
    ASSERT_EQ(written.size(), 1u);
    // The log entry is a date and time, a blank, the whole check line with its own clock, and one
    // newline. The first clock is matched by pattern, so the two times need not agree to the
    // second.
    EXPECT_TRUE(std::regex_match(written[0], std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} " + kClock + " " +
                                                         quoteRegex(outcome.line) + "\n")))
        << written[0];
    const auto events = shell.events();
    // The line, then the same result for the status board, then the summary line.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].name, "checkResult");
    EXPECT_EQ(events[2].name, "summary");
    EXPECT_EQ(events[0].name, "newLog");
    ASSERT_TRUE(events[0].payload);
    // Parsing the payload and comparing the resulting string proves that the page receives the
    // very line the check returned.
    const nlohmann::json payload = nlohmann::json::parse(*events[0].payload);
    ASSERT_TRUE(payload.is_string());
    EXPECT_EQ(payload.get<std::string>(), outcome.line);
}

// Both calls use the same App and target, and the order matters: the skipped check must run first
// to find the snapshots empty. A final count of 1 shows that the skipped check was not counted
// later either, since it would have made 2.
TEST_F(CheckTest, OnlyChecksOutsideTheFirstBatchReachAlertTracking) {
    server.route("/", {.body = "ok"});
    Settings settings;
    // A threshold of 0 makes each check SLOW, whatever time it takes.
    settings.timing = std::vector<Timing>{{"Slow", 0, ""}};

    EXPECT_EQ(check(target("/", "ok"), settings, /*skipAlerts=*/true).status, Status::Slow);
    EXPECT_TRUE(app.lastStatesSnapshot().empty());
    EXPECT_TRUE(app.slowCountSnapshot().empty());

    EXPECT_EQ(check(target("/", "ok"), settings, /*skipAlerts=*/false).status, Status::Slow);
    // Built from the same labels and address that target() uses; a different value in any of them
    // would make at() throw and fail the test.
    const std::string key = targetKey("Srv001", "Home", server.url("/"));
    EXPECT_EQ(app.lastStatesSnapshot().at(key), Status::Slow);
    EXPECT_EQ(app.slowCountSnapshot().at(key), 1);
}

// Uses its own server and App, because it needs TLS, a test CA and a clock it can move. The steps
// are one handshake, a check 23 hours later on the same connection, one at 24 hours that must
// reconnect, and one an hour after that. The count of accepted connections tells a fresh handshake
// from a reused one.
TEST(CertificateCheck, ARenewalOnAKeptConnectionIsSeenADayAfterTheLastFullHandshake) {
    testing::TestCa& ca = testing::TestCa::instance();
    constexpr long kDay = 24 * 3600;
    HttpServer server(ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 10 * kDay}));
    server.route("/", {.body = "secure"});
    // The App's clock in milliseconds, moved by hand so that no real day has to pass. The lambda
    // captures it by reference, so it is declared before the App and outlives it; being atomic
    // lets another thread read it.
    std::atomic<std::int64_t> now{1'800'000'000'000};
    AppOptions options = withCheckLimit(5s);
    options.extraHttpCaFile = ca.caFile();
    options.nowMs = [&] { return now.load(); };
    RecordingShell shell;
    App app(shell, options);
    const Target target{.labelServer = "Srv001", .labelName = "Shop", .url = server.url("/"), .expectedText = "secure"};

    // Runs one check and compares the event for the page with the returned certificate. The days
    // are counted from endedAt, which must not follow the moved clock: 10 days less 23 hours would
    // round to 9.
    auto expiryDays = [&] {
        const CheckResult result = app.checkTarget(target, nullptr, {}, true);
        EXPECT_TRUE(result.certificate.has_value()) << result.message;
        const auto event = nlohmann::json::parse(shell.payloads("checkResult").back());
        const double days = (static_cast<double>(result.certificate.value().notAfterMs) -
                             static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     result.endedAt.time_since_epoch()).count())) / (kDay * 1000.0);
        // The event rounds down while the lambda rounds to the nearest day. A certificate valid
        // for 10 days has slightly less left once the check ends, say 9.9999, so the event says 9
        // and the lambda returns 10.
        EXPECT_EQ(event["cert"]["daysLeft"], static_cast<int>(std::floor(days)));
        EXPECT_EQ(event["cert"]["subject"], "CN=localhost");
        return std::lround(days);
    };
    EXPECT_EQ(expiryDays(), 10);
    // The server shows the new certificate to connections made from now on; the one already open
    // keeps the certificate from its handshake.
    server.useIdentity(ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 90 * kDay}));
    // The kept connection still shows the old certificate for the rest of the day...
    now += 23LL * 3600 * 1000;
    EXPECT_EQ(expiryDays(), 10);
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    // ...and a day after the last full handshake, the check makes a new one.
    now += 3600LL * 1000;
    EXPECT_EQ(expiryDays(), 90);
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    // That reading was fresh: the next day starts from it.
    now += 3600LL * 1000;
    // This is 25 hours after the first handshake but one hour after the second. The connection
    // count stays at 2, so the interval is measured from the latest handshake.
    EXPECT_EQ(expiryDays(), 90);
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

}  // namespace
}  // namespace tallowick
