#pragma once

// The page bridge without the window: page messages in, scripts out. The shell hands every text
// message from the page to Bridge::receive and runs every script Bridge gives back in the page;
// everything between (decoding, running App's operations off the caller's thread, encoding the
// answer) lives here, so it is tested without GTK.
//
// Wire protocol (see frontend/src/bridge.js):
//   page → shell  {"kind":"call","id":7,"method":"GetConfig","args":[]}
//                 {"kind":"ready"}
//   shell → page  window.__tallowick.settle(7, true, <result>)  /  settle(7, false, "failure text")
//                 window.__tallowick.emit("newLog", <payload>)

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tallowick {

class App;

// What the page may ask of the shell itself rather than of App.
class ShellFacilities {
public:
    virtual ~ShellFacilities() = default;
    // Opens an http(s) address in the system browser. Runs on a bridge thread and may wait for
    // the desktop's answer; `stop` ends the wait when the program closes.
    virtual Result<void> openInBrowser(const std::string& url, std::stop_token stop) = 0;
    // Shows a folder of the program's in the desktop's file manager; waits like openInBrowser.
    virtual Result<void> openFolder(const std::string& path, std::stop_token stop) {
        (void)path;
        (void)stop;
        return fail("folders cannot be opened here");
    }
};

// Runs one bound operation: `args` (a JSON array) decoded into its parameters, the result encoded
// as JSON text, or the failure's text. Every exception ends here as a failure text.
Result<std::string> dispatchCall(App& app, ShellFacilities& facilities, std::string_view method,
                                 const nlohmann::json& args, std::stop_token stop = {}) noexcept;

// True for the addresses BrowserOpenURL may hand to the desktop: http and https only.
bool isBrowsableUrl(std::string_view url);

// One message from the page, decoded.
struct CallMessage {
    nlohmann::json id;  // a number or a text, echoed back unchanged
    std::string method;
    nlohmann::json args;  // always an array
    std::uint64_t document = 0;
};

// True for the calls that need no start-up to have run: they read nothing App loads (the version
// label, opening an address). Every other call waits for Bridge::open().
bool runsBeforeStartup(std::string_view method);
struct ReadyMessage {};
struct BadMessage {
    std::optional<nlohmann::json> id;  // set when the message can still be answered
    std::string reason;
};
using PageMessage = std::variant<CallMessage, ReadyMessage, BadMessage>;
PageMessage parsePageMessage(std::string_view text);

// Scripts for the page. JSON text is a JavaScript expression; the encoders below also escape
// U+2028/U+2029 and refuse text that is not one JSON value, so nothing can break out of the call.
std::string settleScript(const nlohmann::json& id, const Result<std::string>& outcome);
// std::nullopt when the payload is not JSON even after repair (the event is then dropped).
std::optional<std::string> eventScript(std::string_view name, const std::optional<std::string>& payloadJson);
// `json` as it may stand inside a script: valid JSON with U+2028/U+2029 escaped; std::nullopt
// when `json` is not one JSON value and cannot be repaired.
std::optional<std::string> scriptSafeJson(std::string_view json);

// The scripts on their way to the page (call answers and events), in one FIFO: whatever order
// they were pushed in, from whichever threads, is the order the page runs them in. Pushing never
// waits for the page. The window's thread drains the queue; `scheduleDrain` asks it to, once per
// batch (called outside the queue's lock, from the pushing thread).
class ScriptQueue {
public:
    explicit ScriptQueue(std::function<void()> scheduleDrain);

    // `document`: set for a call's answer, which only the document that made the call may run.
    void push(std::string script, std::optional<std::uint64_t> document = std::nullopt);

    // Everything pushed so far, as one script for the page now shown as `currentDocument`;
    // answers meant for another document are left out. Each script is fenced, so one that throws
    // does not stop the ones after it. Empty when there is nothing to run.
    std::string takeBatch(std::uint64_t currentDocument);

    // Drops the events queued so far (call answers stay).
    void dropEvents();

    // Drops what is queued; later pushes are ignored.
    void close();

private:
    struct Item {
        std::string script;
        std::optional<std::uint64_t> document;
    };
    std::function<void()> scheduleDrain_;
    std::mutex mu_;
    std::vector<Item> items_;
    bool drainScheduled_ = false;
    bool closed_ = false;
};

// The transport a Bridge talks through. Its functions are called from any thread, never block
// for long and never call back into the Bridge.
class BridgeTransport : public ShellFacilities {
public:
    // Runs `script` in the page, after every script handed over before it. `document` is the tag
    // given to receive() with the call being answered: an answer meant for a document that has
    // since been replaced (the page reloaded) must be dropped, not run in the new one.
    virtual void deliverScript(std::string script, std::uint64_t document) = 0;
    // The page's document is ready (called on the thread that called receive()).
    virtual void documentReady() = 0;
};

// Receives page messages and runs their calls on a few threads of its own, several at a time.
// Calls wait until open() (the shell opens the bridge once start-up has returned, so no call
// sees App before its configuration is in force; see runsBeforeStartup); close() ends the threads.
class Bridge {
public:
    Bridge(App& app, BridgeTransport& transport, std::size_t maxThreads = 4);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Takes one message from the page shown as `document` (a tag the transport chooses). Returns
    // at once: calls are queued, bad messages answered (or, without a usable id, logged on stderr
    // and dropped).
    void receive(std::string_view text, std::uint64_t document = 0);

    // Lets queued and later calls run.
    void open();

    // Waits for running calls, drops the queued ones and ends the threads. Later messages are
    // ignored. Idempotent.
    void close();

private:
    void workerLoop(std::stop_token stop);

    App& app_;
    BridgeTransport& transport_;
    const std::size_t maxThreads_;

    std::mutex mu_;
    std::condition_variable_any wake_;
    std::deque<CallMessage> queue_;
    std::vector<std::jthread> threads_;
    std::size_t idle_ = 0;
    bool open_ = false;
    bool closed_ = false;
};

}  // namespace tallowick
