// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the computer itself is doing, as the desktop tells it: whether it has a network at all
// (GLib's network monitor, which follows the kernel's routes or NetworkManager) and when it is
// about to sleep or has just woken (logind's PrepareForSleep on the system bus). A laptop without
// a network, or one just woken, sees every site fail at once; this news lets App tell that apart
// from sites that are down.

#include <functional>

#include <gio/gio.h>

#include "glib_util.h"

namespace tallowick::shell {

class HostWatch {
public:
    struct Callbacks {
        std::function<void(bool available)> networkAvailable;
        std::function<void(bool sleeping)> preparingForSleep;  // true: about to sleep; false: woken
    };

    // Reports whether there is a network at once, from the constructor, then on every change. Sleep
    // and wake are reported once the system bus has been reached, without waiting for it here;
    // without a system bus (or without logind on it) there is simply no such news. Everything is
    // called on the thread that made the watch, from its main context, which must be the default
    // one or that thread's own.
    explicit HostWatch(Callbacks callbacks);
    // No callback runs once this has returned.
    ~HostWatch();
    HostWatch(const HostWatch&) = delete;
    HostWatch& operator=(const HostWatch&) = delete;

private:
    void watchSleep(GDBusConnection* bus);
    void forgetSystemBus();

    static void onNetworkChanged(GObject* monitor, GParamSpec* property, gpointer self);
    static void onSystemBus(GObject* source, GAsyncResult* result, gpointer pending);
    static void onPrepareForSleep(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
                                  const char* signal, GVariant* parameters, gpointer self);
    static void onSystemBusClosed(GDBusConnection* bus, gboolean vanished, GError* error, gpointer self);

    Callbacks callbacks_;
    GObjectPtr<GNetworkMonitor> monitor_;
    gulong networkHandler_ = 0;
    bool available_ = true;
    GObjectPtr<GCancellable> cancellable_;  // the system bus being reached
    GObjectPtr<GDBusConnection> systemBus_;
    guint sleepSubscription_ = 0;
    gulong closedHandler_ = 0;
};

}  // namespace tallowick::shell
