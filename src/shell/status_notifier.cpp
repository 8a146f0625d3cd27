// SPDX-License-Identifier: GPL-3.0-or-later
#include "status_notifier.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace tallowick::shell {
namespace {

// Puts an icon and its menu on the session bus as two objects and answers the calls the status
// area makes on them. Showing runs as a chain: show() exports both objects and asks for a name,
// the granted name starts a watch for the watcher, and a watcher that appears is sent the
// registration. hide() takes the same state down, whatever part of it exists. setLook() stores the
// new look and announces it by signals, while property reads and menu calls answer from that
// stored state when asked. Clicks come in through itemCall() or menuCall() and end in one of the
// callbacks handed to the constructor.
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kTitle[] = "Tallowick";

// GDBus checks incoming calls against this declaration before itemCall() sees them, and asks
// itemProperty() for these names. A property added here needs a branch there that returns exactly
// the type declared, for example "(sa(iiay)ss)" for ToolTip.
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// menuCall() unpacks its arguments with fixed format strings that must agree with the "in" types
// here, since GDBus turns away calls of another signature first. The "out" types likewise bind the
// tuples it returns, so change both sides together.
constexpr char kMenuXml[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

void logLine(const std::string& text) { std::fprintf(stderr, "tallowick: %s\n", text.c_str()); }

// The result is never null, because g_error() ends the process. The caller owns the reference; the
// destructor gives back both of the ones the constructor takes.
GDBusNodeInfo* parseInterface(const char* xml) {
    GError* raw = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &raw);
    // The XML is ours and fixed: a failure here is a bug, found by any test that starts the icon.
    if (!info) g_error("status icon interface: %s", raw ? raw->message : "?");
    return info;
}

std::vector<std::string> stringsOf(GVariant* strv) {
    gsize count = 0;
    // This returns a new array whose strings still belong to the variant, so the strings are
    // copied and only the array is freed. An empty list gives an empty vector.
    const gchar** names = g_variant_get_strv(strv, &count);
    std::vector<std::string> out(names, names + count);
    g_free(names);
    return out;
}

// A registration with the watcher under way for a notifier that may be gone, or hidden, by the
// time the answer comes: the cancellable says so, and only then is the notifier touched.
struct PendingCall {
    StatusNotifier* notifier;
    // A reference of its own, because hide() drops the notifier's one right after cancelling and
    // the answer may come later than that.
    GObjectPtr<GCancellable> cancelled;
};

}  // namespace

// g_object_ref() adds the reference that adopt() then takes over, so the caller keeps its own. In
// the menu the summary line has to stay first, as setLook() writes its text through front().
// Entries 2 and 6 are the ones without a name in MenuId, and act() has nothing to run for them.
StatusNotifier::StatusNotifier(GDBusConnection* bus, Actions actions)
    : bus_(GObjectPtr<GDBusConnection>::adopt(G_DBUS_CONNECTION(g_object_ref(bus)))),
      actions_(std::move(actions)),
      itemInfo_(parseInterface(kItemXml)),
      menuInfo_(parseInterface(kMenuXml)),
      menu_{{kSummaryLine, "", false},  {2, "", true, true},          {kOpen, "Open"},
            {kCheckNow, "Check now"},   {kMuteAll, "Mute all for 1 hour"}, {6, "", true, true},
            {kQuit, "Quit"}} {}

// hide() comes first because the exported objects, the name and the watch all hold a bare pointer
// to this notifier. Once they are taken down, GDBus has no reason left to call into it.
StatusNotifier::~StatusNotifier() {
    hide();
    // The answer to the call that asked to quit, and the name given back, leave before the process
    // does: the bus gets them now, not whenever GDBus's own thread would have written them.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(itemInfo_);
    g_dbus_node_info_unref(menuInfo_);
}

// shown_ is set by show() and hide(), not here. After a show() that failed it is still false, so
// the next setShown(true) tries again instead of returning early.
void StatusNotifier::setShown(bool shown) {
    if (shown == shown_) return;
    if (shown)
        show();
    else
        hide();
}

