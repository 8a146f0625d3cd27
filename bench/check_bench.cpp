// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the target check against loopback servers started here, and prints a markdown table:
//   (a) the overhead of one check (reported seconds minus the server's own time before its
//       headers) and the CPU time per check, beside the curl command-line tool on the same address;
//   (b) a batch of 1,000 fast loopback targets on 50 addresses through App::runBatch, checks
//       side by side and one at a time;
//   (c) the peak memory of one check of a 1 GiB body and of a gzip body that inflates to 1 GiB,
//       each measured in a child process of its own;
//   (d) a batch of 200 targets answering after 200 ms, on 20 addresses and on one, side by side
//       and one at a time;
//   (e) targets that never answer among 200 healthy ones: when the batch ends;
//   (f) the time a fast target reports among 200 slow ones against the same target alone;
//   (g) peak memory and threads of a process running batch (d), side by side and one at a time;
//   (h) the overall bound swept (4 to 32): what (d), (b) and (f) give at each;
//   (i) what the history store adds to batch (b): batch wall times with the store on and off in
//       paired runs, and the time its writer takes to store one batch;
//   (j) what reading the certificate adds to an https check on a reused connection: CPU time per
//       check with the reading on and off in alternating rounds, and the handshakes each made.
// "One at a time" is the batch as it was before checks ran side by side: bounds of 1.
// The servers run one thread per connection; a batch keeps at most 16 connections busy, and each
// server thread only waits on its socket, so the servers are never what a figure measures.
//
// Usage: tallowick_check_bench [--only abcdefghij]   (the parts to run; all by default, several minutes)
//        tallowick_check_bench --peak-rss URL EXPECTED   (the child of part c)
//        tallowick_check_bench --batch-child INFLIGHT PERHOST URL...   (the child of part g)

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "monitor/http_probe.h"
#include "http_server.h"
#include "test_ca.h"

extern char** environ;

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HttpRoute;
using testing::HttpServer;

const std::string kPage = [] {
    std::string page = "<!doctype html><html><head><title>Shop</title></head><body>";
    while (page.size() < 2000) page += "<p>Fresh bread, cheese and apples every morning.</p>";
    return page + "<footer>Welcome back</footer></body></html>";
}();

struct Stats {
    double median = 0;
    double p99 = 0;
};

Stats statsOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
        return values[std::min(index, values.size() - 1)];
    };
    return {at(0.5), at(0.99)};
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::nanoseconds span) { return std::chrono::duration<double>(span).count(); }

// Runs a program, returns its standard output (empty on failure).
std::string runCapturing(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(pipeFds[0]);
    return out;
}

std::vector<double> parseNumbers(const std::string& text) {
    std::vector<double> numbers;
    const char* at = text.c_str();
    char* end = nullptr;
    for (double value = std::strtod(at, &end); end != at; value = std::strtod(at, &end)) {
        numbers.push_back(value);
        at = end;
    }
    return numbers;
}

// Server time before the headers for the requests recorded from `first` on.
std::vector<double> handlingSince(const HttpServer& server, std::size_t first) {
    std::vector<double> spans;
    for (const auto& request : server.requests(first)) spans.push_back(seconds(request.handling));
    return spans;
}

std::string micros(double secondsValue, int decimals = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f µs", decimals, secondsValue * 1e6);
    return text;
}

struct Row {
    std::string measurement, result, reference, goal;
};

// ---- (a) one check ----------------------------------------------------------------------------

