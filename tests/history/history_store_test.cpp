// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "history/aggregate.h"
#include "history/schema.h"
#include "monitor/verdict.h"

namespace tallowick::history {

void PrintTo(const CertificateRecord& certificate, std::ostream* out) {
    *out << "{notAfter " << certificate.notAfterMs << ", " << certificate.subject << ", " << certificate.issuer << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * kHourMs;
constexpr std::int64_t kT0 = 1'800'000'000'000;  // an hour boundary

const TargetId kShop{"Shop", "Front page", "https://shop.example/"};
const TargetId kBlog{"Blog", "Home", "https://blog.example/"};

CheckRecord rec(const TargetId& target, std::int64_t at, const char* status, double seconds = 0.2,
                std::string message = "") {
    return CheckRecord{target, at, *statusFromText(status), seconds, 1234, std::move(message)};
}

CheckRecord withCertificate(CheckRecord record, CertificateRecord certificate) {
    record.certificate = std::move(certificate);
    return record;
}

// A temporary folder and a store in it with a clock the test moves.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallowick-history-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = (folder / "history.sqlite3").string();
    }
    void TearDown() override {
        store.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    HistoryOptions options() {
        HistoryOptions o;
        o.path = path;
        o.busyTimeout = 50ms;
        o.retryEvery = 50ms;
        o.nowMs = [this] { return clock.load(); };
        o.onStateChange = [this](const StoreState& state) {
            std::lock_guard lock(statesMu);
            states.push_back(state);
        };
        return o;
    }
    HistoryStore& open(HistoryOptions o) {
        store.reset();
        store = std::make_unique<HistoryStore>(std::move(o));
        return *store;
    }
    HistoryStore& open() { return open(options()); }

    // Polls (no timing assumption beyond a generous cap) until the store reaches `kind`.
    void waitForState(StoreState::Kind kind) {
        for (int i = 0; i < 6000 && store->state().kind != kind; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(static_cast<int>(store->state().kind), static_cast<int>(kind)) << store->state().text;
    }

    std::vector<std::string> stateTexts() {
        std::lock_guard lock(statesMu);
        std::vector<std::string> texts;
        for (const StoreState& state : states) texts.push_back(state.text);
        return texts;
    }

    fs::path folder;
    std::string path;
    std::atomic<std::int64_t> clock{kT0};
    std::unique_ptr<HistoryStore> store;
    std::mutex statesMu;
    std::vector<StoreState> states;
};

// A connection of the test's own on the store's file.
class Peer {
public:
    explicit Peer(const std::string& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Peer() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << " in " << sql;
        sqlite3_free(error);
    }
    std::vector<std::vector<std::int64_t>> rows(const std::string& sql) {
        std::vector<std::vector<std::int64_t>> result;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::int64_t> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) row.push_back(sqlite3_column_int64(stmt, i));
            result.push_back(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }
    // Closing then leaves the WAL as it is, unchecked into the file, with its -shm.
    void keepWalOnClose() { sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }
    std::int64_t one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? -1 : r[0][0];
    }
    // Each row as its columns' texts joined by |, NULL as "NULL".
    std::vector<std::string> texts(const std::string& sql) {
        std::vector<std::string> result;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
            }
            result.push_back(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

// The type and permission bits of an entry, not of what a link names; 0 when nothing is there.
mode_t modeOf(const fs::path& name) {
    struct stat info{};
    return ::lstat(name.c_str(), &info) == 0 ? info.st_mode : 0;
}

// The entries a move aside made in `folder`, sorted.
std::vector<std::string> movedAside(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".broken.") != std::string::npos)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The files of `path` (itself, -wal, -shm) that hold `text` in any of their bytes.
std::vector<std::string> filesHolding(const std::string& path, const std::string& text) {
    std::vector<std::string> holding;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::ifstream in(path + suffix, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) holding.push_back("history.sqlite3" + std::string(suffix));
    }
    return holding;
}

// The tables as the first version of the store made them. Written out here rather than shared
// with the migration: they stand for files already on users' disks, which no later edit changes.
constexpr const char* kVersion1Tables = R"sql(
CREATE TABLE targets(
    id INTEGER PRIMARY KEY,
    server TEXT NOT NULL, name TEXT NOT NULL, url TEXT NOT NULL,
    UNIQUE(server, name, url));
CREATE TABLE results(
    target INTEGER NOT NULL REFERENCES targets(id),
    at INTEGER NOT NULL, seq INTEGER NOT NULL, status INTEGER NOT NULL, micros INTEGER NOT NULL,
    bytes INTEGER NOT NULL, message TEXT,
    PRIMARY KEY(target, at, seq)) WITHOUT ROWID;
CREATE TABLE hours(
    target INTEGER NOT NULL REFERENCES targets(id),
    hour INTEGER NOT NULL, checks INTEGER NOT NULL, down INTEGER NOT NULL, slow INTEGER NOT NULL,
    minMicros INTEGER, maxMicros INTEGER, sumMicros INTEGER NOT NULL,
    PRIMARY KEY(target, hour)) WITHOUT ROWID;
CREATE TABLE present(
    target INTEGER PRIMARY KEY REFERENCES targets(id),
    status INTEGER NOT NULL, since INTEGER NOT NULL,
    lastAt INTEGER NOT NULL, lastMicros INTEGER NOT NULL, lastMessage TEXT);
CREATE TABLE mails(
    id INTEGER PRIMARY KEY, at INTEGER NOT NULL,
    subject TEXT NOT NULL, recipients TEXT NOT NULL, sent INTEGER NOT NULL, error TEXT,
    target INTEGER REFERENCES targets(id));
CREATE INDEX mails_by_target ON mails(target, at);
CREATE INDEX mails_by_time ON mails(at);
PRAGMA user_version = 1;
)sql";

// The tables as the second version left them: targets found by their key, addresses redacted.
constexpr const char* kVersion2Tables = R"sql(
CREATE TABLE targets(
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE,
    server TEXT NOT NULL, name TEXT NOT NULL,
    url TEXT NOT NULL);
CREATE TABLE results(
    target INTEGER NOT NULL REFERENCES targets(id),
    at INTEGER NOT NULL, seq INTEGER NOT NULL, status INTEGER NOT NULL, micros INTEGER NOT NULL,
    bytes INTEGER NOT NULL, message TEXT,
    PRIMARY KEY(target, at, seq)) WITHOUT ROWID;
