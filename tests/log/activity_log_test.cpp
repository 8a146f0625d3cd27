// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/activity_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "temp_home.h"

namespace tallowick {
namespace {

using testing::readFile;
using testing::TempHome;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string stampOf(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
    return text;
}

// Runs the body under another time zone, so a line stamped in UTC would show.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(ActivityLog, LineIsLocalDateTimeMessageAndOneLineFeed) {
    ZoneGuard zone("<+1345>-13:45");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12:00:00 UP 0.101s 12KB/s Srv001 Example ", "12:00:00 UP 0.101s 12KB/s Srv001 Example \n"},
        {"check line\n", "check line\n"},
        {"Email error: first\nsecond", "Email error: first\nsecond\n"},
        {"two feeds\n\n", "two feeds\n\n"},
        {"", "\n"},
    };
    const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    for (const auto& [message, tail] : cases) {
        SCOPED_TRACE(message);
        const std::time_t before = std::time(nullptr);
        const std::string line = ActivityLogger::formatLine(message);
        const std::time_t after = std::time(nullptr);
        ASSERT_TRUE(std::regex_search(line, stamp)) << line;
        const std::string prefix = line.substr(0, 20);
        EXPECT_TRUE(prefix == stampOf(before) || prefix == stampOf(after)) << prefix << " is not local time";
        EXPECT_EQ(line.substr(20), tail);
    }
}

class RecordingWriter final : public LineWriter {
public:
    Result<std::size_t> write(std::string_view bytes) override {
        calls.emplace_back(bytes);
        return bytes.size();
    }
    std::vector<std::string> calls;
};

TEST(ActivityLog, EachLineIsOneWriteCall) {
    auto writer = std::make_unique<RecordingWriter>();
    RecordingWriter& seen = *writer;
    ActivityLogger logger(std::move(writer));
    logger.print("first");
    logger.print("second\n");
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_TRUE(seen.calls[0].ends_with(" first\n")) << seen.calls[0];
    EXPECT_TRUE(seen.calls[1].ends_with(" second\n")) << seen.calls[1];
}

TEST(ActivityLog, WriterAppendsAndStartsAgainAfterTheFileIsRemoved) {
    TempHome home;
    const std::filesystem::path path = home.root() / "activity.log";
    testing::writeFile(path, "older line\n");
    AppendingFileWriter writer(path.string());

    auto written = writer.write("one\n");
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, 4u);
    EXPECT_EQ(readFile(path), "older line\none\n");

    std::filesystem::remove(path);
    ASSERT_TRUE(writer.write("two\n"));
    EXPECT_EQ(readFile(path), "two\n");
}

// The lines name every site and every mail failure: a log the program starts is the user's alone,
// whatever the umask; a log the user made keeps the mode the user gave it.
TEST(ActivityLog, ALogTheProgramCreatesIsPrivateAndAnExistingOneKeepsItsMode) {
    for (const unsigned mask : {022u, 0u, 077u, 0277u}) {
        SCOPED_TRACE("umask " + testing::octal(mask));
        TempHome home;
        testing::ScopedUmask umask(mask);
        const std::filesystem::path created = home.root() / "activity.log";
        ASSERT_TRUE(AppendingFileWriter(created.string()).write("first\n"));
        EXPECT_EQ(testing::modeOf(created), 0600u) << testing::octal(testing::modeOf(created));

        const std::filesystem::path users = home.root() / "users.log";
        testing::writeFile(users, "mine\n");
        std::filesystem::permissions(users, std::filesystem::perms(0644));
        ASSERT_TRUE(AppendingFileWriter(users.string()).write("added\n"));
        EXPECT_EQ(readFile(users), "mine\nadded\n");
        EXPECT_EQ(testing::modeOf(users), 0644u);
    }
}

TEST(ActivityLog, WriterReportsAFolderThatIsGone) {
    TempHome home;
    AppendingFileWriter writer((home.root() / "missing" / "activity.log").string());
    auto written = writer.write("lost\n");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("activity.log"), std::string::npos);
    // The next line tries again from the start.
    std::filesystem::create_directories(home.root() / "missing");
    EXPECT_TRUE(writer.write("kept\n"));
}

TEST(ActivityLog, ConcurrentWritersNeverMixLines) {
    TempHome home;
    const std::filesystem::path path = home.root() / "activity.log";
    ActivityLogger logger(std::make_unique<AppendingFileWriter>(path.string()));
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string padding(300, '.');
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i)
                    logger.print("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding + "\n");
            });
    }
    const std::regex whole(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d+) line (\d+) \.{300}$)");
    std::vector<int> nextLine(kThreads, 0);
    const auto lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int thread = std::stoi(match[1]);
        // Lines of one thread keep their order.
        EXPECT_EQ(std::stoi(match[2]), nextLine[thread]++);
    }
}

TEST(ActivityLog, DiscardingLoggerWritesNothing) {
    TempHome home;
    ActivityLogger logger(std::make_unique<DiscardWriter>());
    logger.print("nothing");
    EXPECT_TRUE(std::filesystem::is_empty(home.root()));
}

}  // namespace
}  // namespace tallowick