void measureOneCheck(std::vector<Row>& rows) {
    HttpServer server;
    server.route("/page", {.body = kPage});
    const std::string url = server.url("/page");
    constexpr int kChecks = 2000;
    constexpr int kCurlRuns = 200;

    // Reused connection, as in the program.
    {
        HttpProbe probe;
        for (int i = 0; i < 100; ++i) probe.get(url, "Welcome back");  // warm-up
        const std::size_t first = server.requestCount();
        std::vector<double> reported;
        const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
        for (int i = 0; i < kChecks; ++i) reported.push_back(seconds(probe.get(url, "Welcome back").elapsed));
        const double cpuPerCheck = (cpuSeconds(RUSAGE_THREAD) - cpuBefore) / kChecks;
        const std::vector<double> handling = handlingSince(server, first);
        std::vector<double> overhead;
        for (std::size_t i = 0; i < reported.size() && i < handling.size(); ++i)
            overhead.push_back(reported[i] - handling[i]);
        const Stats s = statsOf(overhead);

        // curl, one process fetching the address kCurlRuns times over one connection.
        std::vector<std::string> args = {"curl", "-s", "-w", "%{time_starttransfer}\n"};
        for (int i = 0; i < kCurlRuns; ++i) {
            args.push_back("-o");
            args.push_back("/dev/null");
            args.push_back(url);
        }
        const std::size_t curlFirst = server.requestCount();
        const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        const std::vector<double> curlReported = parseNumbers(runCapturing(args));
        const double curlCpu = (cpuSeconds(RUSAGE_CHILDREN) - childBefore) / kCurlRuns;
        const std::vector<double> curlHandling = handlingSince(server, curlFirst);
        std::vector<double> curlOverhead;
        for (std::size_t i = 1; i < curlReported.size() && i < curlHandling.size(); ++i)  // first one connects
            curlOverhead.push_back(curlReported[i] - curlHandling[i]);
        const Stats c = statsOf(curlOverhead);

        rows.push_back({"(a) One check, reused connection: overhead median / p99",
                        micros(s.median) + " / " + micros(s.p99),
                        "curl, one process, " + std::to_string(kCurlRuns) + " fetches: " + micros(c.median) +
                            " / " + micros(c.p99),
                        "well under 1 ms"});
        rows.push_back({"(a) CPU time per check, reused connection", micros(cpuPerCheck),
                        "curl, same run: " + micros(curlCpu) + " per fetch (process start included)", ""});
    }

    // A new connection for every check: what a check costs after the server closed the idle one.
    {
        std::vector<double> overhead;
        double cpu = 0;
        constexpr int kFresh = 300;
        for (int i = 0; i < kFresh; ++i) {
            HttpProbe probe;
            const std::size_t first = server.requestCount();
            const double before = cpuSeconds(RUSAGE_THREAD);
            const double reported = seconds(probe.get(url, "Welcome back").elapsed);
            cpu += cpuSeconds(RUSAGE_THREAD) - before;
            const std::vector<double> handling = handlingSince(server, first);
            if (!handling.empty()) overhead.push_back(reported - handling[0]);
        }
        const Stats s = statsOf(overhead);

        std::vector<double> curlOverhead;
        const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        for (int i = 0; i < kCurlRuns; ++i) {
            const std::size_t first = server.requestCount();
            const std::vector<double> reported =
                parseNumbers(runCapturing({"curl", "-s", "-o", "/dev/null", "-w", "%{time_starttransfer}", url}));
            const std::vector<double> handling = handlingSince(server, first);
            if (!reported.empty() && !handling.empty()) curlOverhead.push_back(reported[0] - handling[0]);
        }
        const double curlCpu = (cpuSeconds(RUSAGE_CHILDREN) - childBefore) / kCurlRuns;
        const Stats c = statsOf(curlOverhead);
        rows.push_back({"(a) One check, new connection each time: overhead median / p99",
                        micros(s.median) + " / " + micros(s.p99),
                        "curl, a new process each time: " + micros(c.median) + " / " + micros(c.p99), ""});
        rows.push_back({"(a) CPU time per check, new connection", micros(cpu / kFresh),
                        "curl, same run: " + micros(curlCpu) + " per process", ""});
    }
}

// ---- Batches through App ------------------------------------------------------------------------

class CountingShell final : public ShellPort {
public:
    void emitEvent(std::string_view, std::optional<std::string>) override {
        ++events;
        if (onEvent) onEvent();
    }
    void showErrorBox(std::string_view, std::string_view) override {}
    std::atomic<std::uint64_t> events{0};
    std::function<void()> onEvent;
};

// A home of its own for the App of the benchmark, made once.
void useTemporaryHome() {
    static const std::string folder = [] {
        char folderTemplate[] = "/tmp/tallowick-bench-XXXXXX";
        const char* made = ::mkdtemp(folderTemplate);
        const std::string path = made ? made : "/tmp";
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
        std::atexit([] {
            if (const char* home = std::getenv("HOME"); home && std::string(home).starts_with("/tmp/tallowick-bench-"))
                std::filesystem::remove_all(home);
        });
        return path;
    }();
    (void)folder;
}