CREATE TABLE hours(
    target INTEGER NOT NULL REFERENCES targets(id),
    hour INTEGER NOT NULL, checks INTEGER NOT NULL, down INTEGER NOT NULL, slow INTEGER NOT NULL,
    minMicros INTEGER, maxMicros INTEGER, sumMicros INTEGER NOT NULL,
    PRIMARY KEY(target, hour)) WITHOUT ROWID;
CREATE TABLE present(
    target INTEGER PRIMARY KEY REFERENCES targets(id),
    status INTEGER NOT NULL, since INTEGER NOT NULL,
    lastAt INTEGER NOT NULL, lastMicros INTEGER NOT NULL, lastMessage TEXT);
CREATE TABLE mails(
    id INTEGER PRIMARY KEY, at INTEGER NOT NULL,
    subject TEXT NOT NULL, recipients TEXT NOT NULL, sent INTEGER NOT NULL, error TEXT,
    target INTEGER REFERENCES targets(id));
CREATE INDEX mails_by_target ON mails(target, at);
CREATE INDEX mails_by_time ON mails(at);
PRAGMA user_version = 2;
)sql";

// The process's umask for one test, the old one put back after it.
class UmaskFor {
public:
    explicit UmaskFor(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskFor() { ::umask(old_); }

private:
    mode_t old_;
};

TEST_F(HistoryStoreTest, ABatchIsWrittenInOneTransaction) {
    open();
    ASSERT_TRUE(store->flush());
    std::vector<CheckRecord> first, second;
    for (int i = 0; i < 3000; ++i) {
        TargetId target{"srv", "t" + std::to_string(i % 300), "https://x/" + std::to_string(i % 300)};
        first.push_back(rec(target, kT0 + i, "UP"));
        second.push_back(rec(target, kT0 + kMinute + i, i % 7 ? "UP" : "DOWN"));
    }

    // A reader polling on its own connection sees each batch whole or not at all.
    std::atomic<bool> stop{false};
    std::set<std::int64_t> seen;
    std::thread watcher([&] {
        Peer peer(path);
        while (!stop) seen.insert(peer.one("SELECT count(*) FROM results"));
    });
    EXPECT_TRUE(store->submitBatch(first));
    EXPECT_TRUE(store->submitBatch(second));
    EXPECT_TRUE(store->flush());
    stop = true;
    watcher.join();
    for (std::int64_t count : seen) EXPECT_TRUE(count == 0 || count == 3000 || count == 6000) << count;

    Peer peer(path);
    EXPECT_EQ(peer.one("SELECT count(*) FROM results"), 6000);
    EXPECT_EQ(peer.one("SELECT count(*) FROM targets"), 300);
    EXPECT_EQ(peer.one("PRAGMA journal_mode = WAL"), 0);  // (text 'wal' reads as 0)
    EXPECT_EQ(peer.one("PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(peer.one("PRAGMA user_version"), kSchemaVersion);
}

TEST_F(HistoryStoreTest, RollUpAndPresentStateMatchARecountOfTheRawRows) {
    open();
    std::mt19937 random(7);
    const char* words[] = {"UP", "UP", "SLOW", "DOWN"};
    // Batches every 7 minutes across five hours, both targets, random statuses; some checks of
    // one identity end in the same millisecond (a target listed twice).
    for (int b = 0; b < 45; ++b) {
        std::vector<CheckRecord> batch;
        const std::int64_t at = kT0 - 30 * kMinute + b * 7 * kMinute;
        for (const TargetId& target : {kShop, kBlog, kShop}) {
            batch.push_back(rec(target, at, words[random() % 4], (random() % 5000) / 1000.0, "m" + std::to_string(b)));
        }
        ASSERT_TRUE(store->submitBatch(std::move(batch)));
    }
    ASSERT_TRUE(store->flush());

    Peer peer(path);
    EXPECT_EQ(peer.one("SELECT count(*) FROM results"), 135);
    const std::string recount =
        "SELECT target, at / 3600000, count(*), sum(status = 2), sum(status = 1),"
        " min(CASE WHEN status <> 2 THEN micros END), max(CASE WHEN status <> 2 THEN micros END),"
        " total(CASE WHEN status <> 2 THEN micros END)"
        " FROM results GROUP BY 1, 2 ORDER BY 1, 2";
    const std::string rollUp =
        "SELECT target, hour, checks, down, slow, minMicros, maxMicros, sumMicros FROM hours ORDER BY 1, 2";
    EXPECT_EQ(peer.rows(rollUp), peer.rows(recount));
    EXPECT_GE(peer.rows(rollUp).size(), 10u);

    // The present state: the last check, and the first of its run of equal statuses.
    for (const TargetId& target : {kShop, kBlog}) {
        SCOPED_TRACE(target.labelServer);
        std::string id = "(SELECT id FROM targets WHERE server = '" + target.labelServer + "')";
        auto all = peer.rows("SELECT at, status FROM results WHERE target = " + id + " ORDER BY at, seq");
        std::int64_t since = all.back()[0];
        for (auto row = all.rbegin(); row != all.rend() && (*row)[1] == all.back()[1]; ++row) since = (*row)[0];
        EXPECT_EQ(peer.rows("SELECT status, since, lastAt FROM present WHERE target = " + id),
                  (std::vector<std::vector<std::int64_t>>{{all.back()[1], since, all.back()[0]}}));
    }
}

TEST_F(HistoryStoreTest, OldResultsRollUpRowsAndMailsArePrunedByAge) {
    HistoryOptions o = options();
    o.keepDays = 2;
    open(o);
    // 3 days of one check a minute for one target: more than one small delete's worth.
    for (int day = 0; day < 3; ++day) {
        std::vector<CheckRecord> batch;
        for (int minute = 0; minute < 1440; ++minute)
            batch.push_back(rec(kShop, kT0 + day * kDay + minute * kMinute, minute % 60 ? "UP" : "DOWN"));
        ASSERT_TRUE(store->submitBatch(std::move(batch)));
    }
    store->submitMail({kT0 + 10, "old alert", "a@example.org", true, "", kShop});
    store->submitMail({kT0 + 2 * kDay + 10, "new alert", "a@example.org", false, "refused", kShop});
    ASSERT_TRUE(store->flush());
    Peer peer(path);
    EXPECT_EQ(peer.one("SELECT count(*) FROM results"), 3 * 1440);

    // Four days on from kT0 with two kept: everything before kT0 + 2 days goes, nothing after.
    clock = kT0 + 4 * kDay + 17 * kMinute;
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(peer.one("SELECT count(*) FROM results"), 1440);
    EXPECT_EQ(peer.one("SELECT min(at) FROM results"), kT0 + 2 * kDay);
    EXPECT_EQ(peer.one("SELECT min(hour) FROM hours"), (kT0 + 2 * kDay) / kHourMs);
    EXPECT_EQ(peer.one("SELECT count(*) FROM mails"), 1);
    EXPECT_EQ(peer.one("SELECT count(*) FROM present"), 1);  // the present state stays

    auto history = store->history(kShop, kT0, kT0 + 3 * kDay);
    ASSERT_TRUE(history) << history.error().message;
    EXPECT_EQ(history->firstAtMs, kT0 + 2 * kDay);
    ASSERT_EQ(history->mails.size(), 1u);
    EXPECT_EQ(history->mails[0].subject, "new alert");
    EXPECT_EQ(history->mails[0].error, "refused");
}

TEST_F(HistoryStoreTest, AFileInUsePausesTheWriterUntilItIsFree) {
    open();
    ASSERT_TRUE(store->submitBatch({rec(kShop, kT0, "UP")}));
    ASSERT_TRUE(store->flush());
    {
        Peer holder(path);
        holder.exec("BEGIN EXCLUSIVE");
        ASSERT_TRUE(store->submitBatch({rec(kShop, kT0 + kMinute, "DOWN", 10, "timeout")}));
        waitForState(StoreState::Kind::Paused);
        EXPECT_EQ(store->state().text, "paused: the history file is in use");
        EXPECT_TRUE(store->submitBatch({rec(kShop, kT0 + 2 * kMinute, "UP")}));  // still queued while paused
        // Readers are not held up by the writer's lock in WAL mode.
        auto summaries = store->status({kShop}, kT0 + 3 * kMinute);
        ASSERT_TRUE(summaries) << summaries.error().message;
        EXPECT_EQ((*summaries)[0].status, Status::Up);
        holder.exec("ROLLBACK");
    }
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->state(), (StoreState{StoreState::Kind::Ok, "", 0}));
    Peer peer(path);
    EXPECT_EQ(peer.one("SELECT count(*) FROM results"), 3);
    std::vector<std::string> texts = stateTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "paused: the history file is in use");
    EXPECT_EQ(texts.back(), "");
}

TEST_F(HistoryStoreTest, AFullQueueDropsBatchesWithoutWaitingAndCountsThem) {
    HistoryOptions o = options();
    o.queueLimit = 10;
    open(o);
    ASSERT_TRUE(store->flush());
    std::vector<CheckRecord> six;
    for (int i = 0; i < 6; ++i) six.push_back(rec(kBlog, kT0 + i, "UP"));
    {
        Peer holder(path);
        holder.exec("BEGIN EXCLUSIVE");
        ASSERT_TRUE(store->submitBatch(six));
        waitForState(StoreState::Kind::Paused);
        EXPECT_FALSE(store->submitBatch(six));  // 12 > 10: dropped whole
        EXPECT_TRUE(store->submitBatch({six.begin(), six.begin() + 4}));
        EXPECT_FALSE(store->submitBatch({six[0]}));
        EXPECT_EQ(store->state().dropped, 7u);
        EXPECT_EQ(store->state().text, "paused: the history file is in use");
        holder.exec("ROLLBACK");
    }
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->state(), (StoreState{StoreState::Kind::Ok, "history is behind: 7 results were not stored", 7}));
    Peer peer(path);
    EXPECT_EQ(peer.one("SELECT count(*) FROM results"), 10);
}

TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideWithItsWalAndShmAndANewOneStarted) {
    std::mt19937 random(11);
    auto junk = [&](const std::string& name, std::size_t size) {
        std::ofstream out(name, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(random()));
    };
    junk(path, 8192);
    junk(path + "-wal", 4096);
    junk(path + "-shm", 32768);
    clock = kT0;
    open();
    ASSERT_TRUE(store->submitBatch({rec(kShop, kT0, "UP")}));
    ASSERT_TRUE(store->flush());

    const std::vector<std::string> broken = movedAside(folder);
    ASSERT_EQ(broken.size(), 3u);
    const std::string name = broken[0];
    EXPECT_TRUE(name.starts_with("history-")) << name;
    EXPECT_TRUE(name.ends_with(".broken.sqlite3")) << name;
    EXPECT_EQ(name.size(), std::string("history-20261217-081500.broken.sqlite3").size()) << name;
    EXPECT_EQ(broken[1], name + "-shm");
    EXPECT_EQ(broken[2], name + "-wal");
    EXPECT_EQ(fs::file_size(folder / name), 8192u);

    const std::string text = "a damaged history file was moved aside as " + name + "; a new one was started";
    EXPECT_EQ(store->state(), (StoreState{StoreState::Kind::Ok, text, 0}));
    std::vector<std::string> texts = stateTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1);
    auto summaries = store->status({kShop}, kT0 + 1);
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_EQ((*summaries)[0].lastAtMs, kT0);
}

TEST_F(HistoryStoreTest, AFileThatFailsItsCheckIsMovedAsideToo) {
    open();
    std::vector<CheckRecord> batch;
    for (int i = 0; i < 5000; ++i) batch.push_back(rec(kShop, kT0 + i, "UP", 0.1, "message " + std::to_string(i)));
    ASSERT_TRUE(store->submitBatch(std::move(batch)));
    ASSERT_TRUE(store->flush());
    store.reset();
    ASSERT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
    {
        // The header stays intact; pages further on are overwritten.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096 * 3);
        for (int i = 0; i < 4096 * 4; ++i) file.put(static_cast<char>(0xA5));
    }
    open();
    ASSERT_TRUE(store->submitBatch({rec(kBlog, kT0, "UP")}));
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->state().kind, StoreState::Kind::Ok);
    EXPECT_TRUE(store->state().text.starts_with("a damaged history file was moved aside as history-")) << store->state().text;
    auto summaries = store->status({kShop, kBlog}, kT0 + 1);
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_EQ((*summaries)[0].status, std::nullopt);
    EXPECT_EQ((*summaries)[1].status, Status::Up);
}

TEST_F(HistoryStoreTest, AFileFromANewerVersionIsLeftAloneAndTheStoreIsUnavailable) {
    {
        Peer maker(path);
        maker.exec("CREATE TABLE future(x); PRAGMA user_version = 99;");
    }
    const std::uintmax_t size = fs::file_size(path);
    open();
    waitForState(StoreState::Kind::Unavailable);
    EXPECT_NE(store->state().text.find("newer version"), std::string::npos) << store->state().text;
    EXPECT_FALSE(store->submitBatch({rec(kShop, kT0, "UP"), rec(kBlog, kT0, "UP")}));
    EXPECT_EQ(store->state().dropped, 2u);
    EXPECT_FALSE(store->status({kShop}, kT0));
    EXPECT_FALSE(store->history(kShop, kT0, kT0 + 1));
    store.reset();
    Peer peer(path);
    EXPECT_EQ(peer.one("PRAGMA user_version"), 99);
    EXPECT_EQ(fs::file_size(path), size);
}

