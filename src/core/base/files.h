#pragma once

// Whole-file reads, crash-safe whole-file writes, and files that are placed under a free name
// without ever replacing another file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace tallowick {

// Reads the whole file. The error text names the path and the cause; `errorNumber`, when given,
// receives the errno of a failure (0 on success), so callers can tell a missing file apart.
Result<std::string> readWholeFile(const std::string& path, int* errorNumber = nullptr);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so `path` holds either its old or its new text at every moment. The file gets `mode`.
Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Creates `path` and its missing parents, each new folder with `mode`. An existing folder is fine.
Result<void> createFolders(const std::string& path, mode_t mode = 0755);

// Names to try in turn for a new file; std::nullopt ends the search. All names lie in one folder.
using NameCandidates = std::function<std::optional<std::string>(unsigned attempt)>;

// Creates a file holding `bytes` under the first candidate name that is free. The file appears
// whole or not at all (a flushed temporary file is linked to the name), and an existing file is
// never replaced, even by another process racing for the same name. Gives the name used, or
// std::nullopt when every candidate was taken.
Result<std::optional<std::string>> createNewFile(std::string_view bytes, mode_t mode, const NameCandidates& names);

// Renames `from` to the first candidate name that is free, never replacing an existing file.
// Gives the name used, or std::nullopt when every candidate was taken.
Result<std::optional<std::string>> moveToFreeName(const std::string& from, const NameCandidates& names);

}  // namespace tallowick
