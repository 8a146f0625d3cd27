// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The history file's tables, versioned by PRAGMA user_version with one migration per step.

#include "history/sqlite.h"

namespace tallowick::history {

// The schema version this program writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 3;

// Brings a file at `fromVersion` (0: new) up to kSchemaVersion in one transaction. A file that
// is still empty is first switched to incremental auto-vacuum, so clearing can give space back.
// What a step rewrites (addresses with passwords) is left neither in free pages nor in the WAL.
// False with db.failure() set when a step fails; the file is then unchanged.
bool migrate(sql::Db& db, int fromVersion);

}  // namespace tallowick::history