TEST_F(HistoryStoreTest, AFolderThatCannotBeMadeMakesTheStoreUnavailableWithTheReason) {
    std::ofstream(folder / "not-a-folder") << "x";
    HistoryOptions o = options();
    o.path = (folder / "not-a-folder" / "history.sqlite3").string();
    open(o);
    waitForState(StoreState::Kind::Unavailable);
    EXPECT_NE(store->state().text.find("not-a-folder"), std::string::npos) << store->state().text;
    EXPECT_FALSE(store->submitBatch({rec(kShop, kT0, "UP")}));
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(store->state().dropped, 1u);
    auto failed = store->status({kShop}, kT0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, store->state().text);
}

// Small histories with known figures, read back through status() and history().
TEST_F(HistoryStoreTest, StatusAndHistoryOfSmallHistories) {
    const std::int64_t now = kT0 + 20 * kMinute;  // not on an hour boundary
    struct Check {
        std::int64_t at;
        const char* status;
        double seconds;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<Check>> runs;  // the store is reopened between runs
        std::optional<std::string> status;
        std::optional<std::int64_t> since;
        Uptime day, week, month;
        std::vector<Incident> incidents;  // for (now - 1 day, now]
        std::size_t buckets;
    };
    const std::vector<Case> cases = {
        {"never checked", {}, std::nullopt, std::nullopt, {}, {}, {}, {}, 0},
        {"checks only older than a day: no daily figure",
         {{{now - 3 * kDay, "UP", 0.1}, {now - 2 * kDay, "DOWN", 10}}},
         "DOWN", now - 2 * kDay, {std::nullopt, 0}, {0.5, 2}, {0.5, 2},
         {{now - 2 * kDay, std::nullopt, "DOWN at " + std::to_string(now - 2 * kDay)}}, 0},
        {"DOWN only",
         {{{now - 2 * kHourMs, "DOWN", 10}, {now - kHourMs, "DOWN", 10}, {now, "DOWN", 10}}},
         "DOWN", now - 2 * kHourMs, {0.0, 3}, {0.0, 3}, {0.0, 3},
         {{now - 2 * kHourMs, std::nullopt, "DOWN at " + std::to_string(now - 2 * kHourMs)}}, 3},
        {"an incident across a restart, then recovered",
         {{{now - 5 * kHourMs, "UP", 0.2}, {now - 4 * kHourMs, "DOWN", 10}},
          {{now - 3 * kHourMs, "DOWN", 10}, {now - 2 * kHourMs, "SLOW", 3}, {now - kMinute, "UP", 0.1}}},
         "UP", now - kMinute, {0.6, 5}, {0.6, 5}, {0.6, 5},
         {{now - 4 * kHourMs, now - 2 * kHourMs, "DOWN at " + std::to_string(now - 4 * kHourMs)}}, 5},
        {"ongoing, edges of each period",
         {{{now - 30 * kDay, "DOWN", 10},       // exactly 30 days back: outside every period
           {now - 30 * kDay + 1, "UP", 0.1},    // just inside the month
           {now - 7 * kDay + 1, "UP", 0.1},     // just inside the week
           {now - kDay, "UP", 0.1},             // just outside the day
           {now - kDay + 1, "SLOW", 2},         // just inside the day
           {now - 10 * kMinute, "DOWN", 10},
           {now, "DOWN", 10},
           {now + 1, "UP", 0.1}}},              // after now: in no period (but the last check)
         "UP", now + 1, {1.0 / 3, 3}, {3.0 / 5, 5}, {4.0 / 6, 6},
         // the check after `now` lies outside the period asked for: the incident is going at its end
         {{now - 10 * kMinute, std::nullopt, "DOWN at " + std::to_string(now - 10 * kMinute)}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        fs::remove(path);
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
        for (const auto& run : c.runs) {
            open();
            for (const Check& check : run)
                ASSERT_TRUE(store->submitBatch({rec(kShop, check.at, check.status, check.seconds,
                                                    std::string(check.status) == "DOWN" ? "DOWN at " + std::to_string(check.at) : "")}));
            ASSERT_TRUE(store->flush());
        }
        open();
        auto summaries = store->status({kShop, kBlog}, now);
        ASSERT_TRUE(summaries) << summaries.error().message;
        ASSERT_EQ(summaries->size(), 2u);
        const TargetSummary& s = (*summaries)[0];
        EXPECT_EQ(s.status ? std::optional<std::string>(statusText(*s.status)) : std::nullopt, c.status);
        EXPECT_EQ(s.sinceMs, c.since);
        auto near = [](const Uptime& got, const Uptime& want) {
            EXPECT_EQ(got.checks, want.checks);
            ASSERT_EQ(got.ratio.has_value(), want.ratio.has_value());
            if (want.ratio) {
                EXPECT_DOUBLE_EQ(*got.ratio, *want.ratio);
            }
        };
        near(s.day, c.day);
        near(s.week, c.week);
        near(s.month, c.month);
        EXPECT_EQ(s.spark.size(), 25u);
        EXPECT_EQ(s.spark.front().hourStartMs, floorDiv(now - kDay, kHourMs) * kHourMs);
        EXPECT_EQ(s.spark.back().hourStartMs, floorDiv(now, kHourMs) * kHourMs);
        EXPECT_EQ(s.firstAtMs, c.runs.empty() ? std::nullopt : std::optional(c.runs.front().front().at));
        EXPECT_EQ((*summaries)[1].status, std::nullopt);  // kBlog never checked
        EXPECT_EQ((*summaries)[1].day, (Uptime{std::nullopt, 0}));

        auto history = store->history(kShop, now - kDay + 1, now);
        ASSERT_TRUE(history) << history.error().message;
        EXPECT_EQ(history->incidents, c.incidents);
        EXPECT_EQ(history->buckets.size(), c.buckets);
        std::int64_t checks = 0;
        for (const Bucket& bucket : history->buckets) {
            EXPECT_EQ(bucket.startMs % history->bucketMs, 0);
            checks += bucket.checks;
        }
        EXPECT_EQ(checks, c.day.checks);  // the same period as the day's uptime
    }
}

TEST_F(HistoryStoreTest, SparkMeansComeFromAnsweredChecksOfEachHour) {
    open();
    const std::int64_t now = kT0 + 30 * kMinute;
    ASSERT_TRUE(store->submitBatch({rec(kShop, kT0 - kHourMs + 1, "UP", 1.0), rec(kShop, kT0 - kHourMs + 2, "SLOW", 3.0),
                                    rec(kShop, kT0 - kHourMs + 3, "DOWN", 10), rec(kShop, kT0 + 5, "DOWN", 10)}));
    ASSERT_TRUE(store->flush());
    auto summaries = store->status({kShop}, now);
    ASSERT_TRUE(summaries) << summaries.error().message;
    const auto& spark = (*summaries)[0].spark;
    ASSERT_EQ(spark.size(), 25u);
    EXPECT_EQ(spark[23], (SparkPoint{kT0 - kHourMs, 2.0, 1}));
    EXPECT_EQ(spark[24], (SparkPoint{kT0, std::nullopt, 1}));
    EXPECT_EQ(spark[0], (SparkPoint{kT0 - 24 * kHourMs, std::nullopt, 0}));
    EXPECT_EQ((*summaries)[0].lastSeconds, 10.0);
}

TEST_F(HistoryStoreTest, CsvExportHasTheHeaderOneRowPerCheckAndInertFormulas) {
    open();
    const TargetId odd{"=Ops, \"main\"", "@name", "https://x.example/?q=a,b"};
    const CertificateRecord certificate{1'797'495'300'123 + 10 * kDay + kDay / 2, "CN=x.example", "CN=Test CA"};
    ASSERT_TRUE(store->submitBatch({withCertificate(rec(odd, 1'797'495'300'123, "UP", 0.25), certificate),
                                    rec(kShop, 1'797'495'300'200, "UP")}));
    ASSERT_TRUE(store->submitBatch({rec(odd, 1'797'495'360'000, "DOWN", 10, "-ERR \"refused\"\nby peer")}));
    ASSERT_TRUE(store->flush());
    std::ostringstream out;
    auto rows = store->exportCsv(odd, 1'797'495'300'000, 1'797'495'400'000, out);
    ASSERT_TRUE(rows) << rows.error().message;
    EXPECT_EQ(*rows, 2u);
    EXPECT_EQ(out.str(),
              "time,status,seconds,bytes,server,name,url,message,certDaysLeft\r\n"
              "2026-12-17T08:15:00.123Z,UP,0.25,1234,\"'=Ops, \"\"main\"\"\",'@name,\"https://x.example/?q=a,b\",,10\r\n"
              "2026-12-17T08:16:00.000Z,DOWN,10,1234,\"'=Ops, \"\"main\"\"\",'@name,\"https://x.example/?q=a,b\","
              "\"'-ERR \"\"refused\"\"\nby peer\",\r\n");

    std::ostringstream none;
    EXPECT_EQ(store->exportCsv(kBlog, 0, kT0, none).value_or(99), 0u);
    EXPECT_EQ(none.str(), "time,status,seconds,bytes,server,name,url,message,certDaysLeft\r\n");
}

TEST_F(HistoryStoreTest, ClearRemovesEverythingAndGivesSpaceBack) {
    open();
    for (int b = 0; b < 20; ++b) {
        std::vector<CheckRecord> batch;
        for (int i = 0; i < 500; ++i)
            batch.push_back(rec(TargetId{"s", "n" + std::to_string(i), "u"}, kT0 + b * kMinute, "DOWN", 10,
                                std::string(100, 'x')));
        ASSERT_TRUE(store->submitBatch(std::move(batch)));
    }
    store->submitMail({kT0, "alert", "a@example.org", true, "", kShop});
    ASSERT_TRUE(store->flush());
    const std::uint64_t before = store->sizeOnDisk().value_or(0);
    EXPECT_GT(before, 1'000'000u);
    ASSERT_TRUE(store->clear());
    EXPECT_LT(store->sizeOnDisk().value_or(before), before / 4);
    Peer peer(path);
    for (const char* table : {"results", "hours", "present", "mails", "targets"})
        EXPECT_EQ(peer.one(std::string("SELECT count(*) FROM ") + table), 0) << table;
    auto summaries = store->status({kShop}, kT0);
    ASSERT_TRUE(summaries);
    EXPECT_EQ((*summaries)[0].status, std::nullopt);
    // Still writable afterwards.
    ASSERT_TRUE(store->submitBatch({rec(kShop, kT0, "UP")}));
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(peer.one("SELECT count(*) FROM results"), 1);
}

// A FIFO at the path would hold a writer that opened it for reading until another process wrote
// to it, which may be never; a socket or a device is no file either. Each is kept aside unopened,
// and a link to one is kept aside itself, leaving what it names alone.
TEST_F(HistoryStoreTest, WhatIsNoFileAtThePathIsMovedAsideUnopenedAndANewHistoryStarted) {
    auto makeFifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << std::strerror(errno); };
    auto makeSocket = [](const fs::path& at) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(at.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, at.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ::close(fd);
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool viaLink;
        const char* kind;
        mode_t movedType;
    };
    const Case cases[] = {
        {"a FIFO", makeFifo, false, "a FIFO", S_IFIFO},
        {"a socket", makeSocket, false, "a socket", S_IFSOCK},
        {"a link to a FIFO", makeFifo, true, "a FIFO", S_IFLNK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.reset();
        fs::remove_all(folder);
        fs::create_directory(folder);
        const fs::path entry = c.viaLink ? folder / "elsewhere" : fs::path(path);
        c.make(entry);
        if (c.viaLink) fs::create_symlink("elsewhere", path);

        open();
        const bool flushed = store->flush(20s);
        if (!flushed && S_ISFIFO(modeOf(entry))) {
            // A writer stuck opening the FIFO is let go, so a failing run ends instead of hanging.
            const int writer = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        ASSERT_TRUE(flushed) << "the store is stuck opening " << c.name;

        const std::vector<std::string> moved = movedAside(folder);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(modeOf(folder / moved[0]) & S_IFMT, c.movedType);
        if (c.viaLink) {
            EXPECT_TRUE(S_ISFIFO(modeOf(entry)));
        }
        EXPECT_EQ(store->state(), (StoreState{StoreState::Kind::Ok,
                                              path + " was " + c.kind + ", not a file; it was moved aside as " +
                                                  moved[0] + "; a new one was started",
                                              0}));
        EXPECT_TRUE(S_ISREG(modeOf(path)));
        ASSERT_TRUE(store->submitBatch({rec(kShop, kT0, "UP")}));
        ASSERT_TRUE(store->flush());
        auto summaries = store->status({kShop}, kT0 + 1);
        ASSERT_TRUE(summaries) << summaries.error().message;
        EXPECT_EQ((*summaries)[0].lastAtMs, kT0);
    }
}

TEST_F(HistoryStoreTest, AFifoThatCannotBeMovedAsideLeavesTheStoreUnavailableSayingWhatItIs) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    // Every name a move aside may take at the store's clock is taken.
    const std::time_t when = static_cast<std::time_t>(kT0 / 1000);
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 1; n <= 100; ++n)
        std::ofstream(folder / ("history-" + std::string(stamp) + (n > 1 ? "-" + std::to_string(n) : "") +
                                ".broken.sqlite3"));

    open();
    ASSERT_TRUE(store->flush(20s));
    const std::string text = "history unavailable: " + path +
                             " is a FIFO, not a file, and could not be moved aside: no free name for it in " +
                             folder.string();
    EXPECT_EQ(store->state().kind, StoreState::Kind::Unavailable);
    EXPECT_EQ(store->state().text, text);
    EXPECT_FALSE(store->submitBatch({rec(kShop, kT0, "UP")}));
    auto refused = store->status({kShop}, kT0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, text);
    EXPECT_TRUE(S_ISFIFO(modeOf(path)));
}

// Check results and mails are the user's own: the file and what SQLite keeps beside it are not
// readable by others, whatever the umask, and files an earlier run left open to others are closed.
TEST_F(HistoryStoreTest, TheFileAndItsWalAndShmAreTheUsersAloneWhateverTheUmask) {
    UmaskFor open0(0);
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "files left readable by an earlier run" : "a new file");
        store.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
        if (earlier) {
            Peer left(path);
            left.exec("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
            // Leaves the -wal and -shm behind when it closes, as a killed run does.
            left.keepWalOnClose();
        }
        if (earlier)
            for (const char* suffix : {"", "-wal", "-shm"}) fs::permissions(path + suffix, fs::perms(0666));

        open();
        ASSERT_TRUE(store->submitBatch({rec(kShop, kT0, "UP")}));
        ASSERT_TRUE(store->flush());
        EXPECT_EQ(store->state().kind, StoreState::Kind::Ok) << store->state().text;
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(modeOf(path + suffix) & 07777, 0600u) << "history.sqlite3" << suffix << " has mode " << std::oct
                                                             << (modeOf(path + suffix) & 07777);
    }
}

