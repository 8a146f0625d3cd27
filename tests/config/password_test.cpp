// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/password.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "temp_home.h"

namespace tallowick {
namespace {

using testing::TempHome;

// Tests that sealing a password gives marked text which only the same key can open, and that the
// key file in the password key folder is created, checked and shared correctly. Tests build a
// TempHome before touching passwords, so each starts without a key, and the first non-empty value
// sealed creates one. From then on, protectPassword reports failures through its result, while
// revealPassword answers an unusable value with an empty string. The last two tests start several
// threads or processes before a key exists and check that one key opens all their results.
std::filesystem::path keyFile() { return std::filesystem::path(passwordKeyFolder()) / "secret.key"; }

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits but keeps setuid, setgid and sticky along with the
    // permissions, so 0100600 becomes 0600. If stat fails, the zeroed struct gives 0.
    return info.st_mode & 07777;
}

// A failure is recorded without stopping the test, and the caller then gets an empty string. The
// error message is read only when the check fails, so a successful result is never asked for its
// error.
std::string sealed(std::string_view plain) {
    auto result = protectPassword(plain);
    EXPECT_TRUE(result) << result.error().message;
    return result.value_or("");
}

TEST(Password, RoundTripsAnyTextAndNeverRepeatsABox) {
    TempHome home;
    // The explicit length of 10 keeps the text after the embedded nul; built from the literal
    // alone, the string would end at "nul".
    const std::vector<std::string> passwords = {
        "hunter2", "p\xc3\xa4sswort \xe2\x9c\x93", std::string("nul\0inside", 10), std::string(4096, 'x'), " ",
    };
    for (const auto& plain : passwords) {
        SCOPED_TRACE(plain.substr(0, 20));
        const std::string stored = sealed(plain);
        EXPECT_TRUE(stored.starts_with("tallowick:v1:")) << stored;
        EXPECT_TRUE(isProtectedPassword(stored));
        EXPECT_EQ(stored.find(plain), std::string::npos);
        EXPECT_EQ(revealPassword(stored), plain);
        // A fresh nonce per box: the same password never gives the same stored text.
        EXPECT_NE(sealed(plain), stored);
    }
}

TEST(Password, EmptyAndAlreadyProtectedValuesAreLeftAsTheyAre) {
    TempHome home;
    EXPECT_EQ(sealed(""), "");
    // This must come before the first non-empty value is sealed, since that creates the key file.
    EXPECT_FALSE(std::filesystem::exists(keyFile())) << "an empty password needs no key";

    const std::string once = sealed("secret");
    EXPECT_EQ(sealed(once), once);
    // One reveal gives back the plain text, so the second sealing added no outer layer.
    EXPECT_EQ(revealPassword(sealed(once)), "secret");
}

TEST(Password, PlainValuesFromOlderFilesRevealUnchanged) {
    TempHome home;
    // Near misses of the marker: no number after the v, a letter in its place, or upper case. All
    // count as plain text.
    for (const std::string plain : {"hunter2", "tallowick", "tallowick:v", "tallowick:vx:abc", "TALLOWICK:V1:abc"}) {
        SCOPED_TRACE(plain);
        EXPECT_FALSE(isProtectedPassword(plain));
        EXPECT_EQ(revealPassword(plain), plain);
    }
}

TEST(Password, DamagedOrForeignValuesRevealAsEmpty) {
    std::string underFirstKey;
    {
        // This home ends with the block, so the value is sealed under a key that the second home
        // does not have.
        TempHome first;
        underFirstKey = sealed("secret");
    }
    TempHome home;
    const std::string good = sealed("secret");
    const std::string body = good.substr(std::string("tallowick:v1:").size());
    std::string flipped = good;
    // Swapping in A, or B where A already stands, guarantees a real change while keeping the
    // length.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"another user's key", underFirstKey},
        {"one character changed", flipped},
        {"truncated", good.substr(0, good.size() - 4)},
        {"not Base64", "tallowick:v1:!!!!" + body.substr(4)},
        {"too short for a box", "tallowick:v1:AAAA"},
        {"marker only", "tallowick:v1:"},
        {"another version's marker", "tallowick:v2:" + body},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        // Damaged values still count as protected because only the marker is looked at; v2 counts
        // too, though it cannot be opened.
        EXPECT_TRUE(isProtectedPassword(stored));
        EXPECT_EQ(revealPassword(stored), "");
    }
    // The undamaged value still opens, so the failures above came from the values and did not
    // disturb the key.
    EXPECT_EQ(revealPassword(good), "secret");
}

