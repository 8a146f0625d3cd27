// SPDX-License-Identifier: GPL-3.0-or-later
// The page bridge with the real App on a temporary home: every bound operation by name, its
// result in JSON and its failure text, and the message handling around calls (bad messages,
// the start-up gate, several calls at once, scripts the page cannot be broken out of).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "bridge_operations.h"
#include "bridge_wire.h"
#include "config/config.h"
#include "script_queue.h"
#include "recording_shell.h"
#include "temp_home.h"
#include "../src/shell/delivery_pace.h"

namespace tallowick {
namespace {

using nlohmann::json;
using testing::readFile;
using testing::RecordingShell;
using testing::TempHome;
using testing::writeFile;

// Records what the bridge hands to the window and lets a test wait for it.
class FakeTransport final : public BridgeTransport {
public:
    void deliverScript(std::string script, std::uint64_t document) override {
        std::lock_guard lock(mu_);
        scripts_.push_back(std::move(script));
        documents_.push_back(document);
        cv_.notify_all();
    }
    void documentReady() override {
        std::lock_guard lock(mu_);
        ++ready_;
    }
    Result<void> openInBrowser(const std::string& url, std::stop_token) override {
        std::lock_guard lock(mu_);
        opened_.push_back(url);
        return {};
    }
    Result<void> openFolder(const std::string& path, std::stop_token) override {
        std::lock_guard lock(mu_);
        opened_.push_back("folder " + path);
        return {};
    }
    Result<void> quitProgram() override {
        std::lock_guard lock(mu_);
        opened_.push_back("quit");
        return {};
    }

    bool waitForScripts(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return scripts_.size() >= n; });
    }
    std::vector<std::string> scripts() {
        std::lock_guard lock(mu_);
        return scripts_;
    }
    std::vector<std::uint64_t> documents() {
        std::lock_guard lock(mu_);
        return documents_;
    }
    int readyCount() {
        std::lock_guard lock(mu_);
        return ready_;
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mu_);
        return opened_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> scripts_;
    std::vector<std::uint64_t> documents_;
    int ready_ = 0;
    std::vector<std::string> opened_;
};

// The arguments of a generated page call, read back as a JSON array. Succeeds only when the
// script is exactly prefix + comma-separated JSON values + ");", so nothing broke out of it.
json callArguments(const std::string& script, const std::string& function) {
    const std::string prefix = "window.__tallowick&&window.__tallowick." + function + "(";
    EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    const std::string inner = script.substr(prefix.size(), script.size() - prefix.size() - 2);
    return json::parse("[" + inner + "]");
}

struct Settled {
    json id;
    bool ok;
    json value;
};

Settled settled(const std::string& script) {
    json args = callArguments(script, "settle");
    EXPECT_EQ(args.size(), 3u) << script;
    return {args.at(0), args.at(1).get<bool>(), args.at(2)};
}

class BridgeTest : public ::testing::Test {
protected:
    Result<json> call(std::string_view method, json args = json::array()) {
        auto outcome = dispatchCall(app, transport, method, args);
        if (!outcome) return std::unexpected(outcome.error());
        return json::parse(*outcome);
    }

    // The data folder as a plain file: every write into it fails.
    void blockDataFolder() {
        std::filesystem::remove_all(home.dataFolder());
        std::filesystem::create_directories(home.dataFolder().parent_path());
        writeFile(home.dataFolder(), "in the way");
    }

    TempHome home;
    RecordingShell shell;
    App app{shell};
    FakeTransport transport;
};

TEST_F(BridgeTest, GetConfigWritesTheDefaultFileAndReturnsItsText) {
    ASSERT_FALSE(std::filesystem::exists(home.configFile()));
    auto result = call("GetConfig");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->is_string());
    EXPECT_EQ(result->get<std::string>(), defaultConfigText());
    EXPECT_EQ(readFile(home.configFile()), defaultConfigText());
}

TEST_F(BridgeTest, GetConfigReturnsTheStoredTextUnchangedEvenWhenNotJson) {
    const std::string stored = "{ not json \xff";
    writeFile(home.configFile(), stored);
    auto result = call("GetConfig");
    ASSERT_TRUE(result) << result.error().message;
    // Invalid UTF-8 cannot travel in JSON; it arrives as U+FFFD, the rest unchanged.
    EXPECT_EQ(result->get<std::string>(), "{ not json \xEF\xBF\xBD");
}

