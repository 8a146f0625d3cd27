// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The activity log: a line logger (local date and time prefix, one write per line under its own
// lock) over a writer that appends to activity.log, opening and closing the file per line.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

class LineWriter {
public:
    virtual ~LineWriter() = default;
    virtual Result<std::size_t> write(std::string_view bytes) = 0;
    virtual bool discards() const { return false; }
};

// Appends each write to the file at `path` (created 0600; an existing file keeps its mode),
// keeping nothing open between writes.
class AppendingFileWriter final : public LineWriter {
public:
    explicit AppendingFileWriter(std::string path) : path_(std::move(path)) {}
    Result<std::size_t> write(std::string_view bytes) override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class DiscardWriter final : public LineWriter {
public:
    Result<std::size_t> write(std::string_view bytes) override { return bytes.size(); }
    bool discards() const override { return true; }
};

class ActivityLogger {
public:
    explicit ActivityLogger(std::unique_ptr<LineWriter> writer) : writer_(std::move(writer)) {}

    // "YYYY/MM/DD HH:MM:SS " + message + "\n" (unless the message already ends in one).
    void print(std::string_view message);

    // The line print() would write at this moment (exposed for tests).
    static std::string formatLine(std::string_view message);

private:
    std::mutex mu_;
    std::unique_ptr<LineWriter> writer_;
};

}  // namespace tallowick