void StatusNotifier::show() {
    // The lambdas capture nothing, which is what lets them stand as C function pointers; the
    // notifier arrives as the last argument. The null entry is the property setter, not needed
    // since every property is declared read-only.
    static const GDBusInterfaceVTable kItemTable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<StatusNotifier*>(self)->itemCall(method, parameters, invocation); },
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
           gpointer self) { return static_cast<StatusNotifier*>(self)->itemProperty(name); },
        nullptr,
        {}};
    static const GDBusInterfaceVTable kMenuTable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<StatusNotifier*>(self)->menuCall(method, parameters, invocation); },
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
           gpointer self) { return static_cast<StatusNotifier*>(self)->menuProperty(name); },
        nullptr,
        {}};
    GError* raw = nullptr;
    // The menu is exported only if the item was, so at most one of the two calls can fill raw.
    // GLib does not allow an error to be set on top of an earlier one.
    itemObject_ = g_dbus_connection_register_object(bus_.get(), kItemPath, itemInfo_->interfaces[0], &kItemTable,
                                                    this, nullptr, &raw);
    if (itemObject_)
        menuObject_ = g_dbus_connection_register_object(bus_.get(), kMenuPath, menuInfo_->interfaces[0], &kMenuTable,
                                                        this, nullptr, &raw);
    // One object may be exported already when the other fails. hide() takes back just the one that
    // has an id, and shown_ has not been set yet.
    if (!itemObject_ || !menuObject_) {
        GErrorPtr error(raw);
        logLine(std::string("no status icon: ") + (error ? error->message : "unknown failure"));
        hide();
        return;
    }
    shown_ = true;
    // A cancelled GCancellable stays cancelled, so each showing needs a new one; with the old one
    // every later registration would fail at once.
    cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    // A name of its own per showing, as the protocol names items: PID and a counter.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
    // The name is requested after both objects are exported, so whoever sees it can read the item
    // straight away. DO_NOT_QUEUE means a name already taken is reported through onNameLost()
    // instead of being waited for. As an example, process 4242 showing its icon for the second
    // time asks for org.kde.StatusNotifierItem-4242-2.
    nameOwner_ = g_bus_own_name_on_connection(bus_.get(), name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                              onNameAcquired, onNameLost, this, nullptr);
}

// Works on a complete showing, on one that show() gave up halfway, and on none at all: each step
// is skipped when its id is 0. std::exchange() clears the field before GDBus is called, so no id
// is given back twice.
void StatusNotifier::hide() {
    shown_ = false;
    // Cancelled before the reference is dropped. A registration still under way shares this object
    // and learns from it that the notifier must not be touched.
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    cancellable_.reset();
    if (watcherWatch_) g_bus_unwatch_name(std::exchange(watcherWatch_, 0));
    // The watcher sees the name go and drops the item from the status area.
    if (nameOwner_) g_bus_unown_name(std::exchange(nameOwner_, 0));
    // The objects go after the name, so for as long as the item can be found under its name its
    // properties and menu still answer.
    if (itemObject_) g_dbus_connection_unregister_object(bus_.get(), std::exchange(itemObject_, 0));
    if (menuObject_) g_dbus_connection_unregister_object(bus_.get(), std::exchange(menuObject_, 0));
}

// The watch starts only once the name is ours, so a registration cannot announce a name this
// process does not hold. The check keeps a second acquisition from starting another watch, whose
// predecessor's id would then be lost.
void StatusNotifier::onNameAcquired(GDBusConnection* bus, const char*, gpointer self) {
    auto* notifier = static_cast<StatusNotifier*>(self);
    if (notifier->watcherWatch_) return;
    // Told at once whether a watcher is there, then of each one that comes and goes.
    notifier->watcherWatch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                             onWatcherAppeared, onWatcherVanished, self, nullptr);
}

// Reached when the name was refused or taken away. Ending the watch stops further registrations
// under that name, but the objects stay exported and nameOwner_ stays set, so hide() still has
// them to release and shown_ stays true until then.
void StatusNotifier::onNameLost(GDBusConnection*, const char* name, gpointer self) {
    auto* notifier = static_cast<StatusNotifier*>(self);
    logLine(std::string("the status icon lost its name on the session bus (") + name + ")");
    if (notifier->watcherWatch_) g_bus_unwatch_name(std::exchange(notifier->watcherWatch_, 0));
}

void StatusNotifier::onWatcherAppeared(GDBusConnection*, const char*, const char* owner, gpointer self) {
    static_cast<StatusNotifier*>(self)->registerWithWatcher(owner);
}

void StatusNotifier::onWatcherVanished(GDBusConnection*, const char*, gpointer) {
    // Nothing to undo: the registration went with the watcher, and the next one registers anew.
}

