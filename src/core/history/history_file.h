// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A database file of the program (the history, the outbox) as an entry on disk, judged before
// SQLite may open it. SQLite opens whatever
// stands at the path, and a reader's open of a FIFO waits for a writer that never comes; a device
// can act on being opened. So nothing but a regular file is ever opened here, and what SQLite then
// creates beside it (-wal, -shm takes the main file's permissions) is private to the user.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace tallowick::history {

// What stands at `path` once symbolic links are followed, when it is something a database must
// never open: "a FIFO", "a socket", "a character device", "a block device", "a folder", "a loop of
// symbolic links", "an entry of another kind". std::nullopt for a regular file or nothing at all
// (and when the entry cannot be looked up: SQLite then says why).
std::optional<std::string> notAFile(const std::string& path);

struct FileCheck {
    enum class Kind {
        Ready,     // a regular file of mode 0600 that is empty or starts like an SQLite database
        Damaged,   // a regular file holding something else
        NotAFile,  // `text` says what stands there; nothing was opened
        Failed,    // `text` says why
    };
    Kind kind = Kind::Ready;
    std::string text;
};

// Readies the file SQLite is about to open: refuses anything but a regular file without opening it,
// creates a missing file empty with mode 0600 (at the end of a symbolic link that leads nowhere),
// takes the group's and others' permissions from an existing one and from its -wal and -shm, and
// reads the first bytes to tell a database from something else. Never waits on the entry.
FileCheck prepareDatabaseFile(const std::string& path);

// Moves the file at `path` (and its -wal and -shm) aside as <stem>-<stamp>.broken.sqlite3 beside
// it, stamped with the local time `nowMs` as YYYYMMDD-HHMMSS, never over an existing file; gives
// the name it now has.
Result<std::string> moveDatabaseAside(const std::string& path, std::int64_t nowMs);

}  // namespace tallowick::history
