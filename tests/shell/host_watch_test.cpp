// SPDX-License-Identifier: GPL-3.0-or-later
// The sleep and wake news as a desktop's logind sends it, on a private system bus of the test's own:
// the watch hears logind's name and nobody else's, says nothing once it is gone, and keeps the
// process alive when the system bus itself goes away.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_watch.h"

namespace tallowick::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the default main context until `condition` holds; false after `limit`.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// A dbus-daemon of the test's own, with no service files and no policy in the way.
class PrivateBus {
public:
    PrivateBus() {
        char folderTemplate[] = "/tmp/tallowick-bus-XXXXXX";
        folder_ = mkdtemp(folderTemplate);
        const fs::path config = folder_ / "bus.conf";
        FILE* out = std::fopen(config.c_str(), "w");
        std::fputs("<busconfig><type>system</type><listen>unix:tmpdir=/tmp</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                   out);
        std::fclose(out);
        const std::string configArgument = "--config-file=" + config.string();
        const char* argv[] = {"dbus-daemon", configArgument.c_str(), "--nofork", "--print-address=1", nullptr};
        int output = -1;
        GError* error = nullptr;
        const bool started = g_spawn_async_with_pipes(
            nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
            nullptr, nullptr, &pid_, nullptr, &output, nullptr, &error);
        if (!started) {
            ADD_FAILURE() << "dbus-daemon did not start: " << (error ? error->message : "?");
            g_clear_error(&error);
            return;
        }
        FILE* printed = fdopen(output, "r");
        char line[1024] = {};
        if (std::fgets(line, sizeof line, printed)) address_ = line;
        std::fclose(printed);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
        if (address_.empty()) ADD_FAILURE() << "dbus-daemon printed no address";
    }
    ~PrivateBus() {
        stop();
        fs::remove_all(folder_);
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
    }
    const std::string& address() const { return address_; }

    // A connection of its own to the bus, as a peer of the watch (logind, or an impostor).
    GDBusConnection* connect() const {
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) ADD_FAILURE() << "cannot connect to the private bus: " << error->message;
        g_clear_error(&error);
        return connection;
    }

private:
    fs::path folder_;
    GPid pid_ = 0;
    std::string address_;
};

void emitPrepareForSleep(GDBusConnection* sender, bool sleeping) {
    GError* error = nullptr;
    g_dbus_connection_emit_signal(sender, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", sleeping), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    // A round trip to the bus: everything sent before it has been routed once it returns, so what
    // this connection sends next reaches the watch after it.
    GVariant* reply = g_dbus_connection_call_sync(sender, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
}

struct Heard {
    std::vector<bool> network;
    std::vector<bool> sleep;
    HostWatch::Callbacks callbacks() {
        return {[this](bool available) { network.push_back(available); },
                [this](bool sleeping) { sleep.push_back(sleeping); }};
    }
};

TEST(HostWatch, FollowsLogindAloneAndOutlivesTheSystemBus) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    // The plain monitor, which always sees a network: this test is about the bus.
    setenv("GIO_USE_NETWORK_MONITOR", "base", 1);

    GDBusConnection* logind = bus.connect();
    GDBusConnection* impostor = bus.connect();
    ASSERT_TRUE(logind && impostor);
    GError* error = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(
        logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    ASSERT_NE(owned, nullptr) << error->message;
    g_variant_unref(owned);

    Heard heard;
    auto watch = std::make_unique<HostWatch>(heard.callbacks());
    EXPECT_EQ(heard.network, std::vector<bool>{true}) << "the network is reported at once, from the constructor";

    // The watch reaches the bus and subscribes in the background: logind says it sleeps until the
    // watch hears it, then that it woke, after every sleep sent.
    ASSERT_TRUE(waitUntil([&] {
        if (heard.sleep.empty()) emitPrepareForSleep(logind, true);
        return !heard.sleep.empty();
    })) << "PrepareForSleep(true) from logind never reached the watch";
    emitPrepareForSleep(logind, false);
    ASSERT_TRUE(waitUntil([&] { return !heard.sleep.back(); }));
    for (std::size_t i = 0; i + 1 < heard.sleep.size(); ++i) EXPECT_TRUE(heard.sleep[i]) << "signal " << i;

    // A peer that does not own logind's name is not logind; what logind says after it is heard.
    std::size_t before = heard.sleep.size();
    emitPrepareForSleep(impostor, true);
    emitPrepareForSleep(logind, true);
    ASSERT_TRUE(waitUntil([&] { return heard.sleep.size() > before; }));
    EXPECT_EQ(heard.sleep.size(), before + 1) << "the impostor's signal was taken for logind's";
    emitPrepareForSleep(logind, false);
    ASSERT_TRUE(waitUntil([&] { return !heard.sleep.back(); }));

    // A watch that is gone hears nothing more, while one still there does.
    Heard other;
    auto second = std::make_unique<HostWatch>(other.callbacks());
    ASSERT_TRUE(waitUntil([&] {
        if (other.sleep.empty()) emitPrepareForSleep(logind, true);
        return !other.sleep.empty();
    }));
    emitPrepareForSleep(logind, false);
    ASSERT_TRUE(waitUntil([&] { return !other.sleep.back() && !heard.sleep.back(); }));
    watch.reset();
    before = heard.sleep.size();
    emitPrepareForSleep(logind, true);
    ASSERT_TRUE(waitUntil([&] { return other.sleep.back(); }));
    EXPECT_EQ(heard.sleep.size(), before) << "a destroyed watch was still called";

    // The system bus going away closes the shared connection, which GLib would follow with
    // SIGTERM to the whole process unless the watch had said otherwise: the test would die here.
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    bool closed = false;
    g_signal_connect(shared, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &closed);
    bus.stop();
    ASSERT_TRUE(waitUntil([&] { return closed; })) << "the system bus connection never closed";
    second.reset();
    g_object_unref(shared);
    g_object_unref(impostor);
    g_object_unref(logind);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("GIO_USE_NETWORK_MONITOR");
}

}  // namespace
}  // namespace tallowick::shell