// Returns at once; the lambda runs later from the main loop, also when the call was cancelled, and
// so it is the one place where the PendingCall is freed. NO_AUTO_START keeps the call from
// launching a watcher, and -1 takes GDBus's default timeout.
void StatusNotifier::registerWithWatcher(const char* owner) {
    // Asked of this owner, not of the name: a watcher that has since been replaced gets its own call.
    g_dbus_connection_call(
        bus_.get(), owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
            GError* raw = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
            // Takes the error over before the early return below, so it is freed on both ways out.
            GErrorPtr error(raw);
            if (reply) g_variant_unref(reply);
            // By now reply serves only as a sign of success, as its reference is already given
            // back. A cancelled call is expected when the icon is hidden and logs nothing.
            if (g_cancellable_is_cancelled(pending->cancelled.get()) || reply) return;
            logLine(std::string("the status area did not take the icon: ") + (error ? error->message : "?"));
        },
        new PendingCall{this, GObjectPtr<GCancellable>::adopt(G_CANCELLABLE(g_object_ref(cancellable_.get())))});
}

// Works while hidden too: the look, the menu text and the revision are updated in any case, and
// only the signals need a shown item. A later show() therefore starts out with the latest state.
void StatusNotifier::setLook(const StatusLook& look) {
    if (look == look_) return;
    const StatusLook before = std::exchange(look_, look);
    if (before.text != look_.text) {
        menu_.front().label = look_.text;
        // The revision tells a status area that a layout it has kept is out of date. It starts at
        // 1, so the first change of text makes it 2, which GetLayout and LayoutUpdated then both
        // report. A change of icon alone leaves it as it is.
        ++revision_;
    }
    if (!shown_) return;
    // Both properties are answered with the same icon name, so a change concerns both signals.
    if (before.iconName != look_.iconName) {
        emitItemSignal("NewIcon");
        emitItemSignal("NewAttentionIcon");
    }
    if (before.needsAttention != look_.needsAttention)
        emitItemSignal("NewStatus", g_variant_new("(s)", look_.needsAttention ? "NeedsAttention" : "Active"));
    emitItemSignal("NewToolTip");  // it shows both the icon and the text
    // Parent 0 is the menu's root, which asks for the whole layout to be read again. This is what
    // allows AboutToShow to answer that no update is needed.
    if (before.text != look_.text)
        g_dbus_connection_emit_signal(bus_.get(), nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
}

// A null destination sends the signal to whoever listens. Floating parameters are taken over by
// the call, so callers pass a fresh g_variant_new() and free nothing; null stands for a signal
// without arguments.
void StatusNotifier::emitItemSignal(const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, name, parameters, nullptr);
}