// Loopback servers on 127.0.0.<first>, 127.0.0.<first + 1>, ...: one host each.
std::vector<std::unique_ptr<HttpServer>> serversOn(int count, int first = 1) {
    std::vector<std::unique_ptr<HttpServer>> servers;
    for (int i = 0; i < count; ++i) {
        servers.push_back(std::make_unique<HttpServer>("127.0.0." + std::to_string(first + i)));
        servers.back()->setRecording(false);
    }
    return servers;
}

Target targetAt(const std::string& url, int n) {
    return {.labelServer = "Srv" + std::to_string(n), .labelName = "Shop " + std::to_string(n), .url = url,
            .expectedText = "Welcome back", .slowOffset = 0};
}

// Runs `batches` batches of `targets` through one App, returns the wall seconds of each and the
// main thread's CPU seconds per check; counts the targets UP after the last batch.
struct BatchRun {
    std::vector<double> walls;
    double cpuPerCheck = 0;
    std::size_t up = 0;
    std::string problem;
};

// An App in the benchmark's home checking `targets` with `bounds`, its configuration saved.
struct BatchApp {
    BatchApp(const std::vector<Target>& targets, ProbeBounds bounds) : app(shell, withBounds(bounds)) {
        FullConfig config;
        config.settings.intervalSeconds = 60;
        config.targets = targets;
        if (const std::string saved = configAnswer("Settings saved successfully", app.UpdateConfig(config)); saved != "Settings saved successfully")
            problem = "could not save the configuration: " + saved;
    }

    // Targets UP after the last batch.
    std::size_t up() {
        std::size_t count = 0;
        for (const auto& [key, status] : app.lastStatesSnapshot()) count += status == Status::Up;
        return count;
    }

    CountingShell shell;
    App app;
    std::string problem;  // empty when the configuration was saved

private:
    static AppOptions withBounds(ProbeBounds bounds) {
        useTemporaryHome();
        AppOptions options;
        options.checkBounds = bounds;
        return options;
    }
};

BatchRun runBatches(const std::vector<Target>& targets, ProbeBounds bounds, int batches) {
    BatchRun run;
    BatchApp checking(targets, bounds);
    if (!checking.problem.empty()) {
        run.problem = checking.problem;
        return run;
    }
    double cpu = 0;
    for (int batch = 0; batch < batches; ++batch) {
        const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
        const auto start = Clock::now();
        checking.app.runBatch(nullptr);
        run.walls.push_back(seconds(Clock::now() - start));
        cpu += cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    }
    run.cpuPerCheck = cpu / (static_cast<double>(batches) * static_cast<double>(std::max<std::size_t>(targets.size(), 1)));
    run.up = checking.up();
    return run;
}

constexpr ProbeBounds kOneAtATime{.inFlight = 1, .perHost = 1};

std::string boundsName(ProbeBounds bounds) {
    if (bounds.inFlight == 1 && bounds.perHost == 1) return "one at a time";
    return "side by side (" + std::to_string(bounds.inFlight) + ", " + std::to_string(bounds.perHost) + " per host)";
}

// ---- (b) a batch of 1,000 fast targets on 50 addresses ------------------------------------------

// `count` targets answering at once, spread over the servers in turn.
std::vector<Target> fastTargets(std::vector<std::unique_ptr<HttpServer>>& servers, int count) {
    std::vector<Target> targets;
    for (int i = 0; i < count; ++i) {
        HttpServer& server = *servers[static_cast<std::size_t>(i) % servers.size()];
        const std::string path = "/t/" + std::to_string(i);
        server.route(path, {.body = kPage});
        targets.push_back(targetAt(server.url(path), i));
    }
    return targets;
}