TEST_F(BridgeTest, OperationsWithoutResultCompleteWithNull) {
    for (const char* method : {"StartMonitor", "TriggerCheck", "BackupConfig"}) {
        SCOPED_TRACE(method);
        auto result = call(method);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(result->is_null());
    }
    app.waitForBackgroundTasks();
}

TEST_F(BridgeTest, GetAppInfoIsAnObjectHoldingOnlyTheVersion) {
    auto result = call("GetAppInfo");
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->is_object());
    EXPECT_EQ(result->size(), 1u);
    EXPECT_TRUE(std::regex_match(result->value("version", ""), std::regex(R"(v\d+\.\d+\.\d+)"))) << *result;
}

TEST_F(BridgeTest, ResetConfigAnswersSuccessAndWritesTheDefaults) {
    writeFile(home.configFile(), R"({"settings":{"intervalSeconds":5}})");
    auto result = call("ResetConfig");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "success");
    EXPECT_EQ(readFile(home.configFile()), defaultConfigText());
}

TEST_F(BridgeTest, SaveConfigWithTheRecordWritesItAndAnnouncesWhatWasReadBack) {
    json record = {{"settings", {{"intervalSeconds", 30}, {"emailSendTo", json::array()}}},
                   {"targets", json::array()}};
    auto result = call("SaveConfig", json::array({record}));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->is_null());

    auto written = json::parse(readFile(home.configFile()));
    EXPECT_EQ(written["settings"]["intervalSeconds"], 30);
    auto events = shell.events();
    // configUpdated, then the summary line over the targets now configured.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "configUpdated");
    ASSERT_TRUE(events[0].payload);
    EXPECT_EQ(json::parse(*events[0].payload)["settings"]["intervalSeconds"], 30);
    EXPECT_EQ(events[1].name, "summary");
}

TEST_F(BridgeTest, SaveConfigWithTextWritesTheTextItself) {
    const std::string text = "{\n  \"settings\": { \"intervalSeconds\": 45 },\n  \"targets\": []\n}";
    auto result = call("SaveConfig", json::array({text}));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(readFile(home.configFile()), text);
    EXPECT_EQ(app.configInForce()->settings.intervalSeconds, 45);
}

TEST_F(BridgeTest, SaveConfigRefusalsArriveAsTheFailureText) {
    writeFile(home.configFile(), defaultConfigText());
    const std::pair<json, std::string> refused[] = {
        {nullptr, "wrong type at the top level: expected an object, found null"},
        {"not json", decodeConfig("not json").error->message},
        {json::array(), "wrong type at the top level: expected an object, found a list"},
    };
    for (const auto& [payload, text] : refused) {
        SCOPED_TRACE(payload.dump());
        auto result = call("SaveConfig", json::array({payload}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, text);
    }
    EXPECT_EQ(readFile(home.configFile()), defaultConfigText());
    EXPECT_EQ(shell.count("configUpdated"), 0u);

    blockDataFolder();
    auto blocked = call("SaveConfig", json::array({json::object()}));
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().message.empty());
}

TEST_F(BridgeTest, UpdateConfigAnswersInWords) {
    json record = {{"settings", {{"intervalSeconds", 20}}}, {"targets", json::array()}};
    auto saved = call("UpdateConfig", json::array({record}));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, "Settings saved successfully");
    EXPECT_EQ(app.configInForce()->settings.intervalSeconds, 20);

    blockDataFolder();
    auto failed = call("UpdateConfig", json::array({record}));
    ASSERT_TRUE(failed) << "UpdateConfig must complete even when its save fails";
    ASSERT_TRUE(failed->is_string());
    EXPECT_TRUE(failed->get<std::string>().starts_with("Error: ")) << *failed;
}

TEST_F(BridgeTest, UpdateConfigArgumentIsDecodedByTheConfigRules) {
    // A key in another letter case is matched; a value of the wrong kind fails the call.
    json record = {{"Settings", {{"INTERVALSECONDS", 25}}}};
    auto saved = call("UpdateConfig", json::array({record}));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(app.configInForce()->settings.intervalSeconds, 25);

    auto mismatch = call("UpdateConfig", json::array({{{"settings", {{"intervalSeconds", "soon"}}}}}));
    ASSERT_FALSE(mismatch);
    EXPECT_NE(mismatch.error().message.find("intervalSeconds"), std::string::npos) << mismatch.error().message;
}