// Each value is built when asked for, from look_ as it is then. setLook() stores the new look
// before it signals, so a read made in answer to a signal gets the new value. The floating result
// is handed to GDBus.
GVariant* StatusNotifier::itemProperty(const char* name) {
    const std::string_view property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string("tallowick");
    if (property == "Title") return g_variant_new_string(kTitle);
    // These two words have to match the ones setLook() sends with NewStatus.
    if (property == "Status") return g_variant_new_string(look_.needsAttention ? "NeedsAttention" : "Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    // Some status areas show the attention icon instead while the item needs attention.
    if (property == "IconName" || property == "AttentionIconName") return g_variant_new_string(look_.iconName.c_str());
    if (property == "IconThemePath") return g_variant_new_string("");
    // The four parts are an icon name, an empty list of pixmaps, the title and the text. The "@"
    // in the format takes the ready-made empty array as it is.
    if (property == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", look_.iconName.c_str(), g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             kTitle, look_.text.c_str());
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;  // GDBus only asks for the properties the XML declares
}

GVariant* StatusNotifier::menuProperty(const char* name) {
    const std::string_view property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    // With length 0 the null pointer is allowed and gives an empty array of type "as".
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

void StatusNotifier::itemCall(const char* method, GVariant*, GDBusMethodInvocation* invocation) {
    // None of the declared methods returns anything, so one empty answer fits them all. It goes
    // out before the action, so the caller does not have to wait for whatever open() does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A click opens the window, as starting the program again does; the menu does the rest, so
    // the secondary click, the context menu request and scrolling do nothing.
    if (g_str_equal(method, "Activate") && actions_.open) actions_.open();
}

void StatusNotifier::act(int menuId) {
    const std::function<void()>* action = menuId == kOpen       ? &actions_.open
                                          : menuId == kCheckNow ? &actions_.checkNow
                                          : menuId == kMuteAll  ? &actions_.muteAll
                                          : menuId == kQuit     ? &actions_.quit
                                                                : nullptr;
    if (action && *action) (*action)();
}

// Every branch has to answer the invocation exactly once, with a value or an error, and answering
// gives it up. Where an item is clicked the answer goes first and the action after it.
void StatusNotifier::menuCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string_view call = method;
    auto noSuchItem = [invocation](int id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
    };
    // Id 0 is the root of the menu, which has no entry in menu_ and so would not be found there.
    auto known = [this](int id) { return id == 0 || findMenuEntry(menu_, id); };

    if (call == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        GVariant* layout = menuLayout(menu_, parent, depth, stringsOf(names));
        g_variant_unref(names);
        if (!layout) return noSuchItem(parent);
        // The revision travels with the layout, so the receiver can tell which LayoutUpdated it
        // already covers. The "@" hands the layout over, and nothing is left to free.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout));
    } else if (call == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        const std::vector<std::string> wanted = stringsOf(names);
        gsize count = 0;
        // asked points into the memory of ids, so it is copied into list before ids is released.
        const gint32* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        GVariantBuilder found;
        g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
        // No ids asks for every item.
        std::vector<int> list(asked, asked + count);
        if (list.empty())
            for (const MenuEntry& entry : menu_) list.push_back(entry.id);
        // Unknown ids are left out without an error. Asked for 1, 99 and 5, the answer holds items
        // 1 and 5.
        for (int id : list)
            if (known(id))
                g_variant_builder_add(&found, "(i@a{sv})", id, menuItemProperties(findMenuEntry(menu_, id), wanted));
        g_variant_unref(ids);
        g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&found)));
    } else if (call == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        // "&s" borrows the string from parameters instead of copying it, so name must not be
        // freed.
        g_variant_get(parameters, "(i&s)", &id, &name);
        if (!known(id)) return noSuchItem(id);
        GVariant* properties = menuItemProperties(findMenuEntry(menu_, id), {name});
        // Sinking the floating reference makes it ours, so the unref two lines below releases it.
        // The value looked up in between carries its own reference and outlives the dictionary.
        g_variant_ref_sink(properties);
        GVariant* value = g_variant_lookup_value(properties, name, nullptr);
        g_variant_unref(properties);
        if (!value)
            return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                         "menu item %d has no property %s", id, name);
        // The "v" takes a further reference to value, which is why ours is still given back
        // afterwards.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (call == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!known(id)) return noSuchItem(id);
        // event points into parameters, so it is compared before the answer gives the invocation
        // up. Events other than "clicked" are acknowledged and have no effect.
        const bool clicked = g_str_equal(event, "clicked");
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (clicked) act(id);
    } else if (call == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        std::vector<int> clicked;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const char* event = nullptr;
        // The loop reuses its variables from round to round and must not have them freed here; the
        // two nulls skip the data and the timestamp.
        while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            // An unknown id does not spoil the rest of the group. Clicks on 4 and 9 return 9 as an
            // error and still run the action of 4.
            if (!known(id))
                g_variant_builder_add(&errors, "i", id);
            else if (g_str_equal(event, "clicked"))
                clicked.push_back(id);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        // Run after the answer and in the order of the events; an item clicked twice in one group
        // runs twice.
        for (int item : clicked) act(item);
    } else if (call == "AboutToShow") {
        // The menu is always up to date: LayoutUpdated says when it changed.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (call == "AboutToShowGroup") {
        GVariant* ids = nullptr;
        g_variant_get(parameters, "(@ai)", &ids);
        gsize count = 0;
        const gint32* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (gsize i = 0; i < count; ++i)
            if (!known(asked[i])) g_variant_builder_add(&errors, "i", asked[i]);
        g_variant_unref(ids);
        // The first list stays empty for the same reason that AboutToShow answers false; only ids
        // that are not in the menu are reported, in the second.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_builder_end(&errors)));
    } else {
        // A method declared in kMenuXml but given no branch above ends here, so its caller gets an
        // error instead of waiting for its timeout.
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

}  // namespace tallowick::shell