TEST(Password, KeyIsPrivateToItsUser) {
    TempHome home;
    sealed("secret");
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(keyFile().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(keyFile()), 32u);
}

TEST(Password, UnsafeKeyFilesAreRefused) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> damage = {
        {"readable by the group", [](const auto& key) { ::chmod(key.c_str(), 0640); }},
        {"readable by everyone", [](const auto& key) { ::chmod(key.c_str(), 0604); }},
        {"too short", [](const auto& key) { std::filesystem::resize_file(key, 16); }},
        {"too long", [](const auto& key) { std::filesystem::resize_file(key, 64); }},
    };
    for (const auto& [name, spoil] : damage) {
        SCOPED_TRACE(name);
        // A new home for each case keeps one case's damage out of the next.
        TempHome home;
        // Sealing first creates a good key file for the case to spoil.
        const std::string stored = sealed("secret");
        spoil(keyFile());
        auto result = protectPassword("other-secret");
        // Must be fatal, because the next lines read the error, which exists only on failure.
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("password key"), std::string::npos) << result.error().message;
        EXPECT_EQ(result.error().message.find("other-secret"), std::string::npos);
        EXPECT_EQ(revealPassword(stored), "");
    }
}

TEST(Password, ReplacedKeyFileIsNoticed) {
    TempHome home;
    const std::string stored = sealed("secret");
    std::filesystem::remove(keyFile());
    EXPECT_EQ(revealPassword(stored), "") << "a cached key outlived its file";
    EXPECT_FALSE(std::filesystem::exists(keyFile())) << "revealing must not make a key";
    const std::string again = sealed("secret");
    EXPECT_EQ(revealPassword(again), "secret");
    // The new key does not bring back values sealed under the removed one.
    EXPECT_EQ(revealPassword(stored), "");
}

TEST(Password, ThreadsRacingForTheFirstKeyShareOne) {
    TempHome home;
    constexpr int kThreads = 8;
    std::vector<std::string> results(kThreads);
    {
        // The jthreads join when the vector is destroyed at the end of this block, so all results
        // are written before they are read. Each thread writes only its own element and needs no
        // lock.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { results[i] = protectPassword("pw" + std::to_string(i)).value_or(""); });
    }
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(revealPassword(results[i]), "pw" + std::to_string(i));
}

TEST(Password, ProcessesRacingForTheFirstKeyShareOne) {
    // Nothing is sealed before the forks; otherwise the key would already exist and the children
    // would have nothing to race for.
    TempHome home;
    constexpr int kChildren = 6;
    // Children block reading this pipe until every write end is closed, which is why each child
    // closes its own copy first.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < kChildren; ++i) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char ignored;
            (void)!::read(gate[0], &ignored, 1);  // released all at once when the parent closes the gate
            auto stored = protectPassword("pw" + std::to_string(i));
            std::string text = stored ? *stored : "";
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(stored ? 0 : 1);
        }
        ::close(out[1]);
        children.emplace_back(pid, out[0]);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (int i = 0; i < kChildren; ++i) {
        auto [pid, fd] = children[i];
        std::string text;
        char buffer[512];
        // Reads until end of file, which arrives because the parent closed its write end before
        // forking the next child, leaving only this child holding one.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i;
        // The parent never sealed anything itself, so it opens each child's text with the key left
        // on disk.
        EXPECT_EQ(revealPassword(text), "pw" + std::to_string(i)) << "child " << i << " used another key";
    }
    // No temporary key files are left behind.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(keyFile().parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"secret.key"});
}

}  // namespace
}  // namespace tallowick
