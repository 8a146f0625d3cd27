// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <algorithm>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app.h"
#include "check_results.h"
#include "config/config.h"
#include "base/files.h"
#include "config/password.h"
#include "recording_shell.h"
#include "temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::octal;
using testing::readFile;
using testing::RecordingShell;
using testing::TempHome;
using testing::writeFile;

// A store on a fresh home; the monitor loop is never started, so nothing consumes the restart
// signal or touches the network.
struct Store {
    // The order matters: the home is in place before the App is built over the shell, and the App
    // is destroyed before both.
    TempHome home;
    RecordingShell shell;
    App app{shell};

    // Backups by name, which is also their order in time.
    std::map<std::string, std::string> backups() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(home.dataFolder())) {
            const std::string name = entry.path().filename().string();
            // The prefix leaves out config.json and hidden temporary files, but it also matches
            // entries kept aside as .broken. Each match is read, so a test that keeps a FIFO or a
            // link to /dev/zero uses folderNames() instead.
            if (name.starts_with("config_")) found[name] = readFile(entry.path());
        }
        return found;
    }

    std::set<std::string> folderNames() const {
        // Hidden names are included, so a temporary file left behind shows up in comparisons and
        // counts.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.dataFolder()))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::vector<std::string> configUpdates() const {
        // Payloads in the order they were sent, so back() is the latest announcement. An event
        // without a payload counts as an empty string and is not skipped.
        std::vector<std::string> payloads;
        for (const auto& event : shell.events())
            if (event.name == "configUpdated") payloads.push_back(event.payload.value_or(""));
        return payloads;
    }

    void placeConfig(const std::string& text) { writeFile(home.configFile(), text); }
};

// Parsed anew on each call, so a test may change its record without touching another's.
nlohmann::json pageRecord() { return nlohmann::json::parse(defaultConfigText()); }

std::string golden(const std::string& name) { return readFile(std::string(TALLOWICK_TEST_DATA) + "/" + name); }

// The record a file decodes to, as the page would be told about it.
std::string announced(const std::string& fileText) { return encodeFullConfig(decodeConfig(fileText).config); }

std::string stampAt(std::time_t when) {
    // Local time in the form backup names use, for example 20250131_235959.
    // BackupsNeverReplaceAnotherFile relies on the match: in another time zone its names would not
    // be the ones the backup tries.
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
    return text;
}

TEST(Store, GetConfigWritesTheDefaultWhenMissingAndOtherwiseReturnsTheFileAsItIs) {
    Store store;
    ::umask(022);
    auto first = store.app.GetConfig();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, defaultConfigText());
    EXPECT_EQ(readFile(store.home.configFile()), defaultConfigText());
    EXPECT_EQ(fs::status(store.home.configFile()).permissions(), fs::perms(0644));

    // GetConfig does not decode, so broken JSON, a value of the wrong type and a byte order mark
    // all come back byte for byte. An empty file counts as present: it is returned empty and not
    // replaced by the default.
    for (const std::string text : {"not json at all {", "", "{\"settings\": 1}", "\xef\xbb\xbf{}"}) {
        store.placeConfig(text);
        auto got = store.app.GetConfig();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, text);
        EXPECT_EQ(readFile(store.home.configFile()), text);
    }
    // Neither reading nor writing the default is announced to the page.
    EXPECT_TRUE(store.shell.events().empty());
}

TEST(Store, GetConfigReportsAReadFailureOtherThanAMissingFile) {
    Store store;
    // A folder at this path gives a read error other than "missing", the only case in which the
    // default may be written.
    fs::create_directories(store.home.configFile());
    auto got = store.app.GetConfig();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("config.json"), std::string::npos) << got.error().message;
    EXPECT_TRUE(fs::is_directory(store.home.configFile()));
}

TEST(Store, SaveConfigWritesThePageRecordBacksUpAndAppliesWhatItReadsBack) {
    Store store;
    store.placeConfig(defaultConfigText());
    nlohmann::json record = pageRecord();
    record["settings"]["intervalSeconds"] = 30;
    record["settings"]["emailSMTP_Password"] = "typed-secret";
    // A key that the settings type does not know. The save writes the page's record as given, so
    // the key survives in the file, while the announcement below comes from the decoded record.
    record["settings"]["extraKey"] = "kept in the file only";

    auto saved = store.app.SaveConfig(record);
    ASSERT_TRUE(saved) << saved.error().message;

    const std::string text = readFile(store.home.configFile());
    // Members in byte order.
    const std::vector<std::string> order = {"\"emailSMTP_Host\"", "\"emailSMTP_Password\"", "\"emailSMTP_Port\"",
                                            "\"emailSMTP_UseSSL\"", "\"emailSMTP_UseTLS\"", "\"emailSMTP_Username\"",
                                            "\"emailSendTo\"", "\"extraKey\"", "\"intervalSeconds\"",
                                            "\"logFileKeepDays\"", "\"logViewerChecksMax\"", "\"timing\"",
                                            "\"targets\""};
    // Each search starts where the last key was found, so a key that stands too early is reported
    // as missing. In byte order capitals come before small letters: emailSMTP_Host precedes
    // emailSendTo because M sorts before e.
    std::size_t at = 0;
    for (const auto& key : order) {
        const std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("typed-secret"), std::string::npos) << "plain password reached the file";

    const auto backups = store.backups();
    ASSERT_EQ(backups.size(), 1u);
    // The backup holds the text that was replaced, not the one being saved.
    EXPECT_EQ(backups.begin()->second, defaultConfigText());
    // The first backup in its second has no counter after the time.
    EXPECT_TRUE(std::regex_match(backups.begin()->first, std::regex(R"(config_\d{8}_\d{6}\.json)")))
        << backups.begin()->first;

    const auto config = store.app.configInForce();
    EXPECT_EQ(config->settings.intervalSeconds, 30);
    EXPECT_EQ(config->settings.webViewURL, "");
    // The protected form is what runs as well, and the plain text is recovered only through
    // revealPassword.
    EXPECT_TRUE(isProtectedPassword(config->settings.emailSMTP_Password));
    EXPECT_EQ(revealPassword(config->settings.emailSMTP_Password), "typed-secret");
    EXPECT_EQ(store.configUpdates(), std::vector<std::string>{encodeFullConfig(*config)});
    // Decoding the written file gives exactly what was announced, so the page, the file and the
    // running configuration agree.
    EXPECT_EQ(store.configUpdates().front(), announced(text));
    EXPECT_TRUE(store.app.restartChannel().pending());
}