void measureBatch(std::vector<Row>& rows) {
    constexpr int kTargets = 1000;
    constexpr int kBatches = 5;
    auto servers = serversOn(50);
    const std::vector<Target> targets = fastTargets(servers, kTargets);
    std::string reference;
    for (ProbeBounds bounds : {kOneAtATime, kCheckBounds}) {
        const BatchRun run = runBatches(targets, bounds, kBatches);
        if (!run.problem.empty()) {
            rows.push_back({"(b) 1,000 fast loopback targets on 50 addresses", run.problem, "", ""});
            return;
        }
        const Stats wall = statsOf(run.walls);
        char result[200];
        std::snprintf(result, sizeof result, "%.3f s (median of %d), %.0f checks/s; CPU %s per check; %zu/%d UP",
                      wall.median, kBatches, kTargets / wall.median, micros(run.cpuPerCheck).c_str(), run.up,
                      kTargets);
        if (bounds.inFlight == 1) {
            reference = std::string("one at a time, same run: ") + result;
            continue;
        }
        rows.push_back({"(b) 1,000 fast loopback targets on 50 addresses, " + boundsName(bounds), result, reference,
                        "≥ the serial throughput (~15,000 checks/s)"});
    }
}

// ---- (i) the history store's cost to a batch ----------------------------------------------------

// Two Apps on the same 1,000 targets, one keeping history, batches taken in turn. The writer stores
// a batch after it ends, on its own thread; it is let finish (and timed) before the next batch, as
// it is long done by the next tick of any real interval.
void measureHistoryCost(std::vector<Row>& rows) {
    constexpr int kTargets = 1000;
    constexpr int kPairs = 15;
    useTemporaryHome();
    auto servers = serversOn(50);
    const std::vector<Target> targets = fastTargets(servers, kTargets);
    FullConfig config;
    config.settings.intervalSeconds = 60;
    config.targets = targets;
    CountingShell shellOn, shellOff;
    App withStore(shellOn), without(shellOff);
    withStore.openHistory();
    for (App* app : {&withStore, &without})
        if (configAnswer("Settings saved successfully", app->UpdateConfig(config)) != "Settings saved successfully") {
            rows.push_back({"(i) history store, batch (b)", "could not save the configuration", "", ""});
            return;
        }
    // One batch each first: connections made, the store's tables warm.
    withStore.runBatch(nullptr);
    withStore.historyStore()->flush();
    without.runBatch(nullptr);

    std::vector<double> ratios, on, off, writes;
    for (int pair = 0; pair < kPairs; ++pair) {
        auto start = Clock::now();
        withStore.runBatch(nullptr);
        on.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        withStore.historyStore()->flush();
        writes.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        without.runBatch(nullptr);
        off.push_back(seconds(Clock::now() - start));
        ratios.push_back(on.back() / off.back());
    }
    char result[240];
    std::snprintf(result, sizeof result, "median ratio on / off %.3f (%d pairs); batch %.1f ms on, %.1f ms off (medians)",
                  statsOf(ratios).median, kPairs, statsOf(on).median * 1e3, statsOf(off).median * 1e3);
    char reference[160];
    std::snprintf(reference, sizeof reference, "the writer stores a batch of 1,000 results in %.1f ms (median, after the batch)",
                  statsOf(writes).median * 1e3);
    rows.push_back({"(i) history store on against off, batch (b): 1,000 fast targets", result, reference, "≤ 1.02"});
}

// ---- (d) 200 targets answering after 200 ms -----------------------------------------------------

std::vector<Target> slowTargets(std::vector<std::unique_ptr<HttpServer>>& servers, int count) {
    std::vector<Target> targets;
    for (int i = 0; i < count; ++i) {
        HttpServer& server = *servers[static_cast<std::size_t>(i) % servers.size()];
        const std::string path = "/s/" + std::to_string(i);
        server.route(path, {.body = kPage, .headerDelay = 200ms});
        targets.push_back(targetAt(server.url(path), i));
    }
    return targets;
}

void measureSlowBatch(std::vector<Row>& rows) {
    auto twenty = serversOn(20);
    const std::vector<Target> spread = slowTargets(twenty, 200);
    const BatchRun serial = runBatches(spread, kOneAtATime, 1);
    const BatchRun side = runBatches(spread, kCheckBounds, 3);
    char reference[120];
    std::snprintf(reference, sizeof reference, "one at a time, same run: %.2f s", serial.walls.empty() ? 0.0 : serial.walls[0]);
    char result[160];
    std::snprintf(result, sizeof result, "%.2f s (median of 3); %zu/200 UP", statsOf(side.walls).median, side.up);
    rows.push_back({"(d) 200 targets answering after 200 ms, on 20 addresses", result, reference, "about 2.6 s"});

    auto one = serversOn(1, 30);
    const std::vector<Target> together = slowTargets(one, 200);
    const BatchRun oneHost = runBatches(together, kCheckBounds, 1);
    std::snprintf(result, sizeof result, "%.2f s; %zu/200 UP", oneHost.walls.empty() ? 0.0 : oneHost.walls[0], oneHost.up);
    rows.push_back({"(d) the same 200 on one address (2 per host)", result, "one at a time: as above", "about 20 s"});
}

