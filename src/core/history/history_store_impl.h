// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The history store's inside, shared by its parts and by nothing else: the queue the monitor
// fills (history_store.cpp), the writer thread that empties it (history_writer.cpp, with its
// transactions in history_writes.cpp and its pruning in history_pruning.cpp), and the read
// connections the queries lease (history_readers.cpp, history_queries.cpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "history/aggregate.h"
#include "history/history_store.h"
#include "history/sqlite.h"
#include "monitor/status.h"

namespace tallowick::history {

using SteadyClock = std::chrono::steady_clock;
inline constexpr std::int64_t kDayMs = 24 * kHourMs;

inline constexpr const char* kPausedText = "paused: the history file is in use";

// How a write or an open ended. NotAFile: something that is no regular file stands at the path,
// unopened.
enum class Outcome { Done, Busy, Damaged, NotAFile, Failed };

inline Outcome classify(const sql::Failure& failure) {
    if (failure.busy()) return Outcome::Busy;
    if (failure.damaged()) return Outcome::Damaged;
    return Outcome::Failed;
}

// What waits in the writer's queue.
struct BatchItem {
    std::vector<CheckRecord> records;
};
struct MailItem {
    MailRecord mail;
};
struct BarrierItem {};
struct ClearItem {
    std::shared_ptr<std::promise<Result<void>>> done;
};

struct Item {
    std::uint64_t seq = 0;
    std::variant<BatchItem, MailItem, BarrierItem, ClearItem> work;
    std::size_t results() const {
        auto* batch = std::get_if<BatchItem>(&work);
        return batch ? batch->records.size() : 0;
    }
};

struct PresentRow {
    Status status;
    std::int64_t since, lastAt, lastMicros;
    std::string lastMessage;
    std::optional<CertificateRecord> certificate;
    std::optional<std::int64_t> certAt;
};

// One hour's roll-up of a batch's checks, added to what the file holds for that hour.
struct HourDelta {
    std::int64_t checks = 0, down = 0, slow = 0, sum = 0;
    std::optional<std::int64_t> min, max;
};
using HourDeltas = std::map<std::pair<std::int64_t, std::int64_t>, HourDelta>;  // (target id, hour)

// A target's present state, as the writer and the readers select it.
inline constexpr const char* kReadPresent =
    "SELECT status, since, lastAt, lastMicros, lastMessage, certNotAfter, certSubject, certIssuer, certAt"
    " FROM present WHERE target = ?1";

// The certificate in columns first (notAfter), first + 1 (subject) and first + 2 (issuer) of the
// current row; none when notAfter is NULL.
inline std::optional<CertificateRecord> certificateIn(const sql::Stmt& stmt, int first) {
    if (stmt.isNull(first)) return std::nullopt;
    return CertificateRecord{stmt.integer(first), stmt.text(first + 1), stmt.text(first + 2)};
}

// A read connection with its statements, prepared once.
struct Reader {
    sql::Db db;
    std::uint64_t generation = 0;
    sql::Stmt targetId, present, hoursTotal, rawTotal, sparkRows, firstAt, lastBefore, lastUpBefore, firstAfter,
        samples, mails, recentMails, csvRows;
};

struct HistoryStore::Impl {
    HistoryOptions options;

    mutable std::mutex mu;
    std::condition_variable wake;  // the writer: work, a state to deliver, stopping
    std::condition_variable done;  // flush and clear: progress
    std::deque<Item> queue;
    std::size_t queuedResults = 0, queuedMails = 0;
    std::uint64_t nextSeq = 1, doneSeq = 0;
    StoreState current;
    std::uint64_t stateVersion = 0, deliveredVersion = 0;
    bool firstOpenDone = false;
    bool stopping = false;
    SteadyClock::time_point drainDeadline;
    std::uint64_t generation = 1;  // grows when the file is replaced; readers on an older one reopen

    std::mutex readersMu;
    std::vector<std::unique_ptr<Reader>> idleReaders;

    // The writer thread's own.
    sql::Db db;
    sql::Stmt findTarget, addTarget, addResult, addHour, readPresent, writePresent, addMail, pruneTargetAfter,
        pruneLimit, pruneResults, pruneHours, pruneMails;
    std::map<TargetId, std::int64_t> targetIds;
    std::map<std::int64_t, PresentRow> presentRows;
    std::int64_t prunedHour = std::numeric_limits<std::int64_t>::min();  // roll-up hours before it are gone
    std::int64_t pruneCursor = 0;                                        // the next target id to prune
    std::string notAFileKind;  // what the last open found at the path, when it was no file: "a FIFO"
    bool writerOpen = false;                // the file is open for writing
    SteadyClock::time_point nextAttempt{};  // while it is not: when to try again