TEST_F(BridgeTest, StoreFailuresFailTheCallWithTheirText) {
    std::filesystem::create_directories(home.configFile());  // a folder where the file belongs
    auto get = call("GetConfig");
    ASSERT_FALSE(get);
    EXPECT_FALSE(get.error().message.empty());

    blockDataFolder();
    auto reset = call("ResetConfig");
    ASSERT_TRUE(reset) << "ResetConfig must complete even when its write fails";
    EXPECT_TRUE(reset->get<std::string>().starts_with("Error: ")) << *reset;
}

TEST_F(BridgeTest, UnknownOperationsAndWrongArgumentsFailWithAText) {
    struct Case {
        std::string method;
        json args;
        std::string expected;  // a part of the failure text
    };
    const std::vector<Case> cases = {
        {"Nope", json::array(), "no operation named \"Nope\""},
        {"getConfig", json::array(), "no operation named"},  // names are exact
        {"startup", json::array(), "no operation named"},    // internal operations are not bound
        {"GetConfig", json::array({1}), "takes 0 arguments, got 1"},
        {"SaveConfig", json::array(), "takes 1 argument, got 0"},
        {"SaveConfig", json::array({1, 2}), "takes 1 argument, got 2"},
        {"UpdateConfig", json::array(), "takes 1 argument, got 0"},
        {"UpdateConfig", json::array({json::array()}), ""},  // not an object: a decoding failure
        {"GetAppInfo", json::object(), "must be a list"},
        {"BrowserOpenURL", json::array({5}), "as text"},
        {"BrowserOpenURL", json::array({"file:///etc/passwd"}), "only http and https"},
        {"BrowserOpenURL", json::array({"javascript:alert(1)"}), "only http and https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.args.dump());
        auto outcome = dispatchCall(app, transport, c.method, c.args);
        ASSERT_FALSE(outcome);
        EXPECT_FALSE(outcome.error().message.empty());
        EXPECT_NE(outcome.error().message.find(c.expected), std::string::npos) << outcome.error().message;
    }
    EXPECT_TRUE(transport.opened().empty());
    EXPECT_TRUE(shell.events().empty());
}

// The page shows these texts as they are. The list is checked before the name, the count before
// the kinds, and arguments in order: the first mistake is the one reported, and nothing runs.
TEST_F(BridgeTest, ArgumentMistakesFailWithTheirExactText) {
    struct Case {
        std::string method;
        json args;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"Nope", json::object(), "arguments of Nope must be a list"},
        {"\xC3\x9cnknown\xff", json::array(), R"(no operation named "\u00dcnknown\ufffd")"},
        {"ClearHistory", json::array({nullptr}), "ClearHistory takes 0 arguments, got 1"},
        {"SetAutostart", json::array(), "SetAutostart takes 1 argument, got 0"},
        {"GetTargetHistory", json::array({5, "x"}), "GetTargetHistory takes 3 arguments, got 2"},
        {"GetTargetHistory", json::array({1, 0, 0}), "GetTargetHistory takes a target key as text"},
        {"GetTargetHistory", json::array({"k", 1e300, 0}), "GetTargetHistory takes times as milliseconds since 1970"},
        {"ExportHistoryCsv", json::array({"k", 0, "later"}), "ExportHistoryCsv takes times as milliseconds since 1970"},
        {"GetMails", json::array({"10"}), "GetMails takes the number of mails to list"},
        {"SendTestMail", json::array({json::array()}), "SendTestMail takes the mail settings as an object"},
        {"SetPaused", json::array({1, true}), "SetPaused takes a target key and true or false"},
        {"SetPaused", json::array({"k", "yes"}), "SetPaused takes a target key and true or false"},
        {"SetMuted", json::array({"k", 1797577200000.0}), "SetMuted takes a target key and the end of the mute as text"},
        {"SetMuted", json::array({"k", nullptr}), "SetMuted takes a target key and the end of the mute as text"},
        {"SetMuted", json::array({"k", "tomorrow 08:00"}),
         R"(a mute lasts until a time such as 2026-12-18T07:00:00Z (or "" to unmute), not "tomorrow 08:00")"},
        {"SetAutostart", json::array({1}), "SetAutostart takes true or false"},
        {"OpenFolder", json::array({nullptr}), "OpenFolder takes config, log or history"},
        {"BrowserOpenURL", json::array({true}), "BrowserOpenURL takes an address as text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.args.dump(-1, ' ', true, json::error_handler_t::replace));
        auto outcome = dispatchCall(app, transport, c.method, c.args);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, c.failure);
    }
    EXPECT_TRUE(transport.opened().empty());
    EXPECT_TRUE(shell.events().empty());
    EXPECT_FALSE(std::filesystem::exists(home.configFile()));
}