// ---- (e) targets that never answer among healthy ones -------------------------------------------

void measureSilentTargets(std::vector<Row>& rows) {
    for (int silentCount : {12, 20}) {
        auto healthy = serversOn(10, 60);
        auto silent = serversOn(silentCount, 100);
        std::vector<Target> targets;
        const int total = 200 + silentCount;
        int nextSilent = 0;
        for (int i = 0, healthyIndex = 0; i < total; ++i) {
            // The silent ones spread evenly through the list.
            if (nextSilent < silentCount && i >= nextSilent * total / silentCount) {
                HttpServer& server = *silent[static_cast<std::size_t>(nextSilent++)];
                server.route("/", {.body = kPage, .headerDelay = 3600s});
                targets.push_back(targetAt(server.url("/"), i));
                continue;
            }
            HttpServer& server = *healthy[static_cast<std::size_t>(healthyIndex % 10)];
            const std::string path = "/h/" + std::to_string(healthyIndex++);
            server.route(path, {.body = kPage});
            targets.push_back(targetAt(server.url(path), i));
        }
        std::string reference;
        if (silentCount == 12) {
            const BatchRun serial = runBatches(targets, kOneAtATime, 1);
            char text[120];
            std::snprintf(text, sizeof text, "one at a time, same run: %.2f s", serial.walls.empty() ? 0.0 : serial.walls[0]);
            reference = text;
        } else {
            reference = "one at a time: 20 × 10 s, over 200 s (not run)";
        }
        const BatchRun side = runBatches(targets, kCheckBounds, 1);
        char result[160];
        std::snprintf(result, sizeof result, "%.2f s; %zu/200 healthy UP", side.walls.empty() ? 0.0 : side.walls[0], side.up);
        rows.push_back({"(e) " + std::to_string(silentCount) +
                            " targets that never answer, each on its own address, among 200 healthy ones",
                        result, reference, silentCount == 12 ? "within 10.5 s" : "within 20.5 s (two waves of 16)"});
    }
}

// ---- (f) a fast target's time among slow ones ---------------------------------------------------

void measureNeighbours(std::vector<Row>& rows) {
    auto slow = serversOn(20, 150);
    auto fastHost = serversOn(1, 200);
    HttpServer& fast = *fastHost[0];
    fast.route("/", {.body = kPage});
    const std::string fastUrl = fast.url("/");

    HttpProbe probe;
    for (int i = 0; i < 100; ++i) probe.get(fastUrl, "Welcome back");  // warm-up
    std::vector<double> alone;
    for (int i = 0; i < 500; ++i) alone.push_back(seconds(probe.get(fastUrl, "Welcome back").elapsed));

    // 200 slow targets (headers after 2 s, then 10 KB at 1 KB per 10 ms), with a fast one after
    // every tenth: each fast check runs beside 15 slow ones streaming their bodies.
    std::vector<ProbeRequest> requests;
    std::vector<std::size_t> fastAt;
    for (int i = 0; i < 200; ++i) {
        HttpServer& server = *slow[static_cast<std::size_t>(i % 20)];
        const std::string path = "/slow/" + std::to_string(i);
        server.route(path, {.body = std::string(10 * 1024, 's') + "Welcome back", .headerDelay = 2000ms,
                            .trickleBytes = 1024, .trickleDelay = 10ms});
        requests.push_back({server.url(path), "Welcome back"});
        if (i % 10 == 9) {
            fastAt.push_back(requests.size());
            requests.push_back({fastUrl, "Welcome back"});
        }
    }
    const auto start = Clock::now();
    const std::vector<ProbeResult> results = probe.getAll(requests);
    const double took = seconds(Clock::now() - start);
    std::vector<double> among;
    for (std::size_t at : fastAt) among.push_back(seconds(results[at].elapsed));
    std::size_t found = 0;
    for (const ProbeResult& result : results) found += result.expectedFound;

    const Stats a = statsOf(alone);
    const Stats b = statsOf(among);
    char result[200];
    std::snprintf(result, sizeof result, "among slow ones: %s median, %s p99 (%zu samples); the batch took %.1f s, %zu/%zu found",
                  micros(b.median).c_str(), micros(b.p99).c_str(), among.size(), took, found, results.size());
    char reference[120];
    std::snprintf(reference, sizeof reference, "alone, same run: %s median, %s p99", micros(a.median).c_str(),
                  micros(a.p99).c_str());
    rows.push_back({"(f) Time a fast target reports among 200 slow, trickling ones", result, reference,
                    "within 1 ms of alone at the median"});
}

