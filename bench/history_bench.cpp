// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the check history on a store of 100 targets checked every minute for 90 days (about
// 13 million results) and prints a markdown table: status() of all 100 targets, a 30-day
// history() of one target, a CSV export of one day, the time to open the file (its quick_check),
// and the file's size per million results.
//
// The store is filled through its own write path (submitBatch, one transaction per batch of one
// hour of all targets) and the filled file is kept under /tmp, named by the schema version, so
// later runs skip the fill.
//
// Usage: tallowick_history_bench [--runs N] [--file PATH] [--refill]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/schema.h"

namespace tallowick::history {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTargets = 100;
constexpr int kDays = 90;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kEndMs = 1'800'000'000'000;  // a fixed "now", so the cached file stays valid
constexpr std::int64_t kStartMs = kEndMs - kDays * kDay;

TargetId targetNumber(int i) {
    return TargetId{"Server " + std::to_string(i % 10), "Page " + std::to_string(i),
                    "https://site" + std::to_string(i) + ".example/path/index.html"};
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's CPU time: the queries run on it alone, so this figure holds steady while
// other work loads the machine, where wall time does not.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

HistoryOptions optionsFor(const std::string& path) {
    HistoryOptions options;
    options.path = path;
    options.queueLimit = 200'000;
    options.keepDays = 3650;  // nothing here is old enough to prune
    options.nowMs = [] { return kEndMs + kMinuteMs; };
    return options;
}

// One check a minute per target; most answer in 0.1-0.6 s, a few are SLOW, and one target in ten
// has a DOWN spell of an hour every few days.
double fill(const std::string& path, std::uint64_t& results) {
    std::mt19937 random(42);
    std::uniform_real_distribution<double> fast(0.1, 0.6);
    HistoryStore store(optionsFor(path));
    const Clock::time_point start = Clock::now();
    for (std::int64_t hourStart = kStartMs; hourStart < kEndMs; hourStart += kHour) {
        std::vector<CheckRecord> batch;
        batch.reserve(60 * kTargets);
        for (std::int64_t at = hourStart; at < hourStart + kHour; at += kMinuteMs) {
            for (int i = 0; i < kTargets; ++i) {
                CheckRecord record{targetNumber(i), at + i * 37, Status::Up, fast(random), 5120 + i, ""};
                const std::int64_t hourIndex = (at - kStartMs) / kHour;
                if (i % 10 == 3 && hourIndex % 77 == 5) {
                    record.status = Status::Down;
                    record.seconds = 10;
                    record.bytes = 0;
                    record.message = "Timeout was reached";
                } else if (random() % 50 == 0) {
                    record.status = Status::Slow;
                    record.seconds = 3 + fast(random);
                }
                batch.push_back(std::move(record));
            }
        }
        results += batch.size();
        while (!store.submitBatch(batch)) store.flush();
    }
    store.flush(std::chrono::hours(1));
    return millisSince(start);
}

int run(int argc, char** argv) {
    int runs = 7;
    bool refill = false;
    std::string path = "/tmp/tallowick-history-bench-v" + std::to_string(kSchemaVersion) + ".sqlite3";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--file") && i + 1 < argc) path = argv[++i];
        else if (!std::strcmp(argv[i], "--refill")) refill = true;
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--file PATH] [--refill]\n", argv[0]);
            return 2;
        }
    }

    std::string fillNote = "cached file";
    if (refill || !fs::exists(path)) {
        const std::string partial = path + ".filling";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(partial + suffix);
        std::uint64_t results = 0;
        double ms = fill(partial, results);
        fs::rename(partial, path);  // the store checkpointed and closed: no -wal to carry
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(partial + suffix);
        char text[160];
        std::snprintf(text, sizeof text, "filled now: %" PRIu64 " results in %.0f s (%.0f results/s)", results,
                      ms / 1000, results / (ms / 1000));
        fillNote = text;
    }

    const Clock::time_point openStart = Clock::now();
    HistoryStore store(optionsFor(path));
    std::vector<TargetId> targets;
    for (int i = 0; i < kTargets; ++i) targets.push_back(targetNumber(i));
    if (!store.flush(std::chrono::hours(1))) return 1;
    const double openMs = millisSince(openStart);
    if (store.state().kind != StoreState::Kind::Ok) {
        std::fprintf(stderr, "store not ok: %s\n", store.state().text.c_str());
        return 1;
    }

    std::uint64_t stored = 0;
    std::vector<double> statusMs, historyMs, csvMs, statusCpu, historyCpu, csvCpu;
    std::size_t buckets = 0, incidents = 0, csvRows = 0;
    for (int r = 0; r < runs; ++r) {
        Clock::time_point start = Clock::now();
        double cpu = threadCpuMs();
        auto summaries = store.status(targets, kEndMs);
        statusMs.push_back(millisSince(start));
        statusCpu.push_back(threadCpuMs() - cpu);
        if (!summaries) {
            std::fprintf(stderr, "status: %s\n", summaries.error().message.c_str());
            return 1;
        }
        stored = 0;
        for (const TargetSummary& summary : *summaries) stored += static_cast<std::uint64_t>(summary.month.checks);

        start = Clock::now();
        cpu = threadCpuMs();
        auto history = store.history(targets[3], kEndMs - 30 * kDay, kEndMs);
        historyMs.push_back(millisSince(start));
        historyCpu.push_back(threadCpuMs() - cpu);
        if (!history) {
            std::fprintf(stderr, "history: %s\n", history.error().message.c_str());
            return 1;
        }
        buckets = history->buckets.size();
        incidents = history->incidents.size();

        std::ostringstream out;
        start = Clock::now();
        cpu = threadCpuMs();
        auto rows = store.exportCsv(targets[3], kEndMs - kDay, kEndMs, out);
        csvMs.push_back(millisSince(start));
        csvCpu.push_back(threadCpuMs() - cpu);
        csvRows = rows.value_or(0);
    }
    const std::uint64_t size = store.sizeOnDisk().value_or(0);
    const double total = static_cast<double>(kTargets) * kDays * 24 * 60;

    std::printf("| Measure (median of %d runs) | Wall time | CPU time | Aim |\n|---|---|---|---|\n", runs);
    std::printf("| status() of all %d targets (day/week/month uptime, spark, present state) | %.1f ms | %.1f ms | <= 50 ms |\n",
                kTargets, median(statusMs), median(statusCpu));
    std::printf("| history() of one target over 30 days (%zu buckets, %zu incidents) | %.1f ms | %.1f ms | <= 50 ms |\n",
                buckets, incidents, median(historyMs), median(historyCpu));
    std::printf("| exportCsv() of one target over one day (%zu rows) | %.1f ms | %.1f ms | |\n", csvRows, median(csvMs),
                median(csvCpu));
    std::printf("| opening the filled file (quick_check included; writer thread only) | %.0f ms | | |\n", openMs);
    std::printf("| size on disk | %.1f MB for %.2f million results: %.1f MB per million (%.1f bytes per result) | | |\n",
                size / 1e6, total / 1e6, size / 1e6 / (total / 1e6), size / total);
    std::printf("\n%s; %.2f million checks in the last 30 days as status() counts them.\n", fillNote.c_str(),
                stored / 1e6);
    return 0;
}

}  // namespace
}  // namespace tallowick::history

int main(int argc, char** argv) { return tallowick::history::run(argc, argv); }