// A history from before addresses were kept redacted: migrated in place, every row still with its
// target, and the password gone from every byte of the file, its -wal and its -shm, including the
// pages the older rows and the older WAL frames held.
TEST_F(HistoryStoreTest, AnOlderFileIsMigratedInPlaceAndKeepsNoPasswordAnywhere) {
    const std::string secret = "s3cr3t-pa55";
    const TargetId shop{"Shop", "Front page", "https://alice:" + secret + "@shop.example/"};
    const std::string refused = "https://alice:" + secret + "@shop.example/: connection refused";
    const std::string refusedRedacted = "https://alice:***@shop.example/: connection refused";
    {
        Peer older(path);
        older.exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;");
        older.exec(kVersion1Tables);
        const std::string t0 = std::to_string(kT0), t1 = std::to_string(kT0 + kMinute);
        older.exec("INSERT INTO targets VALUES(7, 'Shop', 'Front page', '" + shop.url + "'),"
                   " (9, 'Blog', 'Home', 'https://blog.example/');"
                   // Enough targets for pages that the new table leaves free.
                   "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                   " INSERT INTO targets SELECT i, 'Bulk', 'n' || i, 'https://alice:" + secret +
                   "@bulk.example/' || i FROM n;"
                   "INSERT INTO results VALUES(7, " + t0 + ", 0, 2, 10000000, 0, '" + refused + "'),"
                   " (9, " + t0 + ", 0, 0, 200000, 1234, NULL);"
                   "INSERT INTO hours VALUES(7, " + std::to_string(kT0 / kHourMs) + ", 2, 1, 0, 100000, 100000, 100000),"
                   " (9, " + std::to_string(kT0 / kHourMs) + ", 1, 0, 0, 200000, 200000, 200000);"
                   "PRAGMA wal_checkpoint(TRUNCATE);");
        // Written after the last checkpoint: these stay in the WAL only.
        older.exec("INSERT INTO results VALUES(7, " + t1 + ", 0, 0, 100000, 1234, NULL);"
                   "INSERT INTO present VALUES(7, 0, " + t1 + ", " + t1 + ", 100000, NULL),"
                   " (9, 0, " + t0 + ", " + t0 + ", 200000, NULL);"
                   "INSERT INTO mails VALUES(1, " + t0 + ", 'DOWN: Shop Front page', 'ops@example.org', 0, '" +
                   refused + "', 7);");
        older.keepWalOnClose();
    }
    ASSERT_EQ(filesHolding(path, secret), (std::vector<std::string>{"history.sqlite3", "history.sqlite3-wal"}));

    open();
    ASSERT_TRUE(store->submitBatch({rec(shop, kT0 + 2 * kMinute, "UP"), rec(kBlog, kT0 + 2 * kMinute, "UP")}));
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->state(), (StoreState{}));
    EXPECT_EQ(filesHolding(path, secret), std::vector<std::string>{});

    auto summaries = store->status({shop, kBlog}, kT0 + 3 * kMinute);
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_EQ((*summaries)[0].day, (Uptime{2.0 / 3, 3}));
    EXPECT_EQ((*summaries)[0].sinceMs, kT0 + kMinute);
    EXPECT_EQ((*summaries)[0].firstAtMs, kT0);
    EXPECT_EQ((*summaries)[1].day, (Uptime{1.0, 2}));
    auto history = store->history(shop, kT0, kT0 + 3 * kMinute);
    ASSERT_TRUE(history) << history.error().message;
    EXPECT_EQ(history->incidents, (std::vector<Incident>{{kT0, kT0 + kMinute, refusedRedacted}}));
    ASSERT_EQ(history->mails.size(), 1u);
    EXPECT_EQ(history->mails[0].error, refusedRedacted);
    auto mails = store->recentMails(10);
    ASSERT_TRUE(mails) << mails.error().message;
    ASSERT_EQ(mails->size(), 1u);
    EXPECT_EQ((*mails)[0].targetKey, targetKey(shop.labelServer, shop.labelName, shop.url));
    EXPECT_EQ((*mails)[0].target->url, "https://alice:***@shop.example/");

    store.reset();
    EXPECT_EQ(filesHolding(path, secret), std::vector<std::string>{});
    Peer peer(path);
    EXPECT_EQ(peer.one("PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(peer.rows("SELECT id, count(*) FROM targets JOIN results ON target = id GROUP BY id"),
              (std::vector<std::vector<std::int64_t>>{{7, 3}, {9, 2}}));
}