// ---- (h) the bounds, swept ---------------------------------------------------------------------

// What each overall bound gives (2 per host): batch (d) on 20 addresses, batch (b), and the time a
// fast target reports beside 100 slow, trickling ones (headers after 500 ms) against alone.
void measureBoundsSweep(std::vector<Row>& rows) {
    auto twenty = serversOn(20, 1);
    const std::vector<Target> slow = slowTargets(twenty, 200);
    auto fifty = serversOn(50, 100);
    std::vector<Target> fast;
    for (int i = 0; i < 1000; ++i) {
        HttpServer& server = *fifty[static_cast<std::size_t>(i % 50)];
        const std::string path = "/f/" + std::to_string(i);
        server.route(path, {.body = kPage});
        fast.push_back(targetAt(server.url(path), i));
    }
    auto trickling = serversOn(20, 160);
    auto fastHost = serversOn(1, 199);
    fastHost[0]->route("/", {.body = kPage});
    const std::string fastUrl = fastHost[0]->url("/");
    std::vector<ProbeRequest> mixed;
    std::vector<std::size_t> fastAt;
    for (int i = 0; i < 100; ++i) {
        HttpServer& server = *trickling[static_cast<std::size_t>(i % 20)];
        server.route("/t", {.body = std::string(10 * 1024, 's') + "Welcome back", .headerDelay = 500ms,
                            .trickleBytes = 1024, .trickleDelay = 10ms});
        mixed.push_back({server.url("/t"), "Welcome back"});
        if (i % 5 == 4) {
            fastAt.push_back(mixed.size());
            mixed.push_back({fastUrl, "Welcome back"});
        }
    }
    HttpProbe probe;
    std::vector<double> alone;
    for (int i = 0; i < 300; ++i) alone.push_back(seconds(probe.get(fastUrl, "Welcome back").elapsed));
    const double aloneMedian = statsOf(alone).median;

    for (std::size_t inFlight : {4, 8, 16, 32}) {
        const ProbeBounds bounds{.inFlight = inFlight, .perHost = 2};
        const BatchRun d = runBatches(slow, bounds, 1);
        const BatchRun b = runBatches(fast, bounds, 3);
        std::vector<double> among;
        const std::vector<ProbeResult> results = probe.getAll(mixed, {}, {}, bounds);
        for (std::size_t at : fastAt) among.push_back(seconds(results[at].elapsed));
        const Stats m = statsOf(among);
        char text[240];
        std::snprintf(text, sizeof text,
                      "(d) %.2f s; (b) %.0f checks/s, CPU %s per check; fast beside slow: median %s (+%s vs alone), p99 %s",
                      d.walls.empty() ? 0.0 : d.walls[0], 1000 / statsOf(b.walls).median, micros(b.cpuPerCheck).c_str(),
                      micros(m.median).c_str(), micros(m.median - aloneMedian).c_str(), micros(m.p99).c_str());
        rows.push_back({"(h) Bound of " + std::to_string(inFlight) + " in flight, 2 per host", text,
                        "alone: median " + micros(aloneMedian), inFlight == kCheckBounds.inFlight ? "chosen" : ""});
    }
}

// ---- (g) memory and threads during batch (d) ----------------------------------------------------

// This process's own figures from /proc/self/status ("VmHWM", "Threads"): unlike ru_maxrss, the
// high-water mark is not carried over from the parent across exec.
long statusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