TEST(Store, PasswordIsProtectedAtTheNextSaveAndNeverTwice) {
    Store store;
    nlohmann::json record = pageRecord();
    record["settings"]["emailSMTP_Password"] = "legacy-plain";
    store.placeConfig(record.dump(2));
    // A plain password already in the file is no error: the next save is what turns it into the
    // protected form.
    ASSERT_TRUE(store.app.SaveConfig(record));
    const std::string stored = store.app.configInForce()->settings.emailSMTP_Password;
    ASSERT_TRUE(isProtectedPassword(stored));
    EXPECT_EQ(revealPassword(stored), "legacy-plain");

    // The page sends the stored form back unchanged when the user did not retype it.
    record["settings"]["emailSMTP_Password"] = stored;
    // The value must come back identical. Protecting it again would wrap the stored form, and
    // revealing it once would no longer give the password.
    ASSERT_TRUE(store.app.SaveConfig(record));
    EXPECT_EQ(store.app.configInForce()->settings.emailSMTP_Password, stored);
}

// A save writes only what the next start loads. Everything else is refused with the very error
// loading would give, before anything is moved: no backup, no temporary file, config.json as it was.
TEST(Store, SaveConfigWritesOnlyWhatLoads) {
    // 64 MiB of white space around an empty object: valid JSON and a valid configuration, refused
    // for its size alone.
    std::string oversized = std::string(kConfigFileSizeLimit, ' ') + "{}";
    // Shared by the first two cases: null is refused with the same words whether it arrives as
    // JSON or as text, and the space around the text makes no difference.
    const std::string nullRefusal = "wrong type at the top level: expected an object, found null";
    struct Case {
        std::string what;
        ConfigValue payload;
        std::optional<std::string> refusal;  // nullopt: saved; empty: whatever loading the bytes says
    };
    // A payload is either a JSON value or raw text. The cases with an empty refusal take their
    // message from loading the same bytes further down, so they cannot drift from the loader's
    // wording.
    const Case cases[] = {
        {"JSON null", nlohmann::json(nullptr), nullRefusal},
        {"text null", std::string(" null "), nullRefusal},
        {"a number", nlohmann::json(5), ""},
        {"true", nlohmann::json(true), ""},
        {"a list", nlohmann::json::array({pageRecord()}), ""},
        {"text with a syntax error", std::string("{ \"settings\": { \"emailSMTP_Password\": \"hunter2\", }"), ""},
        {"text that is JSON but no object", std::string("\"settings\""), ""},
        {"text with a value of the wrong kind",
         std::string(R"({"settings": {"emailSMTP_Password": "hunter2", "emailSMTP_Port": 587}})"), ""},
        {"text over 64 MiB", std::move(oversized), "config.json is larger than 64 MiB"},
        {"the page's record", pageRecord(), std::nullopt},
        {"text of a configuration", std::string(R"({"settings": {"intervalSeconds": 45}, "targets": []})"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        const std::string previous = "{\"settings\": {\"intervalSeconds\": 30}}";
        store.placeConfig(previous);
        fs::permissions(store.home.configFile(), fs::perms(0600));
        // A first save puts a known configuration in force and leaves one backup, so the checks
        // below compare with a state that is not empty. Its text is the one already in the file,
        // so config.json still reads as previous.
        ASSERT_TRUE(store.app.SaveConfig(previous));
        const auto before = store.app.configInForce();
        const auto namesBefore = store.folderNames();
        const auto backupsBefore = store.backups();
        const std::size_t eventsBefore = store.shell.events().size();
        // Takes the signal of the save above. Otherwise pending() would be true below whatever the
        // tested save did.
        store.app.restartChannel().tryReceive();

        auto saved = store.app.SaveConfig(c.payload);
        // What the save writes, or would have written.
        const auto bytes = [&] { return *marshalConfig(c.payload); };
        if (!c.refusal) {
            ASSERT_TRUE(saved) << saved.error().message;
            EXPECT_EQ(readFile(store.home.configFile()), bytes());
            EXPECT_EQ(store.backups().size(), backupsBefore.size() + 1);
            // Names sort by time, so the last one is the newest backup, the one this save made.
            EXPECT_EQ(store.backups().rbegin()->second, previous);
            EXPECT_EQ(encodeFullConfig(*store.app.configInForce()), announced(bytes()));
            EXPECT_EQ(store.configUpdates().back(), announced(bytes()));
            EXPECT_TRUE(store.app.restartChannel().pending());
            continue;
        }
        std::string expected = *c.refusal;
        if (expected.empty()) {
            // The file the save would have written, loaded as the next start would load it.
            const fs::path elsewhere = store.home.root() / "elsewhere" / "config.json";
            // Written under the same file name in another folder, so a message that names
            // config.json reads the same and the store's own folder stays untouched.
            writeFile(elsewhere, bytes());
            const Decoded loaded = loadConfig(elsewhere.string());
            // If these bytes loaded after all, the case itself would be wrong, since a save may
            // refuse only what a start would refuse.
            ASSERT_TRUE(loaded.error) << "these bytes load";
            expected = loaded.error->message;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, expected);
        EXPECT_EQ(readFile(store.home.configFile()), previous);
        EXPECT_EQ(testing::modeOf(store.home.configFile()), 0600u);
        // The whole list of names is compared, so a temporary file fails the test just as a new
        // backup does.
        EXPECT_EQ(store.folderNames(), namesBefore);
        EXPECT_EQ(store.backups(), backupsBefore);
        EXPECT_EQ(store.app.configInForce(), before);
        EXPECT_EQ(store.shell.events().size(), eventsBefore);
        EXPECT_FALSE(store.app.restartChannel().pending());
    }
}

TEST(Store, SavesInQuickSuccessionKeepEveryPreviousText) {
    Store store;
    // This is not JSON, and the saves go through all the same: only the new text has to load, not
    // the one it replaces.
    store.placeConfig("original text");
    std::vector<std::string> written = {"original text"};
    // Several of these saves are likely to fall within one second, where the time alone no longer
    // tells the backups apart.
    for (int i = 1; i <= 5; ++i) {
        nlohmann::json record = pageRecord();
        record["settings"]["intervalSeconds"] = i;
        ASSERT_TRUE(store.app.SaveConfig(record));
        written.push_back(readFile(store.home.configFile()));
    }
    std::vector<std::string> kept;
    for (const auto& [name, text] : store.backups()) kept.push_back(text);
    // Names sort by time within one second too, so the first backup holds the original text.
    std::sort(kept.begin(), kept.end());
    // The text written last is still config.json and has no backup yet. Of the six texts, five
    // should have been kept.
    written.pop_back();
    std::sort(written.begin(), written.end());
    EXPECT_EQ(kept, written);
    // A plain name sorts before the numbered ones of the same second, because a dot comes before
    // an underscore: config_20250131_235959.json precedes config_20250131_235959_2.json.
    EXPECT_EQ(store.backups().begin()->second, "original text");
}

TEST(Store, BackupsNeverReplaceAnotherFile) {
    Store store;
    // Every name the next half minute could stamp is taken already.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> sentinels;
    // Starts one second early and takes 32 names in all, so a slow run still meets a taken one.
    for (std::time_t t = now - 1; t <= now + 30; ++t) {
        const std::string name = "config_" + stampAt(t) + ".json";
        // Each file holds its own name, so a sentinel that was overwritten or swapped with another
        // is noticed.
        writeFile(store.home.dataFolder() / name, "sentinel " + name);
        sentinels.insert(name);
    }
    store.placeConfig("user text");
    ASSERT_TRUE(store.app.BackupConfig());
    // For a plain file the backup takes config.json away, so the path is free afterwards.
    EXPECT_FALSE(fs::exists(store.home.configFile()));

    std::string newName;
    for (const auto& [name, text] : store.backups()) {
        if (sentinels.contains(name)) {
            EXPECT_EQ(text, "sentinel " + name);
        } else {
            EXPECT_TRUE(newName.empty()) << "two new backups";
            newName = name;
            EXPECT_EQ(text, "user text");
        }
    }
    ASSERT_FALSE(newName.empty());
    // With every plain name taken the counter is required here, where other tests accept a name
    // without one.
    EXPECT_TRUE(std::regex_match(newName, std::regex(R"(config_\d{8}_\d{6}_\d+\.json)"))) << newName;
}

TEST(Store, ConcurrentSavesLeaveOneWholeFileAndABackupEach) {
    Store store;
    store.placeConfig(defaultConfigText());
    constexpr int kSavers = 6;
    std::set<std::string> candidates = {defaultConfigText()};
    std::vector<nlohmann::json> records;
    for (int i = 0; i < kSavers; ++i) {
        nlohmann::json record = pageRecord();
        record["settings"]["intervalSeconds"] = 100 + i;
        // 20000 copies of a letter of its own make each text long and distinct, so a file pieced
        // together from two saves would match no candidate.
        record["targets"][0]["labelName"] = std::string(20000, static_cast<char>('a' + i));
        records.push_back(record);
        // The exact text each save should write, worked out beforehand. With the default there are
        // seven candidates.
        candidates.insert(*marshalConfig(record));
    }
    {
        // The threads join when this vector goes out of scope, so every save has finished before
        // the folder is read.
        std::vector<std::jthread> savers;
        for (int i = 0; i < kSavers; ++i)
            savers.emplace_back([&, i] { EXPECT_TRUE(store.app.SaveConfig(records[i])); });
    }
    const std::string finalText = readFile(store.home.configFile());
    EXPECT_TRUE(candidates.contains(finalText)) << "config.json holds a mixed text";
    const auto backups = store.backups();
    // Each save replaces one text and backs it up: six saves, six backups.
    EXPECT_EQ(backups.size(), static_cast<std::size_t>(kSavers));
    std::set<std::string> backedUp;
    for (const auto& [name, text] : backups) {
        EXPECT_TRUE(candidates.contains(text)) << name << " holds a mixed text";
        backedUp.insert(text);
    }
    // Seven texts existed and one of them is the final file, so the other six must each be backed
    // up exactly once. Two savers that read the same previous text would leave a duplicate here
    // and lose another text.
    EXPECT_EQ(backedUp.size(), static_cast<std::size_t>(kSavers)) << "a text was backed up twice";
    EXPECT_FALSE(backedUp.contains(finalText));
    // What runs is what the file holds, and the last announcement says so.
    EXPECT_EQ(encodeFullConfig(*store.app.configInForce()), announced(finalText));
    EXPECT_EQ(store.configUpdates().size(), static_cast<std::size_t>(kSavers));
    // The last announcement has to belong to the last write. If saves announced themselves out of
    // turn, the page would show a configuration that is no longer in the file.
    EXPECT_EQ(store.configUpdates().back(), announced(finalText));
    // No temporary files are left behind.
    EXPECT_EQ(store.folderNames().size(), static_cast<std::size_t>(kSavers) + 1);
}

// Files larger than `limit` cannot be written for as long as this lives; works for root too.
class FileSizeLimit {
public:
    // The limit applies to the whole process, other threads included, so it should span only the
    // call under test.
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the code under test can report.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // The handler is put back only after the limit, so no write can meet the lowered limit
        // with the default action in force.
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(Store, FailedWriteLeavesConfigJsonAsItWas) {
    Store store;
    store.placeConfig(defaultConfigText());
    ASSERT_TRUE(store.app.SaveConfig(pageRecord()));
    const std::string previous = readFile(store.home.configFile());
    const auto before = store.app.configInForce();
    // The save above left a signal; taking it lets the last checks see whether the failed save
    // sent one.
    store.app.restartChannel().tryReceive();
    const std::size_t eventsBefore = store.shell.events().size();
    const std::size_t backupsBefore = store.backups().size();

    nlohmann::json large = pageRecord();
    // 200000 characters are well over the 65536 bytes allowed below, while the previous text is
    // small enough to be backed up.
    large["targets"][0]["labelName"] = std::string(200000, 'x');
    Result<void> saved;
    {
        // The inner scope ends the limit before anything is checked; the result is declared
        // outside so that it survives.
        FileSizeLimit limit(64 * 1024);
        saved = store.app.SaveConfig(large);
    }
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("config.json"), std::string::npos) << saved.error().message;
    EXPECT_EQ(readFile(store.home.configFile()), previous);
    // The backup of this attempt holds the previous text too.
    const auto backups = store.backups();
    // The backup comes before the write, so a save that fails while writing has already added one.
    // It is kept, while the temporary file is not.
    ASSERT_EQ(backups.size(), backupsBefore + 1);
    EXPECT_EQ(backups.rbegin()->second, previous);
    EXPECT_EQ(store.app.configInForce(), before);
    EXPECT_EQ(store.shell.events().size(), eventsBefore);
    EXPECT_FALSE(store.app.restartChannel().pending());
    EXPECT_EQ(store.folderNames().size(), backups.size() + 1) << "a temporary file was left behind";
}

TEST(Store, DataFolderThatIsAFileFailsEveryOperationCleanly) {
    TempHome home;
    fs::create_directories(home.dataFolder().parent_path());
    // A regular file at the folder's path means that nothing can be created or opened beneath it.
    // It is placed before the App is built, which is why this test does without a Store.
    writeFile(home.dataFolder(), "a file where the folder belongs");
    RecordingShell shell;
    App app(shell);
    EXPECT_FALSE(app.GetConfig());
    EXPECT_FALSE(app.SaveConfig(pageRecord()));
    EXPECT_TRUE(configAnswer("Settings saved successfully", app.UpdateConfig(FullConfig{})).starts_with("Error: "));
    EXPECT_TRUE(configAnswer("success", app.ResetConfig()).starts_with("Error: "));
    EXPECT_EQ(readFile(home.dataFolder()), "a file where the folder belongs");
    // An operation that failed must not announce a configuration.
    EXPECT_TRUE(shell.events().empty());
}

TEST(Store, RestartSignalIsDroppedWhileOneIsPending) {
    Store store;
    ASSERT_TRUE(store.app.SaveConfig(pageRecord()));
    ASSERT_TRUE(store.app.SaveConfig(pageRecord()));
    EXPECT_EQ(configAnswer("success", store.app.ResetConfig()), "success");
    // Two saves and a reset leave a single signal. One is enough, since whoever receives it finds
    // the newest configuration in force.
    EXPECT_TRUE(store.app.restartChannel().tryReceive());
    EXPECT_FALSE(store.app.restartChannel().tryReceive());
}

TEST(Store, UpdateConfigWritesEveryMemberOfTheRecord) {
    Store store;
    FullConfig record;
    record.settings.intervalSeconds = 45;
    EXPECT_EQ(configAnswer("Settings saved successfully", store.app.UpdateConfig(record)), "Settings saved successfully");
    const std::string text = readFile(store.home.configFile());
    // A list that was never set is written as null and not left out.
    EXPECT_NE(text.find("\"emailSendTo\": null"), std::string::npos) << text;
    EXPECT_EQ(text, encodeFullConfig(record));
    EXPECT_EQ(store.app.configInForce()->settings.intervalSeconds, 45);
}

TEST(Store, ResetConfigWritesTheDefaultClearsAlertStateAndKeepsTheReplacedFile) {
    Store store;
    nlohmann::json record = pageRecord();
    record["settings"]["intervalSeconds"] = 5;
    store.placeConfig(record.dump());
    // Three slow results in a row fill both the slow count and the record of the slow alert sent;
    // the DOWN result goes to another target.
    for (int i = 0; i < 3; ++i)
        store.app.handleAlerts(testing::resultOf("S", "N", "https://slow.test", Status::Slow, std::chrono::seconds(4)), Settings{});
    store.app.handleAlerts(testing::resultOf("S", "N", "https://down.test", Status::Down, std::chrono::seconds(1), "gone"),
                           Settings{});
    // Without these checks the empty snapshots after the reset could mean that there had been
    // nothing to clear.
    ASSERT_FALSE(store.app.lastStatesSnapshot().empty());
    ASSERT_FALSE(store.app.slowCountSnapshot().empty());
    ASSERT_FALSE(store.app.slowAlertSentSnapshot().empty());

    EXPECT_EQ(configAnswer("success", store.app.ResetConfig()), "success");
    EXPECT_EQ(readFile(store.home.configFile()), defaultConfigText());
    ASSERT_EQ(store.backups().size(), 1u);
    // dump() without an argument writes one compact line, and the backup must match it byte for
    // byte: the replaced file is not reformatted.
    EXPECT_EQ(store.backups().begin()->second, record.dump());
    EXPECT_TRUE(store.app.lastStatesSnapshot().empty());
    EXPECT_TRUE(store.app.slowCountSnapshot().empty());
    EXPECT_TRUE(store.app.slowAlertSentSnapshot().empty());
    EXPECT_EQ(*store.app.configInForce(), decodeConfig(defaultConfigText()).config);
    EXPECT_EQ(store.configUpdates(), std::vector<std::string>{announced(defaultConfigText())});
    EXPECT_TRUE(store.app.restartChannel().pending());
}

TEST(Store, ResetConfigThatCannotBackUpOrWriteChangesNothing) {
    // The default text is about 1 KB: a limit of 512 bytes lets a short previous file be backed up
    // and then refuses the default text; a previous file over the limit cannot even be backed up.
    constexpr rlim_t kLimit = 512;
    struct Case {
        std::string what;
        std::string previous;  // empty: a folder stands where config.json belongs
        bool limited;
        std::size_t backupsLeft;
    };
    // The second case is 1024 spaces and 2 more bytes, 1026 in all, so its copy already passes
    // 512. The third is 40 bytes: its backup fits and stays, and only then does the default text
    // fail.
    const Case cases[] = {
        {"a folder in config.json's place", "", false, 0},
        {"the backup cannot be written", std::string(2 * kLimit, ' ') + "{}", true, 0},
        {"the default text cannot be written", "{ \"settings\": { \"intervalSeconds\": 7 } }", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        if (c.previous.empty())
            fs::create_directories(store.home.configFile() / "inside");
        else
            store.placeConfig(c.previous);
        if (!c.previous.empty()) fs::permissions(store.home.configFile(), fs::perms(0600));
        // Leaves one remembered state, which must still be there after the failed reset: alert
        // state may be cleared only once the default has been written.
        store.app.handleAlerts(testing::resultOf("S", "N", "https://down.test", Status::Down, std::chrono::seconds(1), "gone"),
                               Settings{});
        const auto before = store.app.configInForce();
        const std::size_t eventsBefore = store.shell.events().size();

        std::string answer;
        {
            // Empty for the case that needs no limit. Where it is set, it ends with this scope,
            // before the files are read back.
            std::optional<FileSizeLimit> limit;
            if (c.limited) limit.emplace(kLimit);
            answer = configAnswer("success", store.app.ResetConfig());
        }
        EXPECT_TRUE(answer.starts_with("Error: ")) << answer;
        if (c.previous.empty()) {
            EXPECT_TRUE(fs::is_directory(store.home.configFile() / "inside"));
        } else {
            EXPECT_EQ(readFile(store.home.configFile()), c.previous);
            EXPECT_EQ(testing::modeOf(store.home.configFile()), 0600u);
        }
        EXPECT_EQ(store.backups().size(), c.backupsLeft);
        for (const auto& [name, text] : store.backups()) EXPECT_EQ(text, c.previous) << name;
        // The backups and whatever stands at config.json, be it a file or the folder of the first
        // case.
        EXPECT_EQ(store.folderNames().size(), c.backupsLeft + 1) << "a temporary file was left behind";
        EXPECT_EQ(store.app.lastStatesSnapshot().size(), 1u);
        EXPECT_EQ(store.app.configInForce(), before);
        EXPECT_EQ(store.shell.events().size(), eventsBefore);
        EXPECT_FALSE(store.app.restartChannel().pending());
    }
}

TEST(Store, BackupConfigWithNoFileSucceedsAndCreatesNothing) {
    Store store;
    ASSERT_TRUE(store.app.BackupConfig());
    // Listing a folder that does not exist would throw, so this needs the data folder to be there
    // as well as empty.
    EXPECT_TRUE(store.folderNames().empty());
}

TEST(Store, PagesResetKeepsTheUsersConfigurationInABackup) {
    Store store;
    nlohmann::json users = pageRecord();
    users["settings"]["emailSMTP_Host"] = "mail.example.test";
    store.placeConfig(users.dump(2));

    // The steps of the page's reset in their order: move the file away, read the default that then
    // takes its place, and save that.
    ASSERT_TRUE(store.app.BackupConfig());
    EXPECT_FALSE(fs::exists(store.home.configFile()));
    auto fresh = store.app.GetConfig();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, defaultConfigText());
    ASSERT_TRUE(store.app.SaveConfig(nlohmann::json::parse(*fresh)));

    std::vector<std::string> kept;
    for (const auto& [name, text] : store.backups()) kept.push_back(text);
    // In order of name, and so of time: the user's text from the explicit backup, then the default
    // that GetConfig wrote and the save replaced.
    EXPECT_EQ(kept, (std::vector<std::string>{users.dump(2), defaultConfigText()}));
    EXPECT_EQ(store.app.configInForce()->settings.emailSMTP_Host, "");
}


// ---- config.json as the user keeps it: its permissions, a link, entries that are no file ----------

TEST(Store, WritesKeepThePermissionsOfTheFileTheyReplaceUnderAnyUmask) {
    using Operation = std::function<void(App&)>;
    // An ASSERT inside one of these leaves only the lambda, so the permission checks still run
    // after a failed operation.
    const std::pair<std::string, Operation> operations[] = {
        {"SaveConfig", [](App& app) { ASSERT_TRUE(app.SaveConfig(pageRecord())); }},
        {"UpdateConfig", [](App& app) { ASSERT_EQ(configAnswer("Settings saved successfully", app.UpdateConfig(FullConfig{})), "Settings saved successfully"); }},
        {"ResetConfig", [](App& app) { ASSERT_EQ(configAnswer("success", app.ResetConfig()), "success"); }},
    };
    for (const unsigned mask : {077u, 022u, 0u}) {
        for (const auto& [name, operation] : operations) {
            // Under umask 077 a file created with 0640 ends up as 0600, so the expected mode is
            // reached only if it is set apart from the creation.
            for (const unsigned before : {0600u, 0640u}) {
                SCOPED_TRACE(name + ", umask " + octal(mask) + ", file " + octal(before));
                Store store;
                store.placeConfig("previous text, with a password in it");
                fs::permissions(store.home.configFile(), fs::perms(before));
                // Set after the file has been prepared, so it affects only the operation and what
                // follows in this block.
                testing::ScopedUmask umask(mask);
                operation(store.app);
                EXPECT_EQ(testing::modeOf(store.home.configFile()), before);
                // The backup is as private as the file it copies.
                ASSERT_EQ(store.backups().size(), 1u);
                for (const auto& [backup, text] : store.backups()) {
                    EXPECT_EQ(text, "previous text, with a password in it");
                    EXPECT_EQ(testing::modeOf(store.home.dataFolder() / backup), before) << backup;
                }
            }
            // A new file is readable by all, whatever the umask.
            Store fresh;
            // Under umask 077 a plain creation with 0644 would give 0600, so a new file needs its
            // mode set explicitly too.
            testing::ScopedUmask umask(mask);
            operation(fresh.app);
            EXPECT_EQ(testing::modeOf(fresh.home.configFile()), 0644u) << name;
        }
        Store missing;
        testing::ScopedUmask umask(mask);
        // Reading creates the file when it is missing, so it has to follow the same rule as the
        // three writers.
        ASSERT_TRUE(missing.app.GetConfig());
        EXPECT_EQ(testing::modeOf(missing.home.configFile()), 0644u);
    }
}

TEST(Store, ALinkedConfigIsWrittenThroughTheLinkAndBackedUpByCopy) {
    Store store;
    const fs::path target = store.home.root() / "dotfiles" / "tallowick.json";
    nlohmann::json users = pageRecord();
    users["settings"]["emailSMTP_Host"] = "mail.example.test";
    writeFile(target, users.dump(2));
    fs::permissions(target, fs::perms(0600));
    fs::create_directories(store.home.dataFolder());
    fs::create_symlink("../../dotfiles/tallowick.json", store.home.configFile());
    // The link has to keep its text as well as its kind: one rewritten to an absolute path would
    // still be a link, but no longer the user's.
    const auto linkIsIntact = [&] {
        return fs::is_symlink(store.home.configFile()) &&
               fs::read_symlink(store.home.configFile()) == "../../dotfiles/tallowick.json";
    };

    nlohmann::json record = pageRecord();
    record["settings"]["intervalSeconds"] = 42;
    ASSERT_TRUE(store.app.SaveConfig(record));
    EXPECT_TRUE(linkIsIntact());
    EXPECT_EQ(readFile(target), *marshalConfig(record));
    EXPECT_EQ(testing::modeOf(target), 0600u);
    EXPECT_EQ(store.app.configInForce()->settings.intervalSeconds, 42);
    auto backups = store.backups();
    ASSERT_EQ(backups.size(), 1u);
    const fs::path firstBackup = store.home.dataFolder() / backups.begin()->first;
    EXPECT_EQ(backups.begin()->second, users.dump(2));
    // Moving the link aside would have made a backup that leads to the file about to be
    // overwritten. symlink_status looks at the entry itself, so it tells a copy from a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(firstBackup)));
    EXPECT_EQ(testing::modeOf(firstBackup), 0600u);
    // The link and the first backup.
    EXPECT_EQ(store.folderNames().size(), 2u) << "a temporary file was left in the configuration folder";
    // A save through a link works beside the target too, so that folder is counted as well: the
    // target and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
        << "a temporary file was left beside the target";

    // The page's Reset: the text is copied away, the link stays and leads to the default, and the
    // reset configuration is saved through it.
    ASSERT_TRUE(store.app.BackupConfig());
    EXPECT_TRUE(linkIsIntact());
    backups = store.backups();
    ASSERT_EQ(backups.size(), 2u);
    // The second backup holds what the save wrote through the link, not the link and not the
    // user's first text.
    EXPECT_EQ(backups.rbegin()->second, *marshalConfig(record));
    auto fresh = store.app.GetConfig();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, defaultConfigText());
    ASSERT_TRUE(store.app.SaveConfig(nlohmann::json::parse(*fresh)));
    EXPECT_TRUE(linkIsIntact());
    // Compared with a stored text and not with marshalConfig, so a change in how the page's
    // default is written shows up here.
    EXPECT_EQ(readFile(target), golden("default_config_page.json"));
    // The target's private mode has outlasted a save, the reset and another save.
    EXPECT_EQ(testing::modeOf(target), 0600u);
}

TEST(Store, AnEntryThatIsNoReadableFileIsKeptAsideUnreadAndReplacedByANewFile) {
    constexpr std::uint64_t kTooLarge = kConfigFileSizeLimit + 1;
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        // Asked of the kept entry under its new name, so it must look at the entry itself. Opening
        // the FIFO or reading /dev/zero could go on for ever.
        std::function<bool(const fs::path&)> isIt;  // the entry, wherever it now stands
        std::string refusal;
    };
    const Case cases[] = {
        {"a FIFO", testing::makeFifo, [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); },
         "config.json is not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/zero"; },
         "config.json is not a regular file"},
        {"a socket", testing::makeSocket, [](const fs::path& p) { return fs::is_socket(fs::symlink_status(p)); },
         "config.json is not a regular file"},
        {"a file over 64 MiB", [&](const fs::path& p) { testing::makeSparseFile(p, kTooLarge); },
         [&](const fs::path& p) { return fs::is_regular_file(p) && fs::file_size(p) == kTooLarge; },
         "config.json is larger than 64 MiB"},
    };
    // Entries kept aside end in .broken, which tells them from backups; the counter appears only
    // when a name is already taken.
    const std::regex kept(R"(config_\d{8}_\d{6}(_\d+)?\.broken)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store store;
        const fs::path config = store.home.configFile();
        const nlohmann::json record = pageRecord();
        // Removes whatever the last operation wrote and puts the odd entry back. For a link,
        // remove takes the link and not its target, and it does not mind a path where nothing
        // stands.
        const auto placeEntry = [&] {
            fs::create_directories(config.parent_path());
            fs::remove(config);
            c.make(config);
        };
        // What each operation answers, and the name of the entry it kept aside.
        std::vector<std::string> answers;
        std::set<std::string> keptNames;
        // Finds the one name that is new since the last call, so it has to run exactly once after
        // each operation. Skip one, and the next call would count two. The sets are sorted, as
        // set_difference requires.
        const auto noteNewlyKept = [&] {
            std::set<std::string> found;
            for (const auto& name : store.folderNames())
                if (std::regex_match(name, kept)) found.insert(name);
            std::vector<std::string> added;
            std::set_difference(found.begin(), found.end(), keptNames.begin(), keptNames.end(),
                                std::back_inserter(added));
            keptNames = found;
            EXPECT_EQ(added.size(), 1u);
            // With nothing new, front() would be undefined. The empty string makes the comparison
            // of the sentence fail instead.
            return added.empty() ? std::string() : added.front();
        };

        placeEntry();
        // Reading only refuses and keeps nothing aside, so no name is noted here: one kept by
        // GetConfig would be counted with the save's and fail that check.
        auto got = store.app.GetConfig();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.refusal);

        ASSERT_TRUE(store.app.SaveConfig(record));
        // The name is not needed, but noting it sets the starting point for the next operation.
        noteNewlyKept();
        EXPECT_EQ(readFile(config), *marshalConfig(record));

        placeEntry();
        // The update runs before the expected sentence is built, because that sentence takes its
        // name from the entry the update has just kept.
        const std::string updated = configAnswer("Settings saved successfully", store.app.UpdateConfig(FullConfig{}));
        EXPECT_EQ(updated,
                  "Settings saved successfully. The unreadable config.json was kept as " + noteNewlyKept() + ".");
        EXPECT_EQ(readFile(config), encodeFullConfig(FullConfig{}));

        placeEntry();
        const std::string reset = configAnswer("success", store.app.ResetConfig());
        EXPECT_EQ(reset, "success. The unreadable config.json was kept as " + noteNewlyKept() + ".");
        EXPECT_EQ(readFile(config), defaultConfigText());
        EXPECT_EQ(*store.app.configInForce(), decodeConfig(defaultConfigText()).config);

        placeEntry();
        // Nothing is written in its place this time, so the path must be empty afterwards, without
        // even a link.
        ASSERT_TRUE(store.app.BackupConfig());
        noteNewlyKept();
        EXPECT_FALSE(fs::exists(fs::symlink_status(config)));

        // Four entries kept, none replacing another, each as it was; no backup holds any of them.
        EXPECT_EQ(keptNames.size(), 4u);
        for (const auto& name : keptNames) EXPECT_TRUE(c.isIt(store.home.dataFolder() / name)) << name;
        // By now config.json itself has been moved away, so a name ending in .json could only be a
        // backup of something that should not have been read.
        for (const auto& name : store.folderNames()) EXPECT_FALSE(name.ends_with(".json")) << name;
    }
}

