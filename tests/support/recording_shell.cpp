// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording_shell.h"

#include <algorithm>

namespace tallowick::testing {

// Keeps what each call through the shell interface carried, in one vector per kind of call, all
// guarded by a single mutex, so that the code under test can call from its threads while the test
// reads from another. The getters return copies taken under that lock, so a result does not change
// while the test inspects it. Only emitEvent() wakes waitFor(); the other kinds are recorded
// without a signal. Nothing is erased, so counts and positions run from the creation of the
// object.
void RecordingShell::emitEvent(std::string_view name, std::optional<std::string> payloadJson) {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), std::move(payloadJson)});
    cv_.notify_all();
}

void RecordingShell::showErrorBox(std::string_view title, std::string_view message) {
    std::lock_guard lock(mu_);
    boxes_.emplace_back(std::string(title), std::string(message));
}

void RecordingShell::setTitle(std::string_view title) {
    std::lock_guard lock(mu_);
    titles_.emplace_back(title);
}

void RecordingShell::notify(const Notice& notice) {
    std::lock_guard lock(mu_);
    notices_.push_back(notice);
}

void RecordingShell::showSummary(const StatusSummary& summary, std::string_view) {
    std::lock_guard lock(mu_);
    summaries_.push_back(summary);
}

void RecordingShell::setMonitoringScope(const MonitoringScope& scope) {
    std::lock_guard lock(mu_);
    scopes_.push_back(scope);
}

std::vector<StatusSummary> RecordingShell::summaries() const {
    std::lock_guard lock(mu_);
    return summaries_;
}

std::vector<MonitoringScope> RecordingShell::scopes() const {
    std::lock_guard lock(mu_);
    return scopes_;
}

// Leaves events_ as it is and stores its current length: after three events it pushes 3, so
// events()[3] is the first one sent after the drop.
void RecordingShell::dropQueuedEvents() {
    std::lock_guard lock(mu_);
    drops_.push_back(events_.size());
}

std::vector<std::size_t> RecordingShell::drops() const {
    std::lock_guard lock(mu_);
    return drops_;
}

std::vector<Notice> RecordingShell::notices() const {
    std::lock_guard lock(mu_);
    return notices_;
}

std::vector<std::string> RecordingShell::titles() const {
    std::lock_guard lock(mu_);
    return titles_;
}

// An event without a payload still adds an empty string, so index i belongs to the i-th event of
// that name.
std::vector<std::string> RecordingShell::payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> found;
    for (const auto& event : events_)
        if (event.name == name) found.push_back(event.payload.value_or(""));
    return found;
}

std::vector<RecordedEvent> RecordingShell::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<std::string> RecordingShell::eventNames() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> RecordingShell::errorBoxes() const {
    std::lock_guard lock(mu_);
    return boxes_;
}

std::size_t RecordingShell::count(std::string_view name) const {
    std::lock_guard lock(mu_);
    return std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.name == name; });
}

// Counts from the start of the recording and checks before sleeping, so an event already seen
// satisfies the wait at once. To wait for a second "x" after the first, pass n = 2.
bool RecordingShell::waitFor(std::string_view name, std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                      [&](const auto& e) { return e.name == name; })) >= n;
    });
}

}  // namespace tallowick::testing