int batchChild(int argc, char** argv) {
    const ProbeBounds bounds{.inFlight = std::strtoul(argv[2], nullptr, 10), .perHost = std::strtoul(argv[3], nullptr, 10)};
    std::vector<Target> targets;
    for (int i = 4; i < argc; ++i) targets.push_back(targetAt(argv[i], i));
    BatchApp checking(targets, bounds);
    std::atomic<long> threads{statusField("Threads")};
    checking.shell.onEvent = [&] { threads = std::max(threads.load(), statusField("Threads")); };
    const long before = statusField("VmHWM");
    const auto start = Clock::now();
    checking.app.runBatch(nullptr);
    const double took = seconds(Clock::now() - start);
    std::printf("%ld %ld %ld %zu %.3f\n", before, statusField("VmHWM"), threads.load(), checking.up(), took);
    return 0;
}

void measureBatchFootprint(std::vector<Row>& rows) {
    auto twenty = serversOn(20, 220);
    const std::vector<Target> targets = slowTargets(twenty, 200);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string reference;
    for (ProbeBounds bounds : {kOneAtATime, kCheckBounds}) {
        std::vector<std::string> args = {self, "--batch-child", std::to_string(bounds.inFlight), std::to_string(bounds.perHost)};
        for (const Target& t : targets) args.push_back(t.url);
        const std::vector<double> n = parseNumbers(runCapturing(args));
        char text[200];
        if (n.size() < 5)
            std::snprintf(text, sizeof text, "child failed");
        else
            std::snprintf(text, sizeof text, "%.1f MiB peak (%.1f MiB before the batch), %.0f thread(s) at most; %.1f s, %.0f/200 UP",
                          n[1] / 1024, n[0] / 1024, n[2], n[4], n[3]);
        if (bounds.inFlight == 1) {
            reference = std::string("one at a time, same run: ") + text;
            continue;
        }
        rows.push_back({"(g) Peak memory (VmHWM) and threads of a process running batch (d)", text, reference,
                        "one thread drives every check"});
    }
}

// ---- (c) peak memory --------------------------------------------------------------------------