TEST_F(BridgeTest, BrowserOpenUrlHandsHttpAddressesToTheShell) {
    auto outcome = call("BrowserOpenURL", json::array({"HTTPS://example.com/about"}));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->is_null());
    EXPECT_EQ(transport.opened(), std::vector<std::string>{"HTTPS://example.com/about"});

    for (const char* url : {"http://example.com", "https://a.example/x?y=1"}) EXPECT_TRUE(isBrowsableUrl(url)) << url;
    for (const char* url : {"", "http://", "https:", "ftp://example.com", "about:blank", "https://a b.example",
                            "https://example.com/\n", "tallowick://app/index.html"})
        EXPECT_FALSE(isBrowsableUrl(url)) << url;
}

TEST_F(BridgeTest, TheProgramsFilesAreNamedAndTheirFoldersOpenedByKindOnly) {
    auto paths = call("GetPaths");
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ(*paths, (json{{"config", home.configFile().string()},
                            {"log", home.logFile().string()},
                            {"history", (home.root() / ".local/share/Tallowick/history.sqlite3").string()}}));

    for (const char* kind : {"config", "log", "history"}) ASSERT_TRUE(call("OpenFolder", json::array({kind}))) << kind;
    EXPECT_EQ(transport.opened(),
              (std::vector<std::string>{"folder " + home.dataFolder().string(), "folder " + home.logFolder().string(),
                                        "folder " + (home.root() / ".local/share/Tallowick").string()}));
    // The page names a kind, never a path.
    for (const json& bad : {json("/etc"), json("../config"), json(1)}) EXPECT_FALSE(call("OpenFolder", json::array({bad})));
    EXPECT_EQ(transport.opened().size(), 3u);

    auto defaults = call("GetDefaultConfig");
    ASSERT_TRUE(defaults) << defaults.error().message;
    EXPECT_EQ(*defaults, json(defaultConfigText()));
}