    std::jthread writer;

    explicit Impl(HistoryOptions given);

    std::int64_t now() const { return options.nowMs(); }

    // --- state, under mu (history_store.cpp) ---------------------------------------------------

    void setState(StoreState::Kind kind, std::string text);
    // Back to Ok after a pause or a failure; the count of lost results is the news, if any.
    void setOk();
    void countDropped(std::size_t results);
    // Everything queued is lost (the store cannot be written).
    void dropQueued(const std::string& why);

    // --- the writer thread and the file's life (history_writer.cpp) ----------------------------

    void run();
    template <class Attempt>
    void settle(std::unique_lock<std::mutex>& lock, Attempt attempt);
    void deliverState(std::unique_lock<std::mutex>& lock);
    // Performs the oldest queued item; on success it leaves the queue, else the file recovers.
    void writeFront(std::unique_lock<std::mutex>& lock);
    void deliver(const StoreState& snapshot);
    // After a failed write or prune: a busy file pauses, a damaged one is replaced, anything else
    // makes the store unavailable and drops what is queued. Gives how the file stands afterwards.
    Outcome recover(Outcome outcome);
    void closeWriter();
    void unavailable(std::string why);
    // Opens the file, checks it, moves a damaged one (or whatever is no file) aside, and brings the
    // schema up to date.
    Outcome openStore();
    Outcome openOnce();
    Outcome openFailed();
    bool prepareWriter();
    Outcome perform(Item& item);
    Outcome failed() { return classify(db.failure()); }
    Outcome rollback();

    // --- transactions (history_writes.cpp) -----------------------------------------------------

    // The id of a target, made when new; `made` collects ids that exist only once the transaction commits.
    std::optional<std::int64_t> targetIdOf(const TargetId& target, std::map<TargetId, std::int64_t>& made);
    std::optional<std::optional<PresentRow>> presentOf(std::int64_t id);
    // A batch's raw rows, their hourly roll-up and each target's present state, in one transaction.
    Outcome writeBatch(std::vector<CheckRecord>& records);
    // The statements of writeBatch; false with db's failure noted.
    bool insertResult(std::int64_t id, const CheckRecord& record, std::int64_t micros, const std::string& message);
    bool writeHours(const HourDeltas& hours);
    bool writePresentRows(const std::map<std::int64_t, PresentRow>& rows);
    Outcome writeMail(const MailRecord& mail);
    Outcome clearAll();

    // --- pruning: small deletes between batches (history_pruning.cpp) --------------------------

    std::int64_t pruneCutoffHour() const;
    bool pruneDue() const { return db.isOpen() && pruneCutoffHour() > prunedHour; }
    // Deletes at most about kPruneRowsPerStep results in one transaction, target by target, then
    // old mails; when nothing old is left the cutoff counts as done.
    Outcome pruneStep();
    // The first target id at or after pruneCursor into `target` (none: every target is done);
    // false with db's failure noted.
    bool nextPruneTarget(std::optional<std::int64_t>& target);
    // Deletes `target`'s results before the cutoff, about `budget` at the most, and once none is
    // left its roll-up hours too, moving the cursor past it. Gives the rows it counts against the
    // budget (at least one); none with db's failure noted.
    std::optional<std::int64_t> pruneTarget(std::int64_t target, std::int64_t cutoffHour, std::int64_t budget);
    // Runs a statement that gives no rows; false with db's failure noted.
    bool runStatement(sql::Stmt& stmt);

    // --- reading (history_readers.cpp) ---------------------------------------------------------

    // A read connection on loan to one query, with its read transaction open; back to the idle
    // ones when the lease ends.
    struct ReaderLease {
        Impl* owner;
        std::unique_ptr<Reader> reader;
        ReaderLease(Impl* impl, std::unique_ptr<Reader> r) : owner(impl), reader(std::move(r)) {}
        ReaderLease(ReaderLease&&) = default;
        ~ReaderLease();
        Reader* operator->() { return reader.get(); }
    };

    Result<ReaderLease> reader();
};

}  // namespace tallowick::history
