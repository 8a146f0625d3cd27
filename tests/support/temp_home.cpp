// SPDX-License-Identifier: GPL-3.0-or-later
#include "temp_home.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tallowick::testing {
namespace {

// Gives a test a throwaway home folder by pointing HOME and the XDG variables at a new temporary
// directory, and offers helpers that create unusual files. A variable that was unset is told apart
// from an empty one, so the destructor can restore either state. The environment belongs to the
// whole process, so nested TempHome objects must end in reverse order. The make helpers create
// parent folders first and report failure through ASSERT macros, which leave only the helper: the
// calling test goes on.
std::optional<std::string> getEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallowick-home-XXXXXX").string();
    // mkdtemp() overwrites the six X characters in place, so `pattern` holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    savedHome_ = getEnv("HOME");
    savedConfig_ = getEnv("XDG_CONFIG_HOME");
    savedData_ = getEnv("XDG_DATA_HOME");
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / ".local" / "share").c_str(), 1);
}

TempHome::~TempHome() {
    restoreEnv("HOME", savedHome_);
    restoreEnv("XDG_CONFIG_HOME", savedConfig_);
    restoreEnv("XDG_DATA_HOME", savedData_);
    // Cleanup errors are collected here and dropped, as a destructor must not throw.
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void makeFifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path << ": " << std::strerror(errno);
}

void makeSocket(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below includes the terminating NUL.
    ASSERT_LT(path.native().size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // bind() creates the socket file, which outlives the descriptor; nothing listens on it.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved because close() may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(bound, 0) << path << ": " << std::strerror(err);
}

void makeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    // Growing a file this way writes no data, so a huge size takes hardly any disk space where the
    // file system supports holes.
    const int resized = ::ftruncate(fd, static_cast<off_t>(size));
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(resized, 0) << path << ": " << std::strerror(err);
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info{};
    // lstat() reports on a symbolic link itself, not its target.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return info.st_mode & 07777;
}

// 0644 becomes "0644", the form used in source code.
std::string octal(unsigned mode) {
    std::ostringstream text;
    text << '0' << std::oct << mode;
    return text.str();
}

// umask() returns the previous mask as it sets the new one. The mask is shared by all threads of
// the process.
ScopedUmask::ScopedUmask(unsigned mask) : saved_(::umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(saved_)); }

}  // namespace tallowick::testing
