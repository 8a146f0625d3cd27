// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The page bridge without the window: page messages in, scripts out. The shell hands every text
// message from the page to Bridge::receive and runs every script Bridge gives back in the page;
// everything between (decoding, running App's operations off the caller's thread, encoding the
// answer) happens here, so it is tested without GTK. The messages and scripts themselves are
// bridge_wire.h's, the operations bridge_operations.h's.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_operations.h"
#include "bridge_wire.h"

namespace tallowick {

class App;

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
