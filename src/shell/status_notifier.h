// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's icon in the desktop's status area, for a monitor that runs on without its window:
// a StatusNotifierItem (/StatusNotifierItem) with a com.canonical.dbusmenu menu (/MenuBar),
// written directly over GDBus. The item lives under a well-known name of its own
// (org.kde.StatusNotifierItem-PID-N), which is what it registers with the desktop's
// StatusNotifierWatcher: giving the name up is how an item leaves the status area while the
// process goes on. Without a watcher on the bus the objects wait unseen; a watcher that comes (or
// comes back) gets the registration then. Only the thread of the default main context uses it, and
// nothing here ever waits for the bus.

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "glib_util.h"
#include "status_look.h"
#include "status_menu.h"

namespace tallowick::shell {

class StatusNotifier {
public:
    // What the menu's items and a click on the icon do; each is called on the main context's
    // thread, once the call that asked for it has its answer.
    struct Actions {
        std::function<void()> open;      // a click on the icon, and "Open"
        std::function<void()> checkNow;
        std::function<void()> muteAll;   // "Mute all for 1 hour"
        std::function<void()> quit;
    };

    StatusNotifier(GDBusConnection* bus, Actions actions);
    // Leaves the status area; no action is called once this has returned.
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Shown: exported, named and registered with every watcher that comes; hidden: gone from the
    // bus. Idempotent.
    void setShown(bool shown);
    // The icon, attention and tooltip; the menu's first line is the tooltip's text.
    void setLook(const StatusLook& look);

private:
    enum MenuId { kSummaryLine = 1, kOpen = 3, kCheckNow = 4, kMuteAll = 5, kQuit = 7 };

    void show();
    void hide();
    void registerWithWatcher(const char* owner);
    void emitItemSignal(const char* name, GVariant* parameters = nullptr);
    void act(int menuId);

    GVariant* itemProperty(const char* name);
    GVariant* menuProperty(const char* name);
    void itemCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void menuCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);

    static void onNameAcquired(GDBusConnection* bus, const char* name, gpointer self);
    static void onNameLost(GDBusConnection* bus, const char* name, gpointer self);
    static void onWatcherAppeared(GDBusConnection* bus, const char* name, const char* owner, gpointer self);
    static void onWatcherVanished(GDBusConnection* bus, const char* name, gpointer self);

    GObjectPtr<GDBusConnection> bus_;
    Actions actions_;
    GDBusNodeInfo* itemInfo_ = nullptr;
    GDBusNodeInfo* menuInfo_ = nullptr;

    bool shown_ = false;
    std::string name_;  // the well-known name while shown
    unsigned serial_ = 0;  // the N of the names taken so far
    guint itemObject_ = 0;
    guint menuObject_ = 0;
    guint nameOwner_ = 0;
    guint watcherWatch_ = 0;
    // Cancelled when the icon is hidden or gone: the answers to calls made before are dropped.
    GObjectPtr<GCancellable> cancellable_;

    StatusLook look_;
    std::vector<MenuEntry> menu_;
    guint32 revision_ = 1;  // of the menu's layout
};

}  // namespace tallowick::shell