TEST_F(HistoryStoreTest, APasswordInAnAddressReachesNoByteOfTheFilesNorTheCsv) {
    const std::string secret = "s3cr3t-pa55";
    const TargetId shop{"Shop", "Front page", "https://alice:" + secret + "@shop.example/"};
    // A message or a mail error that quotes the address some way the monitor did not redact.
    const std::string quoted = "Get \"https://alice:" + secret + "@shop.example/\": refused";
    open();
    ASSERT_TRUE(store->submitBatch({rec(shop, kT0, "DOWN", 10, quoted)}));
    store->submitMail({kT0 + 1, "DOWN: Shop Front page", "ops@example.org", false, quoted, shop});
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(filesHolding(path, secret), std::vector<std::string>{});

    std::ostringstream csv;
    ASSERT_TRUE(store->exportCsv(shop, kT0, kT0 + 1, csv));
    EXPECT_EQ(csv.str(), "time,status,seconds,bytes,server,name,url,message,certDaysLeft\r\n"
                             "2027-01-15T08:00:00.000Z,DOWN,10,1234,Shop,Front page,https://alice:***@shop.example/,"
                             "\"Get \"\"https://alice:***@shop.example/\"\": refused\",\r\n");
    auto mails = store->recentMails(10);
    ASSERT_TRUE(mails) << mails.error().message;
    ASSERT_EQ(mails->size(), 1u);
    EXPECT_EQ((*mails)[0].error, "Get \"https://alice:***@shop.example/\": refused");

    store.reset();
    EXPECT_EQ(filesHolding(path, secret), std::vector<std::string>{});
}

