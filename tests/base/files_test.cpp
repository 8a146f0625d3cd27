// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::makeFifo;
using testing::makeSocket;
using testing::makeSparseFile;
using testing::modeOf;
using testing::octal;
using testing::readFile;
using testing::ScopedUmask;
using testing::TempHome;
using testing::writeFile;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(ReadRegularFile, RefusesWhatIsNoRegularFileOrTooLargeWithoutReadingIt) {
    TempHome home;
    const fs::path folder = home.root() / "entries";
    constexpr std::uint64_t kLimit = 1024;
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        ReadFailure failure;
        std::string message;  // empty: the text of the file
    };
    const Case cases[] = {
        {"a FIFO with no writer", makeFifo, ReadFailure::NotRegular, "is not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ReadFailure::NotRegular,
         "is not a regular file"},
        {"a socket", makeSocket, ReadFailure::NotRegular, "is not a regular file"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, ReadFailure::NotRegular,
         "is not a regular file"},
        {"a file one byte over the limit", [](const fs::path& p) { makeSparseFile(p, kLimit + 1); },
         ReadFailure::TooLarge, "is larger than 1 KiB"},
        {"a file at the limit", [](const fs::path& p) { writeFile(p, std::string(kLimit, 'x')); },
         ReadFailure::None, ""},
        {"a link to a file", [&](const fs::path& p) {
             writeFile(folder / "target.txt", "through the link");
             fs::create_symlink("target.txt", p);
         }, ReadFailure::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path path = folder / "config.json";
        c.make(path);
        ReadFailure failure = ReadFailure::Other;
        auto text = readRegularFile(path, kLimit, &failure);
        EXPECT_EQ(failure, c.failure);
        if (c.failure == ReadFailure::None) {
            ASSERT_TRUE(text) << text.error().message;
            EXPECT_EQ(*text, readFile(path));
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().message, "config.json " + c.message);
        }
    }

    ReadFailure failure = ReadFailure::None;
    auto missing = readRegularFile((folder / "nothing.json").string(), kLimit, &failure);
    ASSERT_FALSE(missing);
    EXPECT_EQ(failure, ReadFailure::Missing);
    EXPECT_NE(missing.error().message.find("nothing.json"), std::string::npos) << missing.error().message;
}