TEST_F(BridgeTest, ThePagesViewIsRememberedInTheWindowFileAndQuitEndsTheProgramThroughTheShell) {
    EXPECT_EQ(call("GetLastView"), json("log"));
    ASSERT_TRUE(call("RememberView", json::array({"board"})));
    EXPECT_EQ(call("GetLastView"), json("board"));
    const std::filesystem::path file = home.root() / ".local/share/Tallowick/window.json";
    EXPECT_EQ(decodeWindowState(readFile(file)).view, "board");
    // Neither needs the configuration: the page asks before start-up has run.
    EXPECT_TRUE(runsBeforeStartup("GetLastView"));
    EXPECT_TRUE(runsBeforeStartup("RememberView"));

    for (const json& bad : {json("mail"), json(""), json(1)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(call("RememberView", json::array({bad})));
    }
    EXPECT_EQ(call("GetLastView"), json("board"));

    ASSERT_TRUE(call("Quit"));
    EXPECT_EQ(transport.opened(), std::vector<std::string>{"quit"});
}

class BridgeMessagesTest : public BridgeTest {
protected:
    Bridge bridge{app, transport};
};

TEST_F(BridgeMessagesTest, CallsWaitForStartUpThenAllAreAnswered) {
    bridge.receive(R"({"kind":"call","id":1,"method":"GetConfig","args":[]})", 5);
    bridge.receive(R"({"kind":"call","id":"two","method":"GetAppInfo","args":[]})", 5);
    // Start-up has not returned: only the version, which needs nothing loaded, is answered.
    ASSERT_TRUE(transport.waitForScripts(1));
    EXPECT_EQ(settled(transport.scripts()[0]).id, "two");
    EXPECT_FALSE(std::filesystem::exists(home.configFile()));

    bridge.open();
    constexpr int kMore = 20;
    for (int i = 0; i < kMore; ++i)
        bridge.receive(json{{"kind", "call"}, {"id", 100 + i}, {"method", "GetConfig"}}.dump(), 6);
    ASSERT_TRUE(transport.waitForScripts(2 + kMore));

    std::map<std::string, Settled> byId;
    for (const auto& script : transport.scripts()) {
        auto s = settled(script);
        byId[s.id.dump()] = s;
    }
    ASSERT_EQ(byId.size(), 2u + kMore);  // every call answered once, ids written back as sent
    EXPECT_TRUE(byId.at("1").ok);
    EXPECT_EQ(byId.at("1").value, defaultConfigText());
    EXPECT_TRUE(byId.at("\"two\"").value.contains("version"));
    for (int i = 0; i < kMore; ++i) EXPECT_EQ(byId.at(std::to_string(100 + i)).value, defaultConfigText());
    // Each answer carries the document its call came from.
    auto documents = transport.documents();
    EXPECT_EQ(std::count(documents.begin(), documents.end(), 5u), 2);
    EXPECT_EQ(std::count(documents.begin(), documents.end(), 6u), kMore);
}

TEST_F(BridgeMessagesTest, BadMessagesAreAnsweredWhenTheyCarryAnId) {
    bridge.open();
    struct Case {
        std::string message;
        json id;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"call","id":1,"method":"Nope","args":[]})", 1},
        {R"({"kind":"call","id":2,"args":[]})", 2},
        {R"({"kind":"call","id":3,"method":7})", 3},
        {R"({"kind":"call","id":4,"method":"SaveConfig","args":"x"})", 4},
        {R"({"kind":"launch","id":5,"method":"GetConfig"})", 5},
        {R"({"id":6,"method":"GetConfig"})", 6},
    };
    for (const auto& c : cases) bridge.receive(c.message);
    ASSERT_TRUE(transport.waitForScripts(cases.size()));
    std::map<std::string, Settled> byId;
    for (const auto& script : transport.scripts()) {
        auto s = settled(script);
        byId[s.id.dump()] = s;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(byId.contains(c.id.dump()));
        EXPECT_FALSE(byId[c.id.dump()].ok);
        ASSERT_TRUE(byId[c.id.dump()].value.is_string());
        EXPECT_FALSE(byId[c.id.dump()].value.get<std::string>().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(home.configFile()));
}

TEST_F(BridgeMessagesTest, MessagesWithoutAUsableIdAreDroppedAndReadyIsPassedOn) {
    bridge.open();
    for (const char* message : {"", "not json", "[1,2]", "null", R"({"kind":"call","method":"GetConfig"})",
                                R"({"kind":"call","id":null,"method":"GetConfig"})",
                                R"({"kind":"call","id":{"a":1},"method":"GetConfig"})"})
        bridge.receive(message);
    bridge.receive(R"({"kind":"ready"})");
    bridge.receive(R"({"kind":"ready"})");
    // A call after them all: once it is answered, the earlier ones would have been too.
    bridge.receive(R"({"kind":"call","id":9,"method":"GetAppInfo"})");
    ASSERT_TRUE(transport.waitForScripts(1));
    auto scripts = transport.scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(settled(scripts[0]).id, 9);
    EXPECT_TRUE(settled(scripts[0]).ok);
    EXPECT_EQ(transport.readyCount(), 2);
}

TEST_F(BridgeMessagesTest, InvalidUtf8InAMessageBecomesReplacementCharacters) {
    bridge.open();
    // The argument is config text whose webViewURL holds the byte 0xFF.
    bridge.receive(R"({"kind":"call","id":1,"method":"SaveConfig","args":["{\"settings\":{\"webViewURL\":\"a)"
                   "\xff"
                   R"(\"}}"]})");
    ASSERT_TRUE(transport.waitForScripts(1));
    auto s = settled(transport.scripts()[0]);
    EXPECT_TRUE(s.ok) << s.value;
    EXPECT_EQ(app.configInForce()->settings.webViewURL, "a\xEF\xBF\xBD");
}

TEST_F(BridgeMessagesTest, CloseDropsQueuedCallsAndIgnoresLaterMessages) {
    bridge.receive(R"({"kind":"call","id":1,"method":"GetConfig"})");
    bridge.close();
    bridge.receive(R"({"kind":"call","id":2,"method":"GetConfig"})");
    bridge.open();
    EXPECT_TRUE(transport.scripts().empty());
    EXPECT_FALSE(std::filesystem::exists(home.configFile()));
}

