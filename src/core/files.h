#pragma once

// Whole-file reads and crash-safe whole-file writes.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "error.h"

namespace tallowick {

// Reads the whole file. The error text names the path and the cause.
Result<std::string> readWholeFile(const std::string& path);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so `path` holds either its old or its new text at every moment. The file gets `mode`.
Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace tallowick
