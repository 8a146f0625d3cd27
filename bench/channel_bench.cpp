// SPDX-License-Identifier: GPL-3.0-or-later
// Channels measured on loopback: how long from a DOWN result handed to the program until the
// webhook's request reaches the receiver (the alert policy, the outbox's committed write, the
// courier's worker, the POST), beside a bare POST to the same receiver in the same run; and what an
// outbox holding 1,000 channel deliveries waiting costs (file, SQLite's own memory, the process's
// resident memory). Prints markdown tables.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alerts/channel.h"
#include "alerts/outbox.h"
#include "app.h"
#include "http_server.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kRuns = 20;
constexpr int kWaiting = 1000;
// A fixed moment in milliseconds, used as the current time for the outbox and as the time of the
// alerts, so those records do not depend on the clock.
constexpr std::int64_t kT0 = 1'800'000'000'000;

// Discards events and error boxes, which lets an App run here without a window.
class QuietShell : public ShellPort {
public:
    void emitEvent(std::string_view, std::optional<std::string>) override {}
    void showErrorBox(std::string_view, std::string_view) override {}
};

// Clears what an earlier run left under the same name, so an old outbox adds neither deliveries
// nor bytes to the figures.
std::filesystem::path freshFolder(const std::string& name) {
    const auto folder = std::filesystem::temp_directory_path() / ("tallowick-channel-bench-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
    double median, p95;
};
// Takes its samples by value because it sorts them, and needs at least one. With 20 samples the
// median is index 10, the upper of the two middle ones, and p95 is index 20 * 95 / 100 = 19, the
// largest.
Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 95 / 100)]};
}

// The kernel gives VmRSS in kB. strtol starts after the six characters of the label, skips the
// padding and stops at the unit. Without such a line the answer is 0.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A file that cannot be sized counts as 0, so an absent WAL adds nothing to the sum.
std::int64_t fileBytes(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : static_cast<std::int64_t>(size);
}

void downToWebhook() {
    testing::HttpServer receiver;
    receiver.setRecording(true);
    receiver.route("/hook", {.status = 204});
    // The environment is pointed here before the App is built, so that paths looked up through it
    // fall in this folder.
    const auto home = freshFolder("home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);

    QuietShell shell;
    AppOptions options;
    options.outboxPath = (home / "outbox.sqlite3").string();
    App app(shell, options);
    FullConfig config;
    config.settings.intervalSeconds = 3600;
    config.settings.channels = std::vector<Channel>{{.kind = "webhook", .name = "Hook", .url = receiver.url("/hook"), .token = "k"}};
    if (!app.UpdateConfig(config)) std::abort();
    app.openOutbox();

    std::vector<double> viaProgram;
    for (int i = 0; i < kRuns; ++i) {
        CheckResult result;
        result.labelServer = "Srv";
        // A new name and address each run give a new key, so each result is a first failure and
        // the default rules alert at once.
        result.labelName = "Site " + std::to_string(i);
        result.url = "https://site" + std::to_string(i) + ".example/";
        result.key = targetKey(result.labelServer, result.labelName, result.url);
        result.status = Status::Down;
        result.message = "connection refused";
        result.endedAt = std::chrono::system_clock::now();
        const auto start = Steady::now();
        app.handleAlerts(result, app.configInForce()->settings);
        // The receiver's count runs on across the loop: run 0 waits for 1 request, run 19 for 20.
        // A timeout aborts, since a lost alert would otherwise enter the samples as 60 s.
        if (!receiver.waitForRequests(static_cast<std::size_t>(i) + 1, 60s)) std::abort();
        viaProgram.push_back(ms(Steady::now() - start));
    }
    // Work still running from the last alert would compete with the reference measurement below.
    app.waitForBackgroundTasks();

    // The same POST with nothing before it: what the program adds is the difference.
    const HttpPoster poster;
    const auto sender = makeChannelSender("webhook", {"Hook", receiver.url("/hook"), "k"}, "v0");
    const ChannelAlert alert{.kind = "DOWN", .subject = "DOWN: Srv Site", .body = "body", .timeMs = kT0};
    std::vector<double> bare;
    for (int i = 0; i < kRuns; ++i) {
        // The count already includes the requests made through the program, so the wait is for one
        // more than now.
        const std::size_t before = receiver.requestCount();
        const auto start = Steady::now();
        // Sending on another thread lets the clock stop when the request arrives, not when its
        // answer is back. The jthread joins at the end of each pass, so posts never overlap and
        // the captured references stay valid.
        std::jthread post([&] { (void)sender->send(alert, poster); });
        if (!receiver.waitForRequests(before + 1, 60s)) std::abort();
        bare.push_back(ms(Steady::now() - start));
    }

    const Spread program = spread(viaProgram), reference = spread(bare);
    std::printf("| path (%d runs) | median | p95 |\n|---|---|---|\n", kRuns);
    std::printf("| DOWN result → webhook request (policy, outbox, courier, POST) | %.2f ms | %.2f ms |\n", program.median,
                program.p95);
    std::printf("| a bare POST to the same receiver (reference) | %.2f ms | %.2f ms |\n", reference.median, reference.p95);
    std::printf("| ratio | %.1f× | |\n\n", program.median / reference.median);
}

// No courier runs on this outbox, so what is added stays waiting while it is measured.
void waitingMemory() {
    const auto folder = freshFolder("waiting");
    const auto path = folder / "outbox.sqlite3";
    const long rssBefore = residentKiB();
    auto outbox = std::move(*Outbox::open(path.string(), kT0));
    for (int i = 0; i < kWaiting; ++i) {
        const std::string name = "Site " + std::to_string(i);
        ChannelAlert facts{.kind = "DOWN", .subject = "DOWN: Srv " + name, .server = "Srv", .name = name,
                           .url = "https://site" + std::to_string(i) + ".example/", .status = "DOWN",
                           .message = "Get \"https://site.example/\": connection refused", .seconds = 10.0, .timeMs = kT0};
        const std::string body = "Server: Srv\nName: " + name + "\nURL: " + facts.url + "\nMessage: " + facts.message;
        // Odd numbers go to Hook and even ones to Phone, 500 each, every delivery with its own
        // key.
        if (!outbox->add({i % 2 ? "Hook" : "Phone", "key-" + std::to_string(i), facts.subject, body, encodeAlertFacts(facts)}, kT0))
            std::abort();
    }
    // What a worker and the Alerts view read with all of them waiting.
    const auto due = outbox->due("Hook", kT0, 32);
    const auto listed = outbox->list({}, kWaiting);
    if (!due || !listed || listed->entries.size() != static_cast<std::size_t>(kWaiting)) std::abort();
    // Read while the outbox and both query results are still alive, so the growth includes them.
    const long rssAfter = residentKiB();
    std::printf("| deliveries waiting | outbox file + WAL | SQLite memory in use | process RSS growth |\n|---|---|---|---|\n");
    // SQLite's counter covers the whole process, not one connection. The files are measured with
    // the outbox still open, hence the WAL beside the main file.
    std::printf("| %d | %lld KiB | %lld KiB | %ld KiB |\n", kWaiting,
                static_cast<long long>((fileBytes(path) + fileBytes(path.string() + "-wal")) / 1024),
                static_cast<long long>(sqlite3_memory_used() / 1024), rssAfter - rssBefore);
}

}  // namespace
}  // namespace tallowick

int main() {
    // Runs first, so memory the process keeps from it is already in the other part's starting RSS.
    tallowick::downToWebhook();
    tallowick::waitingMemory();
    return 0;
}
