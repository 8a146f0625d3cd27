// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "history/history_store_impl.h"

namespace tallowick::history {
namespace {

// Takes in the work for the writer thread and keeps the state callers see. Submissions, flush and
// clear each append an item with the next sequence number under mu and notify wake; the writer
// reports back through doneSeq and done, or through a clear's promise. The state functions of Impl
// expect their caller to hold mu, and a change raises stateVersion, by which the writer knows
// there is something to deliver.
constexpr std::chrono::seconds kDrainLimit{2};            // the destructor's wait for queued results
constexpr std::chrono::seconds kClearWait{60};
constexpr std::size_t kMailQueueLimit = 1000;

std::string behindText(std::uint64_t dropped) {
    return "history is behind: " + std::to_string(dropped) + " results were not stored";
}

std::int64_t systemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

using Impl = HistoryStore::Impl;

Impl::Impl(HistoryOptions given) : options(std::move(given)) {
    // Set before the writer thread starts, which calls it; an empty std::function would throw.
    if (!options.nowMs) options.nowMs = systemNowMs;
    if (options.queueLimit == 0) options.queueLimit = 1;
}

void Impl::setState(StoreState::Kind kind, std::string text) {
    // Retries that fail the same way set the same state again, and the listener is not told twice.
    if (current.kind == kind && current.text == text) return;
    current.kind = kind;
    current.text = std::move(text);
    ++stateVersion;
    wake.notify_all();
}

void Impl::setOk() { setState(StoreState::Kind::Ok, current.dropped ? behindText(current.dropped) : std::string()); }

void Impl::countDropped(std::size_t results) {
    if (results == 0) return;
    current.dropped += results;
    // A paused or unavailable store keeps its own text; the version grows all the same, so the new
    // count is delivered.
    if (current.kind == StoreState::Kind::Ok) current.text = behindText(current.dropped);
    ++stateVersion;
    wake.notify_all();
}

void Impl::dropQueued(const std::string& why) {
    std::size_t lost = 0;
    for (Item& item : queue) {
        lost += item.results();
        if (auto* clear = std::get_if<ClearItem>(&item.work)) clear->done->set_value(fail(why));
        // Dropped items count as done, so a flush() waiting on one of them returns true.
        doneSeq = item.seq;
    }
    queue.clear();
    queuedResults = queuedMails = 0;
    countDropped(lost);
    done.notify_all();
}

HistoryStore::HistoryStore(HistoryOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->writer = std::jthread([impl = impl_.get()] { impl->run(); });
}

HistoryStore::~HistoryStore() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
        // The writer looks at the deadline between items, so a write already begun is finished
        // first.
        impl_->drainDeadline = SteadyClock::now() + kDrainLimit;
        impl_->wake.notify_all();
    }
    if (impl_->writer.joinable()) impl_->writer.join();
    std::lock_guard lock(impl_->readersMu);
    impl_->idleReaders.clear();
}

const std::string& HistoryStore::path() const { return impl_->options.path; }

StoreState HistoryStore::state() const {
    std::lock_guard lock(impl_->mu);
    return impl_->current;
}

bool HistoryStore::submitBatch(std::vector<CheckRecord> batch) {
    if (batch.empty()) return true;
    std::lock_guard lock(impl_->mu);
    const bool unavailable = impl_->current.kind == StoreState::Kind::Unavailable;
    // A batch is taken whole or not at all: with a limit of 50000 and 49990 waiting, 10 results
    // fit and 11 are dropped.
    if (unavailable || impl_->queuedResults + batch.size() > impl_->options.queueLimit) {
        impl_->countDropped(batch.size());
        return false;
    }
    impl_->queuedResults += batch.size();
    impl_->queue.push_back(Item{impl_->nextSeq++, BatchItem{std::move(batch)}});
    impl_->wake.notify_all();
    return true;
}

void HistoryStore::submitMail(MailRecord mail) {
    std::lock_guard lock(impl_->mu);
    if (impl_->current.kind == StoreState::Kind::Unavailable || impl_->queuedMails >= kMailQueueLimit) return;
    ++impl_->queuedMails;
    impl_->queue.push_back(Item{impl_->nextSeq++, MailItem{std::move(mail)}});
    impl_->wake.notify_all();
}

bool HistoryStore::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mu);
    const std::uint64_t seq = impl_->nextSeq++;
    impl_->queue.push_back(Item{seq, BarrierItem{}});
    impl_->wake.notify_all();
    // Items finish in queue order, so reaching this number means that all earlier ones are written
    // or dropped. After a timeout the barrier stays queued.
    return impl_->done.wait_for(lock, limit, [&] { return impl_->doneSeq >= seq; });
}

Result<void> HistoryStore::clear() {
    // Shared with the queued item, because the writer may answer after this call has given up
    // waiting.
    auto promise = std::make_shared<std::promise<Result<void>>>();
    std::future<Result<void>> result = promise->get_future();
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->current.kind != StoreState::Kind::Ok) return fail(impl_->current.text);
        impl_->queue.push_back(Item{impl_->nextSeq++, ClearItem{promise}});
        impl_->wake.notify_all();
    }
    if (result.wait_for(kClearWait) != std::future_status::ready)
        return fail("history could not be cleared: the history file is busy");
    return result.get();
}

Result<std::uint64_t> HistoryStore::sizeOnDisk() {
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string name = impl_->options.path + suffix;
        struct stat info {};
        // A missing file adds nothing; -wal and -shm usually exist only while a connection is
        // open.
        if (::stat(name.c_str(), &info) == 0) {
            total += static_cast<std::uint64_t>(info.st_size);
        } else if (errno != ENOENT) {
            return fail("cannot read the size of " + name + ": " + std::strerror(errno));
        }
    }
    return total;
}

}  // namespace tallowick::history