TEST(Store, SaveThatCannotBackUpThePreviousFileDoesNotReplaceIt) {
    Store store;
    nlohmann::json previous = pageRecord();
    // 100000 characters pass the 65536 bytes allowed, so this time the copy fails and not the new
    // text.
    previous["targets"][0]["labelName"] = std::string(100000, 'p');
    store.placeConfig(previous.dump(2));
    const std::string previousText = readFile(store.home.configFile());
    const auto before = store.app.configInForce();

    // The small new text would fit under the limit; the copy of the large previous one does not.
    Result<void> saved;
    {
        FileSizeLimit limit(64 * 1024);
        saved = store.app.SaveConfig(pageRecord());
    }
    ASSERT_FALSE(saved);
    // The system's text for a file over the limit, which shows that the save failed for the reason
    // set up here.
    EXPECT_NE(saved.error().message.find("File too large"), std::string::npos) << saved.error().message;
    EXPECT_EQ(readFile(store.home.configFile()), previousText);
    // A copy cut short must not stay behind either, since it would look like a good backup.
    EXPECT_EQ(store.folderNames(), std::set<std::string>{"config.json"}) << "a backup or temporary file was left";
    EXPECT_EQ(store.app.configInForce(), before);
    EXPECT_TRUE(store.shell.events().empty());
    EXPECT_FALSE(store.app.restartChannel().pending());

    // Without the limit the same save goes through, and its backup holds the previous text.
    ASSERT_TRUE(store.app.SaveConfig(pageRecord()));
    ASSERT_EQ(store.backups().size(), 1u);
    EXPECT_EQ(store.backups().begin()->second, previousText);
}