TEST(BridgeScripts, NothingBreaksOutOfTheGeneratedCalls) {
    const std::string hostile = "\");alert(1);//\xE2\x80\xA8</script>\\";
    auto failure = settleScript(json(7), fail(hostile));
    EXPECT_EQ(failure.find("\xE2\x80\xA8"), std::string::npos);
    auto s = settled(failure);
    EXPECT_EQ(s.id, 7);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.value, hostile);

    // A result is JSON text from the operation; line separators are escaped, the value kept.
    auto result = settleScript(json("x"), Result<std::string>(json("a\xE2\x80\xA8" "b\xE2\x80\xA9").dump()));
    EXPECT_EQ(result.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(settled(result).value, "a\xE2\x80\xA8" "b\xE2\x80\xA9");

    auto event = eventScript("newLog\");x(\"", json(hostile).dump());
    ASSERT_TRUE(event);
    auto args = callArguments(*event, "emit");
    EXPECT_EQ(args, json::array({"newLog\");x(\"", hostile}));

    auto bare = eventScript("batchStart", std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_EQ(callArguments(*bare, "emit"), json::array({"batchStart"}));
}

TEST(BridgeScripts, PayloadsThatAreNotOneJsonValueNeverReachThePage) {
    for (const char* payload : {"1); alert(1); (1", "{\"a\":1} {\"b\":2}", "", "undefined", "{\"a\":}"}) {
        SCOPED_TRACE(payload);
        EXPECT_FALSE(eventScript("newLog", std::string(payload)));
        EXPECT_FALSE(scriptSafeJson(payload));
    }
    // Invalid UTF-8 inside an otherwise good payload is repaired, not dropped.
    auto repaired = eventScript("newLog", std::string("\"line \xff\""));
    ASSERT_TRUE(repaired);
    EXPECT_EQ(callArguments(*repaired, "emit")[1], "line \xEF\xBF\xBD");
}

// The scripts of one batch, unfenced, in order.
std::vector<std::string> batchScripts(const std::string& batch) {
    std::vector<std::string> scripts;
    const std::string open = "try{", close = "}catch(e){console.error(e)}\n";
    for (std::size_t at = 0; at < batch.size();) {
        EXPECT_EQ(batch.compare(at, open.size(), open), 0) << batch.substr(at);
        auto end = batch.find(close, at);
        if (end == std::string::npos) break;
        scripts.push_back(batch.substr(at + open.size(), end - at - open.size()));
        at = end + close.size();
    }
    return scripts;
}

TEST(ScriptQueue, KeepsEachThreadsOrderAndNeverFloodsTheWindowThread) {
    // The window's thread: runs one drain per request, as the GTK main loop would.
    std::mutex mu;
    std::condition_variable_any cv;
    int drainRequests = 0;
    ScriptQueue queue([&] {
        std::lock_guard lock(mu);
        ++drainRequests;
        cv.notify_all();
    });

    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::string> received;
    int drainsDone = 0;
    std::jthread window([&](std::stop_token stop) {
        for (;;) {
            {
                std::unique_lock lock(mu);
                if (!cv.wait(lock, stop, [&] { return drainRequests > drainsDone; })) return;
                ++drainsDone;
            }
            for (auto& script : batchScripts(queue.takeBatch(0))) received.push_back(script);
            std::lock_guard lock(mu);
            cv.notify_all();
        }
    });
    {
        std::vector<std::jthread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([&queue, t] {
                for (int i = 0; i < kEach; ++i) queue.push(std::to_string(t) + ":" + std::to_string(i));
            });
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return drainsDone == drainRequests; }));
    }
    // The last drain may still be running: take what is left after it.
    window.request_stop();
    window.join();
    for (auto& script : batchScripts(queue.takeBatch(0))) received.push_back(script);

    ASSERT_EQ(received.size(), std::size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& script : received) {
        const int t = std::stoi(script.substr(0, script.find(':')));
        const int i = std::stoi(script.substr(script.find(':') + 1));
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    EXPECT_LE(drainRequests, kThreads * kEach);
    EXPECT_GE(drainRequests, 1);
}