TEST_F(HistoryStoreTest, TargetsThatDifferOnlyInTheirPasswordKeepSeparateHistories) {
    const TargetId first{"Shop", "Front page", "https://alice:one@shop.example/"};
    const TargetId second{"Shop", "Front page", "https://alice:two@shop.example/"};
    open();
    ASSERT_TRUE(store->submitBatch({rec(first, kT0, "DOWN", 10, "refused"), rec(second, kT0, "UP")}));
    store->submitMail({kT0, "DOWN: Shop Front page", "ops@example.org", true, "", first});
    ASSERT_TRUE(store->flush());

    auto summaries = store->status({first, second}, kT0 + 1);
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_EQ((*summaries)[0].status, Status::Down);
    EXPECT_EQ((*summaries)[1].status, Status::Up);
    for (const TargetId* target : {&first, &second}) {
        SCOPED_TRACE(target->url);
        auto history = store->history(*target, kT0, kT0 + 1);
        ASSERT_TRUE(history) << history.error().message;
        EXPECT_EQ(history->buckets.size(), 1u);
        EXPECT_EQ(history->mails.size(), target == &first ? 1u : 0u);
    }
    auto mails = store->recentMails(10);
    ASSERT_TRUE(mails) << mails.error().message;
    ASSERT_EQ(mails->size(), 1u);
    EXPECT_EQ((*mails)[0].targetKey, targetKey(first.labelServer, first.labelName, first.url));
    Peer peer(path);
    EXPECT_EQ(peer.one("SELECT count(DISTINCT id) FROM targets WHERE url = 'https://alice:***@shop.example/'"), 2);
}

