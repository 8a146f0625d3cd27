// Measures the target check against loopback servers started here, and prints a markdown table:
//   (a) the overhead of one check (reported seconds minus the server's own time before its
//       headers) and the CPU time per check, beside the curl command-line tool on the same address;
//   (b) a batch of 1,000 loopback targets through App::doBatchLogic;
//   (c) the peak memory of one check of a 1 GiB body and of a gzip body that inflates to 1 GiB,
//       each measured in a child process of its own.
//
// Usage: tallowick_check_bench [--only abc]   (the parts to run; all by default, a few minutes)
//        tallowick_check_bench --peak-rss URL EXPECTED   (the child of part c)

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
#include <string>
#include <vector>

#include "app.h"
#include "monitor/http_probe.h"
#include "http_server.h"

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

std::string micros(double secondsValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f µs", secondsValue * 1e6);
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

// ---- (b) a batch of 1,000 targets -------------------------------------------------------------

class CountingShell final : public ShellPort {
public:
    void emitEvent(std::string_view, std::optional<std::string>) override { ++events; }
    void showErrorBox(std::string_view, std::string_view) override {}
    std::atomic<std::uint64_t> events{0};
};

void measureBatch(std::vector<Row>& rows) {
    char folderTemplate[] = "/tmp/tallowick-bench-XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (!folder) return;
    ::setenv("HOME", folder, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(folder) + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(folder) + "/.local/share").c_str(), 1);

    constexpr int kTargets = 1000;
    constexpr int kBatches = 5;
    HttpServer server;
    server.setRecording(false);
    FullConfig config;
    config.settings.intervalSeconds = 60;
    config.targets.emplace();
    for (int i = 0; i < kTargets; ++i) {
        const std::string path = "/t/" + std::to_string(i);
        server.route(path, {.body = kPage});
        config.targets->push_back({.labelServer = "Srv" + std::to_string(i),
                                   .labelName = "Shop " + std::to_string(i),
                                   .url = server.url(path),
                                   .expectedText = "Welcome back",
                                   .slowOffset = 0});
    }

    CountingShell shell;
    std::vector<double> walls;
    double cpu = 0;
    std::size_t up = 0;
    {
        App app(shell);
        const std::string saved = app.UpdateConfig(config);
        if (saved != "Settings saved successfully") {
            rows.push_back({"(b) Batch of 1,000 loopback targets", "could not save the configuration: " + saved, "", ""});
            std::filesystem::remove_all(folder);
            return;
        }
        for (int batch = 0; batch < kBatches; ++batch) {
            const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
            const auto start = Clock::now();
            app.doBatchLogic(nullptr);
            walls.push_back(seconds(Clock::now() - start));
            cpu += cpuSeconds(RUSAGE_THREAD) - cpuBefore;
        }
        for (const auto& [url, status] : app.lastStatesSnapshot()) up += status == "UP";
    }
    std::filesystem::remove_all(folder);

    const Stats wall = statsOf(walls);
    char result[160];
    std::snprintf(result, sizeof result, "%.3f s wall (median of %d), %.0f checks/s; CPU %s per check; %zu/%d UP",
                  wall.median, kBatches, kTargets / wall.median, micros(cpu / (kBatches * kTargets)).c_str(), up,
                  kTargets);
    rows.push_back({"(b) Batch of 1,000 loopback targets through App::doBatchLogic", result, "",
                    "≥ 2,000 checks/s"});
}

// ---- (c) peak memory --------------------------------------------------------------------------

int peakRssChild(const std::string& url, const std::string& expected) {
    HttpProbe probe(120s);  // long enough for the whole GiB even on a busy machine
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const ProbeResult result = probe.get(url, expected);
    const double took = seconds(Clock::now() - start);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const double cpu = static_cast<double>(after.ru_utime.tv_sec + after.ru_stime.tv_sec -
                                           before.ru_utime.tv_sec - before.ru_stime.tv_sec) +
                       static_cast<double>(after.ru_utime.tv_usec + after.ru_stime.tv_usec -
                                           before.ru_utime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    std::printf("%ld %ld %" PRIu64 " %d %d %.3f %.3f\n", before.ru_maxrss, after.ru_maxrss, result.bodyBytes,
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
                      "%.1f MiB peak, of which the check added %.1f MiB; %.0f MiB of body in %.2f s (%.2f s CPU)",
                      n[1] / 1024, (n[1] - n[0]) / 1024, n[2] / (1 << 20), n[5], n[6]);
        rows.push_back({c.name, result, "", "a few MiB whatever the body"});
    }
}

void printTable(const std::vector<Row>& rows) {
    std::printf("| Measurement | Tallowick | curl command-line tool, same run | Goal |\n");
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

    // "--only abc" picks parts; all three by default.
    const std::string parts = argc == 3 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : "abc";
    std::vector<Row> rows;
    if (parts.find('a') != std::string::npos) measureOneCheck(rows);
    if (parts.find('b') != std::string::npos) measureBatch(rows);
    if (parts.find('c') != std::string::npos) measurePeakMemory(rows);
    printTable(rows);
    return 0;
}