int peakRssChild(const std::string& url, const std::string& expected) {
    HttpProbe probe(120s);  // long enough for the whole GiB even on a busy machine
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const long peakBefore = statusField("VmHWM");
    const auto start = Clock::now();
    const ProbeResult result = probe.get(url, expected);
    const double took = seconds(Clock::now() - start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long peakAfter = statusField("VmHWM");
    const double cpu = static_cast<double>(after.ru_utime.tv_sec + after.ru_stime.tv_sec -
                                           before.ru_utime.tv_sec - before.ru_stime.tv_sec) +
                       static_cast<double>(after.ru_utime.tv_usec + after.ru_stime.tv_usec -
                                           before.ru_utime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    std::printf("%ld %ld %" PRIu64 " %d %d %.3f %.3f\n", peakBefore, peakAfter, result.bodyBytes,
                result.responded ? 1 : 0, result.expectedFound ? 1 : 0, took, cpu);
    if (!result.responded) std::fprintf(stderr, "%s\n", result.error.c_str());
    return result.responded ? 0 : 1;
}

void measurePeakMemory(std::vector<Row>& rows) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    HttpServer server;
    server.setRecording(false);
    server.route("/small", {.body = kPage});
    server.route("/big", {.body = "THE-END", .generatedBytes = kGiB});
    const std::string bomb = testing::gzipRepeated('\0', kGiB);
    server.route("/bomb", {.body = bomb, .headers = {{"Content-Encoding", "gzip"}}});

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Case {
        std::string name, path, expected;
    };
    const std::vector<Case> cases = {
        {"(c) Peak RSS, one check of a 2 KB page", "/small", "Welcome back"},
        {"(c) Peak RSS, one check of a 1 GiB body (text at its very end)", "/big", "THE-END"},
        {"(c) Peak RSS, one check of a " + std::to_string(bomb.size() >> 10) + " KiB gzip body inflating to 1 GiB",
         "/bomb", "THE-END"},
    };
    for (const Case& c : cases) {
        const std::vector<double> n = parseNumbers(runCapturing({self, "--peak-rss", server.url(c.path), c.expected}));
        if (n.size() < 7) {
            rows.push_back({c.name, "child failed", "", ""});
            continue;
        }
        char result[240];
        std::snprintf(result, sizeof result,
                      "%.1f MiB peak (VmHWM), of which the check added %.1f MiB; %.0f MiB of body in %.2f s (%.2f s CPU)",
                      n[1] / 1024, (n[1] - n[0]) / 1024, n[2] / (1 << 20), n[5], n[6]);
        rows.push_back({c.name, result, "", "a few MiB whatever the body"});
    }
}

// ---- (j) the certificate reading ---------------------------------------------------------------

void measureCertificateReading(std::vector<Row>& rows) {
    testing::TestCa& ca = testing::TestCa::instance();
    HttpServer server(ca.issue({"localhost"}, {"127.0.0.1"}, {.until = 90L * 24 * 3600}));
    server.route("/page", {.body = kPage});
    HttpProbe probe;
    probe.setExtraCaFile(ca.caFile());
    const ProbeRequest on{.url = server.url("/page"), .expectedText = "Welcome back"};
    ProbeRequest off = on;
    off.readCertificate = false;
    for (int i = 0; i < 200; ++i) probe.get(i % 2 ? on : off);  // warm-up, and the one handshake
    const std::size_t connections = server.connectionsAccepted();

    // Rounds alternate, so a change in the machine's load falls on both sides alike; the figure
    // is the median of the rounds' differences.
    constexpr int kRounds = 20;
    constexpr int kChecksPerRound = 500;
    std::vector<double> withReading, without, differences;
    bool everyReadingMade = true;
    for (int round = 0; round < kRounds; ++round) {
        double cpu[2] = {};
        for (int side = 0; side < 2; ++side) {
            const ProbeRequest& request = (round + side) % 2 ? off : on;
            const double before = cpuSeconds(RUSAGE_THREAD);
            for (int i = 0; i < kChecksPerRound; ++i) {
                const ProbeResult result = probe.get(request);
                if (request.readCertificate && !result.certificate) everyReadingMade = false;
            }
            cpu[request.readCertificate ? 0 : 1] = (cpuSeconds(RUSAGE_THREAD) - before) / kChecksPerRound;
        }
        withReading.push_back(cpu[0]);
        without.push_back(cpu[1]);
        differences.push_back(cpu[0] - cpu[1]);
    }
    const std::size_t handshakes = server.connectionsAccepted() - connections;
    rows.push_back({"(j) CPU per https check, reused connection: certificate read / not read (median of " +
                        std::to_string(kRounds) + " rounds of " + std::to_string(kChecksPerRound) + ")",
                    micros(statsOf(withReading).median, 1) + " / " + micros(statsOf(without).median, 1) +
                        (everyReadingMade ? "" : " (a reading was missing!)"),
                    "", ""});
    rows.push_back({"(j) What the certificate reading adds to a check: median difference; new connections",
                    micros(statsOf(differences).median, 1) + "; " + std::to_string(handshakes) + " handshakes in " +
                        std::to_string(2 * kRounds * kChecksPerRound) + " checks",
                    "", "under 5 µs, no handshake"});
}

void printTable(const std::vector<Row>& rows) {
    std::printf("| Measurement | Tallowick | Reference, same run (curl tool, or checks one at a time) | Goal |\n");
    std::printf("|---|---|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %s | %s | %s |\n", row.measurement.c_str(), row.result.c_str(), row.reference.c_str(),
                    row.goal.c_str());
}

}  // namespace
}  // namespace tallowick

int main(int argc, char** argv) {
    using namespace tallowick;
    if (argc == 4 && std::strcmp(argv[1], "--peak-rss") == 0) return peakRssChild(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--batch-child") == 0) return batchChild(argc, argv);

    // "--only abc" picks parts; all by default.
    const std::string parts = argc == 3 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : "abcdefghij";
    std::vector<Row> rows;
    if (parts.find('a') != std::string::npos) measureOneCheck(rows);
    if (parts.find('b') != std::string::npos) measureBatch(rows);
    if (parts.find('c') != std::string::npos) measurePeakMemory(rows);
    if (parts.find('d') != std::string::npos) measureSlowBatch(rows);
    if (parts.find('e') != std::string::npos) measureSilentTargets(rows);
    if (parts.find('f') != std::string::npos) measureNeighbours(rows);
    if (parts.find('g') != std::string::npos) measureBatchFootprint(rows);
    if (parts.find('h') != std::string::npos) measureBoundsSweep(rows);
    if (parts.find('i') != std::string::npos) measureHistoryCost(rows);
    if (parts.find('j') != std::string::npos) measureCertificateReading(rows);
    printTable(rows);
    return 0;
}
