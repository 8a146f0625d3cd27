// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whole-file reads, crash-safe whole-file writes, and files that are placed under a free name
// without ever replacing another file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "base/error.h"

namespace tallowick {

// Why readRegularFile failed; the error's text says it for people.
enum class ReadFailure { None, Missing, NotRegular, TooLarge, Other };

// Reads the whole of a regular file of at most `sizeLimit` bytes, following symbolic links.
// Anything else (a FIFO, a device, a socket, a folder) is refused without being read, and is
// never opened when it can be seen beforehand; the descriptor itself is opened without waiting and
// judged again, so a name swapped in between changes nothing. The texts of the two refusals name
// the file by its last part alone: "config.json is not a regular file", "config.json is larger
// than 64 MiB"; other failures name the path and the cause.
Result<std::string> readRegularFile(const std::string& path, std::uint64_t sizeLimit,
                                    ReadFailure* failure = nullptr);

// readRegularFile's refusal of a file over `sizeLimit` at `path`: "config.json is larger than 64 MiB".
std::string tooLargeText(const std::string& path, std::uint64_t sizeLimit);

// Creates `path` (O_CREAT | O_EXCL added to `flags`) as a file only its owner can read and write,
// whatever the umask took away. The descriptor, or -1 with errno set (EEXIST when the name is
// taken); a file whose mode cannot be set is removed again.
int createPrivateFile(const std::string& path, int flags);

// What a path leads to once the symbolic links of its last part are followed (the folders on the
// way are the kernel's business).
struct LinkEnd {
    std::string path;                 // the name at the end of the links; the path itself when no link
    bool viaLink = false;             // the path is a symbolic link
    std::optional<struct stat> info;  // that name's entry; nullopt when nothing is there
};
// Fails when a link cannot be read or the links go round (ELOOP in `errorNumber`, when given).
Result<LinkEnd> followLinks(const std::string& path, int* errorNumber = nullptr);

// Writes `bytes` to a temporary file, flushes it to disk and renames it over the target, so the
// target holds either its old or its new text at every moment. The target is `path`, or, when
// `path` is a symbolic link to a regular file or to nothing, the file that the link names: the link
// stays and the temporary file lies beside that file, on its file system. A regular file that is
// replaced keeps its permissions (and its owner, where the system allows); a new file gets `mode`,
// whatever the umask. Any other entry at `path` (a FIFO, a link to a device) is replaced by name,
// never written into. Temporary files are named "." + the target's name + "." + six letters and
// digits (see removeLeftoverTemporaries).
Result<void> writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Removes the temporary files that writeFileAtomic or createNewFile left in `folder` when the
// process was killed halfway: only regular files named like theirs whose final name `ours` accepts.
// Best effort; gives the number removed.
std::size_t removeLeftoverTemporaries(const std::string& folder,
                                      const std::function<bool(std::string_view finalName)>& ours);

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