TEST(Store, ResavingTextWithARepeatedSettingsObjectKeepsWhatItMeans) {
    Store store;
    const std::string text =
        R"({"settings":{"emailSMTP_Password":"hunter2","intervalSeconds":30,"emailSMTP_Host":"h"},)"
        R"("settings":{"emailSMTP_Host":"mail.test","logFileKeepDays":null},"targets":[]})";
    store.placeConfig(text);
    // A repeated object is merged member by member. The interval of 30 and the password come from
    // the first settings, while the second replaces the host h with mail.test. Taking only the
    // last object would lose the first two.
    FullConfig meant = decodeConfig(text).config;
    ASSERT_EQ(meant.settings.intervalSeconds, 30);

    // The save gets raw text and not parsed JSON: a parsed object holds one value per key, so the
    // repetition would be gone before the save could see it.
    auto saved = store.app.SaveConfig(readFile(store.home.configFile()));
    ASSERT_TRUE(saved) << saved.error().message;
    const std::string written = readFile(store.home.configFile());
    EXPECT_EQ(written.find("hunter2"), std::string::npos) << written;
    FullConfig running = *store.app.configInForce();
    EXPECT_TRUE(isProtectedPassword(running.settings.emailSMTP_Password));
    // Protection changes the stored password, so it is revealed in this copy before the whole
    // record is compared with what the original text meant.
    running.settings.emailSMTP_Password = revealPassword(running.settings.emailSMTP_Password);
    EXPECT_EQ(running, meant) << written;
}

}  // namespace
}  // namespace tallowick
