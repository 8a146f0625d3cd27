// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A ShellPort that records every event and error box, and lets a test wait for an event.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell_port.h"

namespace tallowick::testing {

struct RecordedEvent {
    std::string name;
    std::optional<std::string> payload;
};

class RecordingShell final : public ShellPort {
public:
    void emitEvent(std::string_view name, std::optional<std::string> payloadJson) override;
    void showErrorBox(std::string_view title, std::string_view message) override;
    void setTitle(std::string_view title) override;
    void notify(const Notice& notice) override;
    void dropQueuedEvents() override;
    void showSummary(const StatusSummary& summary, std::string_view title) override;
    void setMonitoringScope(const MonitoringScope& scope) override;

    std::vector<RecordedEvent> events() const;
    std::vector<std::string> eventNames() const;
    std::vector<std::pair<std::string, std::string>> errorBoxes() const;
    std::size_t count(std::string_view name) const;
    std::vector<std::string> titles() const;  // every title set, in order
    std::vector<Notice> notices() const;      // every desktop notice, in order
    std::vector<StatusSummary> summaries() const;  // every summary shown beside the window, in order
    std::vector<MonitoringScope> scopes() const;   // every monitoring scope, in order
    // Where the queue was dropped: for each drop, how many events had been sent before it.
    std::vector<std::size_t> drops() const;
    // The payloads of every `name` event, parsed, in order.
    std::vector<std::string> payloads(std::string_view name) const;

    // Waits until `name` has been seen at least `n` times; false when `limit` passes first.
    bool waitFor(std::string_view name, std::size_t n = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
    std::vector<std::pair<std::string, std::string>> boxes_;
    std::vector<std::string> titles_;
    std::vector<Notice> notices_;
    std::vector<StatusSummary> summaries_;
    std::vector<MonitoringScope> scopes_;
    std::vector<std::size_t> drops_;
};

}  // namespace tallowick::testing
