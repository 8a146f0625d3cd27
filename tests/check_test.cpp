// One target's check through App::checkTarget against a loopback server: the check line's exact
// form, the SLOW threshold, the DOWN messages, and where the line goes (log, newLog, alerts).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>

#include "app.h"
#include "http_server.h"
#include "recording_shell.h"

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

std::string quoteRegex(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Keeps what the activity logger writes.
class CapturingWriter final : public LineWriter {
public:
    explicit CapturingWriter(std::vector<std::string>& lines) : lines_(lines) {}
    Result<std::size_t> write(std::string_view bytes) override {
        lines_.emplace_back(bytes);
        return bytes.size();
    }

private:
    std::vector<std::string>& lines_;
};

AppOptions withCheckLimit(std::chrono::nanoseconds limit) {
    AppOptions options;
    options.checkTimeLimit = limit;
    return options;
}

class CheckTest : public ::testing::Test {
protected:
    CheckOutcome check(const Target& target, const Settings& settings = {}, bool skipAlerts = true,
                       ActivityLogger* logger = nullptr) {
        return app.checkTarget(target, logger, settings, skipAlerts);
    }
    Target target(const std::string& path, const std::string& expected, double slowOffset = 0) {
        return {.labelServer = "Srv001",
                .labelName = "Home",
                .url = server.url(path),
                .expectedText = expected,
                .slowOffset = slowOffset};
    }

    HttpServer server;
    RecordingShell shell;
    App app{shell, withCheckLimit(5s)};
};

TEST_F(CheckTest, AnUpLineEndsInOneBlankAfterTheLabels) {
    server.route("/", {.body = "Welcome home"});
    const CheckOutcome outcome = check(target("/", "Welcome"));
    EXPECT_EQ(outcome.status, "UP");
    EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " UP " + kSeconds + " 0KB/s Srv001 Home ")))
        << outcome.line;
}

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
        const CheckOutcome outcome = check(t);
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " UP " + kSeconds + quoteRegex(c.tail))))
            << "[" << outcome.line << "]";
    }
}

TEST_F(CheckTest, TheSizeTokenIsTheBodyInWholeKibibytes) {
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, "0KB/s"}, {1023, "0KB/s"}, {1024, "1KB/s"}, {2047, "1KB/s"}, {2048, "2KB/s"}, {1 << 20, "1024KB/s"},
    };
    for (const auto& [size, token] : cases) {
        const std::string path = "/size" + std::to_string(size);
        server.route(path, {.body = std::string(size, 'x')});
        const CheckOutcome outcome = check(target(path, ""));
        EXPECT_EQ(outcome.status, "UP");
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " UP " + kSeconds + " " + token + " Srv001 Home ")))
            << size << ": " << outcome.line;
    }
}

TEST_F(CheckTest, DownLinesCarryTheReason) {
    server.route("/", {.status = 500, .body = "welcome, but in lower case"});
    server.route("/late", {.body = "Welcome", .headerDelay = 60s});
    App quick(shell, withCheckLimit(200ms));

    struct Case {
        std::string name;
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
        t.url = c.url;
        const CheckOutcome outcome = c.app->checkTarget(t, nullptr, {}, true);
        EXPECT_EQ(outcome.status, "DOWN");
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " DOWN " + kSeconds + " " + quoteRegex(c.sizeAndMessage))))
            << outcome.line;
    }
}

TEST_F(CheckTest, AnEmptyExpectedTextIsNeverMissing) {
    server.route("/empty", {.status = 204});
    const CheckOutcome outcome = check(target("/empty", ""));
    EXPECT_EQ(outcome.status, "UP");
    EXPECT_EQ(outcome.line.find("Missing"), std::string::npos);
}

// The server answers at once, so a check takes well under a second here; offsets and thresholds
// pick a side of the threshold without waiting for it.
TEST_F(CheckTest, SlowThresholdComesFromTheFirstBandLabelledExactlySlow) {
    server.route("/", {.body = "ok"});
    using Bands = std::vector<Timing>;
    struct Case {
        std::string name;
        std::optional<Bands> timing;
        double slowOffset;
        std::string status;
    };
    const double big = 1e17;  // 1e17 + any check's seconds rounds back to 1e17 in a double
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
        const CheckOutcome outcome = check(target("/", "ok", c.slowOffset), settings);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(std::regex_match(outcome.line, std::regex(kClock + " " + c.status + " " + kSeconds + " 0KB/s Srv001 Home ")))
            << outcome.line;
    }
}

TEST_F(CheckTest, SecondsCountTheWaitForTheHeaders) {
    server.route("/delayed", {.body = "ok", .headerDelay = 150ms});
    Settings settings;
    settings.timing = std::vector<Timing>{{"Slow", 0.15, ""}};
    const CheckOutcome outcome = check(target("/delayed", "ok"), settings);
    EXPECT_EQ(outcome.status, "SLOW");
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(outcome.line, seconds, std::regex(" ([0-9]+\\.[0-9]{3})s ")));
    EXPECT_GE(std::stod(seconds[1]), 0.15);
}

TEST_F(CheckTest, TheLineGoesToTheLogAndToThePageAsAJsonString) {
    server.route("/", {.body = "ok"});
    std::vector<std::string> written;
    ActivityLogger logger(std::make_unique<CapturingWriter>(written));
    Target t = target("/", "ok");
    t.labelName = "Quote \" and \\ and é";

    const CheckOutcome outcome = check(t, {}, true, &logger);

    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::regex_match(written[0], std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} " + kClock + " " +
                                                         quoteRegex(outcome.line) + "\n")))
        << written[0];
    const auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "newLog");
    ASSERT_TRUE(events[0].payload);
    const nlohmann::json payload = nlohmann::json::parse(*events[0].payload);
    ASSERT_TRUE(payload.is_string());
    EXPECT_EQ(payload.get<std::string>(), outcome.line);
}

TEST_F(CheckTest, OnlyChecksOutsideTheFirstBatchReachAlertTracking) {
    server.route("/", {.body = "ok"});
    Settings settings;
    settings.timing = std::vector<Timing>{{"Slow", 0, ""}};

    EXPECT_EQ(check(target("/", "ok"), settings, /*skipAlerts=*/true).status, "SLOW");
    EXPECT_TRUE(app.lastStatesSnapshot().empty());
    EXPECT_TRUE(app.slowCountSnapshot().empty());

    EXPECT_EQ(check(target("/", "ok"), settings, /*skipAlerts=*/false).status, "SLOW");
    EXPECT_EQ(app.lastStatesSnapshot().at(server.url("/")), "SLOW");
    EXPECT_EQ(app.slowCountSnapshot().at(server.url("/")), 1);
}

}  // namespace
}  // namespace tallowick