TEST(WriteFileAtomic, KeepsThePermissionsOfTheFileItReplacesUnderAnyUmask) {
    TempHome home;
    const fs::path path = home.root() / "settings.json";
    struct Case {
        unsigned umask;
        std::optional<unsigned> before;  // nullopt: no file yet
        unsigned after;
    };
    const Case cases[] = {
        {077, 0600, 0600}, {022, 0600, 0600}, {077, 0640, 0640}, {022, 0664, 0664},
        {077, 0444, 0444},  // read-only to its owner as well: replaced all the same, as rename allows
        {077, std::nullopt, 0644}, {022, std::nullopt, 0644}, {0, std::nullopt, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("umask " + octal(c.umask) + ", before " + (c.before ? octal(*c.before) : "none"));
        fs::remove(path);
        if (c.before) {
            writeFile(path, "old");
            fs::permissions(path, fs::perms(*c.before));
        }
        ScopedUmask mask(c.umask);
        ASSERT_TRUE(writeFileAtomic(path.string(), "new"));
        EXPECT_EQ(readFile(path), "new");
        EXPECT_EQ(modeOf(path), c.after);
    }
    EXPECT_EQ(namesIn(home.root()), std::set<std::string>{"settings.json"}) << "a temporary file was left";
}

TEST(WriteFileAtomic, WritesThroughALinkBesideItsTargetAndKeepsTheLink) {
    TempHome home;
    const fs::path configFolder = home.root() / "config";
    const fs::path dotfiles = home.root() / "dotfiles";
    const fs::path link = configFolder / "settings.json";
    const fs::path target = dotfiles / "real.json";
    writeFile(target, "old");
    fs::permissions(target, fs::perms(0600));
    fs::create_directories(configFolder);
    // A chain: settings.json -> hop.json -> ../dotfiles/real.json, both relative.
    fs::create_symlink("hop.json", link);
    fs::create_symlink("../dotfiles/real.json", configFolder / "hop.json");

    ScopedUmask mask(022);
    ASSERT_TRUE(writeFileAtomic(link.string(), "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "hop.json");
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(namesIn(configFolder), (std::set<std::string>{"settings.json", "hop.json"}));
    EXPECT_EQ(namesIn(dotfiles), std::set<std::string>{"real.json"});

    // A link to nothing: the file is made where the link points, as a plain write would.
    fs::remove(target);
    ASSERT_TRUE(writeFileAtomic(link.string(), "made"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "made");
    EXPECT_EQ(modeOf(target), 0644u);
}

TEST(WriteFileAtomic, ReplacesALinkToAFifoInsteadOfWritingIntoIt) {
    TempHome home;
    const fs::path fifo = home.root() / "pipe";
    const fs::path link = home.root() / "settings.json";
    makeFifo(fifo);
    fs::create_symlink(fifo, link);
    ASSERT_TRUE(writeFileAtomic(link.string(), "new"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(readFile(link), "new");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(FollowLinks, TellsWhereALinkLeadsAndStopsAtACycle) {
    TempHome home;
    const fs::path folder = home.root();
    writeFile(folder / "file", "x");
    fs::create_symlink("file", folder / "one");
    fs::create_symlink(folder / "one", folder / "two");
    fs::create_symlink("nowhere", folder / "dangling");
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");

    auto plain = followLinks((folder / "file").string());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->viaLink);
    EXPECT_TRUE(plain->info && S_ISREG(plain->info->st_mode));

    auto chained = followLinks((folder / "two").string());
    ASSERT_TRUE(chained);
    EXPECT_TRUE(chained->viaLink);
    EXPECT_EQ(fs::path(chained->path), folder / "file");
    EXPECT_TRUE(chained->info && S_ISREG(chained->info->st_mode));

    auto dangling = followLinks((folder / "dangling").string());
    ASSERT_TRUE(dangling);
    EXPECT_TRUE(dangling->viaLink);
    EXPECT_EQ(fs::path(dangling->path), folder / "nowhere");
    EXPECT_FALSE(dangling->info);

    int errorNumber = 0;
    EXPECT_FALSE(followLinks((folder / "loop-a").string(), &errorNumber));
    EXPECT_EQ(errorNumber, ELOOP);
}

TEST(RemoveLeftoverTemporaries, RemovesOnlyTemporaryFilesOfTheNamesItIsGiven) {
    TempHome home;
    const fs::path folder = home.root() / "folder";
    const std::vector<std::string> removed = {".settings.json.Ab12Cd", ".settings.json.zzzzzz"};
    const std::vector<std::string> kept = {
        "settings.json",           // the file itself
        ".settings.json.Ab12C",    // five characters
        ".settings.json.Ab12Cde",  // seven
        ".settings.json.Ab-2Cd",   // not from mkostemp
        ".other.json.Ab12Cd",      // a name it was not given
        "settings.json.Ab12Cd",    // not hidden
        ".bashrc",
    };
    for (const auto& name : removed) writeFile(folder / name, "partial");
    for (const auto& name : kept) writeFile(folder / name, "keep");
    fs::create_directories(folder / ".settings.json.Folder");  // only files are removed
    fs::create_symlink("settings.json", folder / ".settings.json.Linked");

    const std::size_t count =
        removeLeftoverTemporaries(folder.string(), [](std::string_view name) { return name == "settings.json"; });
    EXPECT_EQ(count, removed.size());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({".settings.json.Folder", ".settings.json.Linked"});
    EXPECT_EQ(namesIn(folder), expected);

    // A folder that is not there has nothing to remove.
    EXPECT_EQ(removeLeftoverTemporaries((home.root() / "missing").string(), [](std::string_view) { return true; }), 0u);
}

}  // namespace
}  // namespace tallowick