TEST(ScriptQueue, AnswersForAReplacedDocumentAreDroppedAndCloseStopsEverything) {
    int requests = 0;
    ScriptQueue queue([&] { ++requests; });
    queue.push("answer(1)", 1);
    queue.push("event()");
    queue.push("answer(2)", 2);
    EXPECT_EQ(requests, 1);  // one request until the queue is drained
    EXPECT_EQ(batchScripts(queue.takeBatch(2)), (std::vector<std::string>{"event()", "answer(2)"}));
    EXPECT_EQ(queue.takeBatch(2), "");

    queue.push("event()");
    EXPECT_EQ(requests, 2);
    queue.close();
    queue.push("late()");
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(queue.takeBatch(2), "");
}

// ---- When queued scripts go to the page (the window shell's pacing, tested on a made-up clock) ----

using shell::DeliveryPace;
using std::chrono::milliseconds;

TEST(DeliveryPaceTest, WhatWaitsAndForHowLong) {
    const DeliveryPace::Clock::time_point sentAt{std::chrono::seconds(100)};
    struct Case {
        const char* what;
        milliseconds after;  // since the last delivery
        bool answer;
        milliseconds wait;
    };
    const Case cases[] = {
        {"an event after a quiet spell goes at once", DeliveryPace::kStreamGap + milliseconds(150), false,
         milliseconds(0)},
        {"an event just as the gap ends goes at once", DeliveryPace::kStreamGap, false, milliseconds(0)},
        {"an event in a stream waits for the rest of the gap", milliseconds(100), false,
         DeliveryPace::kStreamGap - milliseconds(100)},
        {"an event right after a delivery waits the whole gap", milliseconds(0), false, DeliveryPace::kStreamGap},
        {"an answer waits at most a frame", milliseconds(5), true, milliseconds(11)},
        {"an answer in a stream of events does not wait for the gap", milliseconds(100), true, milliseconds(0)},
    };
    for (const Case& c : cases) {
        DeliveryPace pace;
        pace.sent(sentAt);
        EXPECT_EQ(pace.wait(sentAt + c.after, c.answer), c.wait) << c.what;
    }
    DeliveryPace fresh;
    EXPECT_EQ(fresh.wait(sentAt, false), milliseconds(0)) << "the first event of all goes at once";
}

// Rows arriving every 100 ms, run the way the shell runs its drain timer: the first row shows at
// once, no row waits longer than the gap, deliveries are at least the gap apart, and every row
// goes out exactly once, in order.
TEST(DeliveryPaceTest, AStreamOfRowsGoesOutInBunchesWithoutLosingOrDelayingAny) {
    DeliveryPace pace;
    const DeliveryPace::Clock::time_point start{std::chrono::seconds(50)};
    std::optional<DeliveryPace::Clock::time_point> due;
    std::vector<int> queued, delivered;
    std::vector<DeliveryPace::Clock::time_point> queuedAt, deliveries;
    milliseconds longestWait{0};
    auto deliver = [&](DeliveryPace::Clock::time_point now) {
        for (auto at : queuedAt) longestWait = std::max(longestWait, std::chrono::duration_cast<milliseconds>(now - at));
        delivered.insert(delivered.end(), queued.begin(), queued.end());
        queued.clear();
        queuedAt.clear();
        deliveries.push_back(now);
        pace.sent(now);
        due.reset();
    };
    const int rows = 40;
    for (int row = 0; row < rows; ++row) {
        const auto now = start + milliseconds(100) * row;
        if (due && *due <= now) deliver(*due);
        queued.push_back(row);
        queuedAt.push_back(now);
        if (due) continue;  // the drain already set takes this row too
        const auto wait = pace.wait(now, false);
        if (wait == milliseconds(0))
            deliver(now);
        else
            due = now + wait;
    }
    if (due) deliver(*due);

    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.front(), start) << "the first row shows at once";
    EXPECT_LE(longestWait, DeliveryPace::kStreamGap);
    for (std::size_t i = 1; i < deliveries.size(); ++i)
        EXPECT_GE(deliveries[i] - deliveries[i - 1], DeliveryPace::kStreamGap) << "delivery " << i;
    EXPECT_LE(deliveries.size(), std::size_t(rows) * 100 / 250 + 2) << "far fewer repaints than rows";
    std::vector<int> expected(rows);
    for (int i = 0; i < rows; ++i) expected[i] = i;
    EXPECT_EQ(delivered, expected);
}

}  // namespace
}  // namespace tallowick
