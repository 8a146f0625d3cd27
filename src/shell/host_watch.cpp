// SPDX-License-Identifier: GPL-3.0-or-later
#include "host_watch.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace tallowick::shell {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

// The system bus being reached for a watch that may be gone by the time it answers: the
// cancellable says so, and only then is the watch touched.
struct PendingBus {
    HostWatch* watch;
    GObjectPtr<GCancellable> cancelled;
};

}  // namespace

HostWatch::HostWatch(Callbacks callbacks) : callbacks_(std::move(callbacks)) {
    monitor_ = GObjectPtr<GNetworkMonitor>::adopt(
        G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default())));
    available_ = g_network_monitor_get_network_available(monitor_.get());
    networkHandler_ =
        g_signal_connect(monitor_.get(), "notify::network-available", G_CALLBACK(onNetworkChanged), this);
    if (callbacks_.networkAvailable) callbacks_.networkAvailable(available_);

    cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    auto* pending = new PendingBus{this, GObjectPtr<GCancellable>::adopt(G_CANCELLABLE(g_object_ref(cancellable_.get())))};
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_.get(), onSystemBus, pending);
}

HostWatch::~HostWatch() {
    g_signal_handler_disconnect(monitor_.get(), networkHandler_);
    g_cancellable_cancel(cancellable_.get());
    forgetSystemBus();
}

void HostWatch::onNetworkChanged(GObject* monitor, GParamSpec*, gpointer self) {
    auto* watch = static_cast<HostWatch*>(self);
    const bool available = g_network_monitor_get_network_available(G_NETWORK_MONITOR(monitor));
    if (available == watch->available_) return;
    watch->available_ = available;
    if (watch->callbacks_.networkAvailable) watch->callbacks_.networkAvailable(available);
}

void HostWatch::onSystemBus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingBus> pending(static_cast<PendingBus*>(data));
    GError* raw = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    if (g_cancellable_is_cancelled(pending->cancelled.get())) return;
    if (!bus) {
        // Usual in containers and minimal systems: sleep and wake simply go unreported.
        std::fprintf(stderr, "tallowick: no system bus, so sleep and wake go unnoticed (%s)\n",
                     error ? error->message : "unknown failure");
        return;
    }
    pending->watch->systemBus_ = std::move(bus);
    pending->watch->watchSleep(pending->watch->systemBus_.get());
}

void HostWatch::watchSleep(GDBusConnection* bus) {
    // The shared system bus connection ends the process when the bus goes away, unless told
    // otherwise; a restarted system bus is no reason for the monitor to stop.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    closedHandler_ = g_signal_connect(bus, "closed", G_CALLBACK(onSystemBusClosed), this);
    // From logind's own name only: anyone on the bus may send a signal that looks like it.
    sleepSubscription_ = g_dbus_connection_signal_subscribe(bus, kLogind, kLogindManager, "PrepareForSleep",
                                                            kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            onPrepareForSleep, this, nullptr);
}

void HostWatch::forgetSystemBus() {
    if (!systemBus_) return;
    // Once unsubscribed, a signal already queued for this context is dropped, not delivered.
    if (sleepSubscription_) g_dbus_connection_signal_unsubscribe(systemBus_.get(), sleepSubscription_);
    if (closedHandler_) g_signal_handler_disconnect(systemBus_.get(), closedHandler_);
    sleepSubscription_ = 0;
    closedHandler_ = 0;
    systemBus_.reset();
}

void HostWatch::onPrepareForSleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                                  GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(parameters, "(b)", &sleeping);
    auto* watch = static_cast<HostWatch*>(self);
    if (watch->callbacks_.preparingForSleep) watch->callbacks_.preparingForSleep(sleeping != FALSE);
}

void HostWatch::onSystemBusClosed(GDBusConnection*, gboolean, GError*, gpointer self) {
    std::fprintf(stderr, "tallowick: the system bus went away; sleep and wake go unnoticed from now on\n");
    static_cast<HostWatch*>(self)->forgetSystemBus();
}

}  // namespace tallowick::shell
