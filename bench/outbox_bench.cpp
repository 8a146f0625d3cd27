// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox measured: when an alert refused during a mail outage is delivered (time simulated,
// the real outbox file and the courier's workers), and what keeping an alert costs the batch that
// makes it, with none and with 1,000 alerts already waiting (real file, real fsync). Prints a
// markdown table.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "alerts/courier.h"
#include "alerts/outbox.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Runs two measurements and prints each as a markdown table. The first drives a real courier and
// outbox on a simulated clock, with a delivery hook that refuses until the outage is over, and
// reports when the alert got through and after how many attempts. The second uses no courier: it
// fills an outbox with refused alerts, then times adding one more and looking up the due ones in
// real time. Both start from an empty folder under the temp directory and remove it afterwards.
constexpr std::int64_t kT0 = 1'800'000'000'000;

// Deletes whatever an earlier call with the same name left, so a folder must be finished with
// before its name is used again.
std::filesystem::path freshFolder(const std::string& name) {
    const auto folder = std::filesystem::temp_directory_path() / ("tallowick-outbox-bench-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A file that can't be read counts as 0 bytes, so an absent -wal file adds nothing to a sum.
std::int64_t fileBytes(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

// The key and texts depend on n alone, so different numbers give alerts with different keys.
OutboxAlert alertFor(int n) {
    const std::string name = "Site " + std::to_string(n);
    return {"mail", "key-" + std::to_string(n), "DOWN: Srv " + name,
            "Server: Srv\nName: " + name + "\nURL: https://site" + std::to_string(n) +
                ".example/\nMessage: Get \"https://site.example/\": dial tcp: connection refused"};
}

// An alert made at kT0 while the mail server refuses everything for `outage`: the courier's
// workers deliver it on a clock moved one simulated second at a time.
struct OutageRow {
    std::int64_t outageMs;
    // Stays -1 if the alert is not delivered within the simulated time.
    std::int64_t deliveredAfterMs = -1;
    int attempts = 0;
};

OutageRow simulateOutage(std::int64_t outageMs) {
    const auto folder = freshFolder("outage");
    auto outbox = std::move(*Outbox::open((folder / "outbox.sqlite3").string(), kT0));
    std::atomic<std::int64_t> now{kT0};
    OutageRow row{outageMs};
    std::atomic<bool> delivered{false};
    // The hooks hold references to now, row, delivered and outageMs, so the courier is declared
    // after them and stopped before row is returned.
    Courier courier(*outbox, CourierHooks{
                                 .nowMs = [&] { return now.load(); },
                                 .deliver =
                                     [&](const OutboxEntry&, std::stop_token) {
                                         ++row.attempts;
                                         // The end of the outage is exclusive: with 60,000 ms, an
                                         // attempt at 59 s is refused and one at 60 s succeeds.
                                         if (now - kT0 < outageMs) return DeliveryAttempt{"421 4.3.2 outage", "ops@example.org"};
                                         row.deliveredAfterMs = now - kT0;
                                         delivered = true;
                                         return DeliveryAttempt{std::nullopt, "ops@example.org"};
                                     },
                             });
    std::stop_source stop;
    courier.start(stop.get_token());
    (void)outbox->add(alertFor(1), kT0);
    courier.poke("mail");
    // Gives up after 25 simulated hours. The one-second step is also the resolution of the
    // delivery time.
    for (std::int64_t at = 0; !delivered && at <= 25 * 3600 * 1000LL; at += 1000) {
        now = kT0 + at;
        courier.poke();
        // Lets the workers finish at this simulated second before the clock moves on; the 60 s
        // limit is real time.
        courier.waitIdle(60s);
    }
    courier.stop();
    std::filesystem::remove_all(folder);
    return row;
}

struct CostRow {
    int waiting;
    double addMedianUs, addP95Us, dueUs;
    std::int64_t bytes;
};

// Sorts its own copy and rounds the index down: of 200 values, p = 0.95 gives 0.95 * 199 = 189.05,
// so index 189. The values must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

CostRow measureCost(int waiting) {
    const auto folder = freshFolder("cost");
    const auto path = folder / "outbox.sqlite3";
    auto outbox = std::move(*Outbox::open(path.string(), kT0));
    for (int n = 0; n < waiting; ++n) {
        const std::int64_t id = *outbox->add(alertFor(n), kT0);
        (void)outbox->recordAttempt(id, kT0, "421 4.3.2 outage", "ops@example.org");
    }
    // The size is taken before the timed loop, so it covers the waiting alerts only, including
    // pages still in the write-ahead log.
    CostRow row{waiting, 0, 0, 0, fileBytes(path) + fileBytes(path.string() + "-wal")};
    // The batch's share of an alert: one committed insert (the courier's notify is a few ns).
    std::vector<double> adds, dues;
    std::vector<std::int64_t> ids;
    for (int n = 0; n < 200; ++n) {
        const auto start = Steady::now();
        // Numbering continues after the waiting alerts (1000 to 1199 when 1,000 wait), so no key
        // repeats one already stored.
        ids.push_back(*outbox->add(alertFor(waiting + n), kT0 + 1));
        adds.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        const auto look = Steady::now();
        (void)outbox->due("mail", kT0 + 1, 32);
        dues.push_back(std::chrono::duration<double, std::micro>(Steady::now() - look).count());
        (void)outbox->discard(ids.back());
    }
    row.addMedianUs = percentile(adds, 0.5);
    row.addP95Us = percentile(adds, 0.95);
    row.dueUs = percentile(dues, 0.5);
    std::filesystem::remove_all(folder);
    return row;
}

}  // namespace
}  // namespace tallowick

int main() {
    using namespace tallowick;
    std::printf("| mail outage | delivered after | attempts |\n|---|---|---|\n");
    for (std::int64_t outage : {0LL, 60'000LL, 300'000LL, 3'600'000LL}) {
        const OutageRow row = simulateOutage(outage);
        std::printf("| %lld s | %lld s | %d |\n", static_cast<long long>(outage / 1000),
                    static_cast<long long>(row.deliveredAfterMs / 1000), row.attempts);
    }
    std::printf("\n| alerts waiting | keep one alert (median) | (p95) | find the due ones | outbox size |\n"
                "|---|---|---|---|---|\n");
    for (int waiting : {0, 1000}) {
        const CostRow row = measureCost(waiting);
        std::printf("| %d | %.0f µs | %.0f µs | %.0f µs | %.0f KiB |\n", row.waiting, row.addMedianUs, row.addP95Us,
                    row.dueUs, static_cast<double>(row.bytes) / 1024.0);
    }
    return 0;
}