// What the board shows of a target's certificate: the latest reading, kept through checks that
// read none (the server down) and across restarts, and only ever replaced by a later reading.
TEST_F(HistoryStoreTest, ThePresentKeepsTheLatestCertificateThroughChecksThatReadNone) {
    const CertificateRecord first{kT0 + 60 * kDay, "CN=shop.example", "CN=Test CA One"};
    const CertificateRecord renewed{kT0 + 150 * kDay, "CN=shop.example", "CN=Test CA Two"};
    const CertificateRecord late{kT0 + 90 * kDay, "CN=www.shop.example", "CN=Test CA One"};
    struct Step {
        const char* name;
        bool reopen;  // a restart before the batch
        std::vector<CheckRecord> batch;
        Status status;
        std::int64_t since;
        std::optional<CertificateRecord> certificate;
        std::optional<std::int64_t> certificateAt;
    };
    const std::vector<Step> steps = {
        {"a check that read one", false,
         {withCertificate(rec(kShop, kT0, "UP"), first), rec(kBlog, kT0, "UP")},
         Status::Up, kT0, first, kT0},
        {"the site down: none read", false,
         {rec(kShop, kT0 + kMinute, "DOWN", 10, "refused")},
         Status::Down, kT0 + kMinute, first, kT0},
        {"after a restart, still down", true,
         {rec(kShop, kT0 + 2 * kMinute, "DOWN", 10, "refused")},
         Status::Down, kT0 + kMinute, first, kT0},
        {"one batch: a renewed one read, then down again", false,
         {withCertificate(rec(kShop, kT0 + 3 * kMinute, "UP"), renewed),
          rec(kShop, kT0 + 4 * kMinute, "DOWN", 10, "refused")},
         Status::Down, kT0 + 4 * kMinute, renewed, kT0 + 3 * kMinute},
        {"a late result from before the reading kept changes nothing", false,
         {withCertificate(rec(kShop, kT0 + 2 * kMinute + 30'000, "UP"), late)},
         Status::Down, kT0 + 4 * kMinute, renewed, kT0 + 3 * kMinute},
        {"a late result read after the reading kept replaces it, not the status", false,
         {withCertificate(rec(kShop, kT0 + 3 * kMinute + 30'000, "UP"), late)},
         Status::Down, kT0 + 4 * kMinute, late, kT0 + 3 * kMinute + 30'000},
        {"after a restart, read back from the file", true, {},
         Status::Down, kT0 + 4 * kMinute, late, kT0 + 3 * kMinute + 30'000},
    };
    open();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.reopen) open();
        if (!step.batch.empty()) {
            ASSERT_TRUE(store->submitBatch(step.batch));
        }
        ASSERT_TRUE(store->flush());
        auto summaries = store->status({kShop, kBlog}, kT0 + kHourMs);
        ASSERT_TRUE(summaries) << summaries.error().message;
        const TargetSummary& shop = (*summaries)[0];
        EXPECT_EQ(shop.status, step.status);
        EXPECT_EQ(shop.sinceMs, step.since);
        EXPECT_EQ(shop.certificate, step.certificate);
        EXPECT_EQ(shop.certificateAtMs, step.certificateAt);
        // A plain http target never has one.
        EXPECT_EQ((*summaries)[1].certificate, std::nullopt);
        EXPECT_EQ((*summaries)[1].certificateAtMs, std::nullopt);
    }

    // Every result keeps what its own check read.
    Peer peer(path);
    const std::int64_t shopId = peer.one("SELECT id FROM targets WHERE name = 'Front page'");
    EXPECT_EQ(peer.rows("SELECT at - " + std::to_string(kT0) + ", coalesce(certNotAfter, -1) FROM results"
                        " WHERE target = " + std::to_string(shopId) + " ORDER BY at"),
              (std::vector<std::vector<std::int64_t>>{{0, first.notAfterMs},
                                                      {kMinute, -1},
                                                      {2 * kMinute, -1},
                                                      {2 * kMinute + 30'000, late.notAfterMs},
                                                      {3 * kMinute, renewed.notAfterMs},
                                                      {3 * kMinute + 30'000, late.notAfterMs},
                                                      {4 * kMinute, -1}}));
}

// A history from before certificates were kept: the new columns are added in place, empty, and
// every row, id and figure stays as it was.
TEST_F(HistoryStoreTest, AVersion2FileGainsTheCertificateColumnsWithEveryRowKept) {
    const std::string t0 = std::to_string(kT0), t1 = std::to_string(kT0 + kMinute);
    {
        Peer older(path);
        older.exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;");
        older.exec(kVersion2Tables);
        older.exec("INSERT INTO targets VALUES(7, '" + targetKey(kShop.labelServer, kShop.labelName, kShop.url) +
                   "', 'Shop', 'Front page', '" + kShop.url + "'),"
                   " (9, '" + targetKey(kBlog.labelServer, kBlog.labelName, kBlog.url) + "', 'Blog', 'Home', '" +
                   kBlog.url + "');"
                   "INSERT INTO results VALUES(7, " + t0 + ", 0, 2, 10000000, 0, 'refused'),"
                   " (7, " + t1 + ", 0, 0, 100000, 1234, NULL), (9, " + t0 + ", 0, 1, 3000000, 99, NULL);"
                   "INSERT INTO hours VALUES(7, " + std::to_string(kT0 / kHourMs) + ", 2, 1, 0, 100000, 100000, 100000),"
                   " (9, " + std::to_string(kT0 / kHourMs) + ", 1, 0, 1, 3000000, 3000000, 3000000);"
                   "INSERT INTO present VALUES(7, 0, " + t1 + ", " + t1 + ", 100000, NULL),"
                   " (9, 1, " + t0 + ", " + t0 + ", 3000000, NULL);"
                   "INSERT INTO mails VALUES(4, " + t0 + ", 'DOWN: Shop Front page', 'ops@example.org', 1, NULL, 7);");
    }
    const char* const kOldColumns[] = {
        "SELECT * FROM targets ORDER BY id",
        "SELECT target, at, seq, status, micros, bytes, message FROM results ORDER BY target, at, seq",
        "SELECT * FROM hours ORDER BY target, hour",
        "SELECT target, status, since, lastAt, lastMicros, lastMessage FROM present ORDER BY target",
        "SELECT * FROM mails ORDER BY id",
    };
    std::vector<std::vector<std::string>> before;
    {
        Peer older(path);
        for (const char* query : kOldColumns) before.push_back(older.texts(query));
    }

    open();
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(store->state(), (StoreState{}));
    {
        Peer peer(path);
        EXPECT_EQ(peer.one("PRAGMA user_version"), kSchemaVersion);
        for (std::size_t i = 0; i < std::size(kOldColumns); ++i) EXPECT_EQ(peer.texts(kOldColumns[i]), before[i]) << kOldColumns[i];
        EXPECT_EQ(peer.one("SELECT count(*) FROM results WHERE certNotAfter IS NOT NULL"), 0);
        EXPECT_EQ(peer.one("SELECT count(*) FROM present WHERE coalesce(certNotAfter, certSubject, certIssuer, certAt)"
                           " IS NOT NULL"),
                  0);
    }
    auto summaries = store->status({kShop, kBlog}, kT0 + 2 * kMinute);
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_EQ((*summaries)[0].status, Status::Up);
    EXPECT_EQ((*summaries)[0].day, (Uptime{0.5, 2}));
    EXPECT_EQ((*summaries)[0].certificate, std::nullopt);
    EXPECT_EQ((*summaries)[1].status, Status::Slow);

    // The next check of the same target lands on its old id, and its reading is kept.
    const CertificateRecord certificate{kT0 + 2 * kMinute + 30 * kDay, "CN=shop.example", "CN=Test CA"};
    ASSERT_TRUE(store->submitBatch({withCertificate(rec(kShop, kT0 + 2 * kMinute, "UP"), certificate)}));
    ASSERT_TRUE(store->flush());
    summaries = store->status({kShop}, kT0 + 3 * kMinute);
    ASSERT_TRUE(summaries) << summaries.error().message;
    EXPECT_EQ((*summaries)[0].certificate, certificate);
    EXPECT_EQ((*summaries)[0].certificateAtMs, kT0 + 2 * kMinute);
    EXPECT_EQ((*summaries)[0].sinceMs, kT0 + kMinute);
    std::ostringstream csv;
    ASSERT_EQ(store->exportCsv(kShop, kT0, kT0 + 2 * kMinute, csv).value_or(0), 3u);
    EXPECT_EQ(csv.str(), "time,status,seconds,bytes,server,name,url,message,certDaysLeft\r\n"
                         "2027-01-15T08:00:00.000Z,DOWN,10,0,Shop,Front page,https://shop.example/,refused,\r\n"
                         "2027-01-15T08:01:00.000Z,UP,0.1,1234,Shop,Front page,https://shop.example/,,\r\n"
                         "2027-01-15T08:02:00.000Z,UP,0.2,1234,Shop,Front page,https://shop.example/,,30\r\n");
    Peer peer(path);
    EXPECT_EQ(peer.rows("SELECT id, count(*) FROM targets JOIN results ON target = id GROUP BY id"),
              (std::vector<std::vector<std::int64_t>>{{7, 3}, {9, 1}}));
}

}  // namespace
}  // namespace tallowick::history
