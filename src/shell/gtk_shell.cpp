// SPDX-License-Identifier: GPL-3.0-or-later
#include "gtk_shell.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <utility>

#include <glib-unix.h>

#include "app.h"
#include "base/start_trace.h"
#include "bridge_operations.h"
#include "bridge_wire.h"
#include "desktop_entry.h"
#include "frame_memory.h"
#include "glib_util.h"
#include "host_watch.h"
#include "page_scheme.h"
#include "status_notifier.h"

namespace tallowick::shell {
namespace {

// The name under which the page posts its messages (window.webkit.messageHandlers.tallowick).
constexpr char kMessageHandler[] = "tallowick";

// If the page loads but never reports ready (its script failed), the window is shown after this
// long anyway, so the program is never left running invisibly.
constexpr std::chrono::seconds kRevealFallback{5};

// A crashed web process leaves a blank window; the page is reloaded this many times at most.
constexpr int kMaxCrashReloads = 3;

void logLine(const std::string& text) {
    std::string line = "tallowick: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool onGtkThread() { return g_main_context_is_owner(g_main_context_default()); }

// One answer awaited by another thread from the GTK thread.
struct Awaited {
    std::mutex mu;
    std::condition_variable_any changed;
    bool done = false;
    std::optional<std::string> failure;

    void finish(std::optional<std::string> failureText) {
        std::lock_guard lock(mu);
        if (done) return;
        done = true;
        failure = std::move(failureText);
        changed.notify_all();
    }
    // False when `stop` ended the wait first.
    bool wait(std::stop_token stop) {
        std::unique_lock lock(mu);
        return changed.wait(lock, stop, [this] { return done; });
    }
};

// Carries a shared Awaited through a C callback's user data.
using AwaitedRef = std::shared_ptr<Awaited>;

}  // namespace

GtkShell::GtkShell(ShellOptions options)
    : options_(options), outgoing_([this] { invokeOnGtkThread([this] { scheduleDrain(false); }); }) {}

GtkShell::~GtkShell() {
    if (bridge_) bridge_->close();
    if (startupThread_.joinable()) startupThread_.join();
}

bool GtkShell::registerApplication(GApplicationFlags flags) {
    g_clear_object(&application_);
    application_ = gtk_application_new(description_.applicationId.c_str(), flags);
    g_signal_connect(application_, "activate", G_CALLBACK(onActivate), this);
    GError* raw = nullptr;
    if (g_application_register(G_APPLICATION(application_), nullptr, &raw)) return true;
    GErrorPtr error(raw);
    logLine(std::string("cannot register on the session bus: ") + (error ? error->message : "unknown failure"));
    return false;
}

Result<RunOutcome> GtkShell::run(const WindowDescription& window, App& app, InstanceRole role) {
    description_ = window;
    // The running monitor answers: it shows or opens its window; this process ends. Asked over
    // the bus without starting GTK, which a second start needs only to say nobody answers.
    if (role == InstanceRole::Second) {
        if (forwardToRunningInstance()) return RunOutcome::Forwarded;
        if (!gtk_init_check()) return fail("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
        gtk_window_set_default_icon_name(description_.applicationId.c_str());
        return tellAlreadyRunning();
    }

    // The cairo renderer draws the window on the CPU like the web view does, without a GL context
    // of its own: the UI process needs about 75 MB less. A renderer the user chose still wins.
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    keepLargeBlocksMapped();
    if (!gtk_init_check()) return fail("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
    markStartPhase("gtk-ready");
    // The installed icon is named after the application id; every window and dialog shows it.
    gtk_window_set_default_icon_name(description_.applicationId.c_str());
    keepFrameUploadPool(gdk_display_get_default());

    if (!registerApplication(G_APPLICATION_DEFAULT_FLAGS)) return fail("cannot register the application");
    const bool remote = g_application_get_is_remote(G_APPLICATION(application_));
    // The lock is ours but the name is not: a monitor of another state folder on this bus. This
    // process is still the monitor for its own files, so it runs without claiming the name.
    if (remote && !registerApplication(G_APPLICATION_NON_UNIQUE)) return fail("cannot register the application");
    installActions();
    createStatusIcon(app);
    markStartPhase("registered");

    bridge_ = std::make_unique<Bridge>(app, *this);

    // Ctrl-C in a terminal or a polite kill closes the window like its close button does.
    auto quit = [](gpointer application) -> gboolean {
        g_application_quit(G_APPLICATION(application));
        return G_SOURCE_CONTINUE;
    };
    const guint onInterrupt = g_unix_signal_add(SIGINT, quit, application_);
    const guint onTerminate = g_unix_signal_add(SIGTERM, quit, application_);

    // The program has no command line of its own: GApplication sees none.
    const int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
    // Quit with the window open (app.quit, a signal): it is remembered as it is now.
    reportGeometry();

    g_source_remove(onInterrupt);
    g_source_remove(onTerminate);
    hostWatch_.reset();
    statusIcon_.reset();
    // The bus name, the backend, then the bridge: App owns that order.
    app.shutdown();
    context_.request_stop();
    outgoing_.close();
    for (guint id : std::set<guint>(timers_)) g_source_remove(id);
    timers_.clear();
    drainTimer_ = 0;
    if (window_) gtk_window_destroy(window_);
    releaseApplication();
    bridge_->close();
    // Start-up may be waiting for the error box; the context's end released it.
    if (startupThread_.joinable()) startupThread_.join();
    g_clear_object(&application_);
    if (status != 0) return fail("the application ended with status " + std::to_string(status));
    return RunOutcome::Ran;
}

bool GtkShell::forwardToRunningInstance() {
    GError* raw = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    g_clear_error(&raw);
    if (!bus) return false;
    const char* id = description_.applicationId.c_str();
    GVariant* owned = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", id),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    gboolean running = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &running);
        g_variant_unref(owned);
    }
    if (!running) return false;
    // A start at login finds the monitor running already: it stays as the user left it.
    if (options_.background) return true;

    // As GApplication asks a running instance: Activate on its object, with the launcher's
    // startup token, so the desktop lets the window take the focus.
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* token = g_getenv(variable);
        if (!token || !*token || !g_utf8_validate(token, -1, nullptr)) continue;
        g_variant_builder_add(&platform, "{sv}", "activation-token", g_variant_new_string(token));
        g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(token));
        break;
    }
    std::string path = "/" + description_.applicationId;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), id, path.c_str(), "org.gtk.Application", "Activate",
                                                  g_variant_new("(a{sv})", &platform), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
    if (!reply) {
        GErrorPtr error(raw);
        logLine(std::string("the running instance did not answer: ") + (error ? error->message : "unknown failure"));
        return false;
    }
    g_variant_unref(reply);
    return true;
}

RunOutcome GtkShell::tellAlreadyRunning() {
    std::fprintf(stderr, "%s\n", kAlreadyRunningText);
    std::fflush(stderr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s",
                                               kAlreadyRunningText);
    gtk_window_set_title(GTK_WINDOW(dialog), "Tallowick");
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer) {
                         gtk_window_destroy(GTK_WINDOW(d));
                     }),
                     nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         g_main_loop_quit(static_cast<GMainLoop*>(data));
                     }),
                     loop);
    // A polite kill ends the wait for the box like its button does.
    auto stop = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    const guint onInterrupt = g_unix_signal_add(SIGINT, stop, loop);
    const guint onTerminate = g_unix_signal_add(SIGTERM, stop, loop);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(loop);
    g_source_remove(onInterrupt);
    g_source_remove(onTerminate);
    g_main_loop_unref(loop);
    g_clear_object(&application_);
    return RunOutcome::AlreadyRunning;
}

void GtkShell::releaseInstance() {
    // Unregistered already when g_application_run has given the name up on its way out.
    if (!application_ || !g_application_get_is_registered(G_APPLICATION(application_))) return;
    GApplication* application = G_APPLICATION(application_);
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (!bus || g_application_get_is_remote(application)) return;
    if (g_application_get_flags(application) & G_APPLICATION_NON_UNIQUE) return;
    // Given up now, not when the application object goes: a start from here on finds the lock
    // held and no owner, and says so instead of handing its window to a process that is ending.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", description_.applicationId.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

void GtkShell::closeBridge() {
    if (bridge_) bridge_->close();
}

void GtkShell::onActivate(GApplication*, gpointer self) { static_cast<GtkShell*>(self)->activate(); }

void GtkShell::installActions() {
    static const GActionEntry kActions[] = {
        {"show-target", onShowTargetAction, "s", nullptr, nullptr, {}},
        {"show-window", onShowWindowAction, nullptr, nullptr, nullptr, {}},
        {"quit", onQuitAction, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(application_), kActions, G_N_ELEMENTS(kActions), this);
    // Ctrl+Q ends the program even where closing the window only hides it. Application accels are
    // matched in the window's capture phase, before the web view sees the key.
    static const char* const kQuitAccels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(application_, "app.quit", kQuitAccels);
}

void GtkShell::onShowTargetAction(GSimpleAction*, GVariant* parameter, gpointer self) {
    static_cast<GtkShell*>(self)->showTarget(g_variant_get_string(parameter, nullptr));
}

void GtkShell::onShowWindowAction(GSimpleAction*, GVariant*, gpointer self) {
    static_cast<GtkShell*>(self)->activate();
}

Result<void> GtkShell::quitProgram() {
    invokeOnGtkThread([this] {
        if (application_) g_action_group_activate_action(G_ACTION_GROUP(application_), "quit", nullptr);
    });
    return {};
}

void GtkShell::onQuitAction(GSimpleAction*, GVariant*, gpointer self) {
    // The same way out as closing the window: run() stops the backend in App's order.
    g_application_quit(G_APPLICATION(static_cast<GtkShell*>(self)->application_));
}

void GtkShell::showTarget(const std::string& key) {
    if (!window_) reopenWindow();
    if (!window_) return;
    if (!readySeen_) {
        // The page opens it once it is ready (documentReady), and shows itself then.
        pendingTarget_ = key;
        return;
    }
    revealNow();
    gtk_window_present(window_);
    emitEvent("showTarget", nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void GtkShell::activate() {
    if (window_) {
        // Started a second time: bring the running window forward instead.
        gtk_window_present(window_);
        everRevealed_ = true;
        return;
    }
    if (started_) {
        // The monitor runs on without a window: started again, or a notice was clicked.
        reopenWindow();
        return;
    }
    started_ = true;
    markStartPhase("activated");
    // Before the first batch can end: its notices wait for the answer.
    probeNotifications(false);
    // Before the first batch starts: it is judged knowing whether the computer has a network.
    hostWatch_ = std::make_unique<HostWatch>(
        HostWatch::Callbacks{description_.onNetworkAvailable, description_.onPreparingForSleep});
    if (options_.background)
        holdApplication();  // no window yet to keep the application running
    else
        buildWindow();
    startupThread_ = std::jthread([this] {
        try {
            if (description_.onStartup) description_.onStartup(context_.get_token());
        } catch (const std::exception& error) {
            logLine(std::string("start-up failed: ") + error.what());
        } catch (...) {
            logLine("start-up failed");
        }
        markStartPhase("backend-started");
        bridge_->open();
        invokeOnGtkThread([this] {
            backendStarted_ = true;
            updateStatusIcon();
        });
        if (!options_.background) return;
        // The configuration is in force now: it says whether to stay in the background.
        invokeOnGtkThread([this] {
            if (window_ || context_.stop_requested()) return;
            if (!description_.keepRunningWithoutWindow || !description_.keepRunningWithoutWindow()) reopenWindow();
        });
    });
}

void GtkShell::reopenWindow() {
    if (window_ || context_.stop_requested()) return;
    buildWindow();
    releaseApplication();  // the window keeps the application running now
}

void GtkShell::holdApplication() {
    if (held_ || !application_) return;
    g_application_hold(G_APPLICATION(application_));
    held_ = true;
}

void GtkShell::releaseApplication() {
    if (!held_ || !application_) return;
    held_ = false;
    g_application_release(G_APPLICATION(application_));
}

namespace {

// The page's navigator.language, from the user's locale as BCP 47 tags. Left to itself WebKit
// hands the page "C" under the C or POSIX locale, which no Intl constructor accepts: the page
// would stop at its first formatter.
std::vector<std::string> pageLanguages() {
    std::vector<std::string> tags;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
        std::string tag = *name;
        if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos || tag.empty()) continue;
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
    if (tags.empty()) tags.push_back("en-US");
    return tags;
}

}  // namespace

void GtkShell::buildWindow() {
    window_ = GTK_WINDOW(gtk_application_window_new(application_));
    gtk_window_set_title(window_, description_.title.c_str());
    gtk_window_set_icon_name(window_, description_.applicationId.c_str());
    gtk_window_set_default_size(window_, description_.width, description_.height);
    if (description_.maximized) gtk_window_maximize(window_);
    g_signal_connect(window_, "destroy", G_CALLBACK(onWindowDestroy), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(onCloseRequest), this);
    // Everything about the previous window's page is gone with it.
    readySeen_ = false;
    everRevealed_ = false;
    crashReloads_ = 0;

    auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    // One document, no navigation history: the smallest caches serve it.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    registerPageScheme(context.get());
    const std::vector<std::string> languages = pageLanguages();
    std::vector<const char*> languageList;
    for (const std::string& language : languages) languageList.push_back(language.c_str());
    languageList.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context.get(), languageList.data());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started", G_CALLBACK(onAutomationStarted), this);
    }

    // Nothing the page stores needs to outlive the process, so nothing is written to disk. WebKit
    // keeps the console of an ephemeral session to itself, though, so test runs that want the
    // page's console messages get an ordinary session (in WebKit's default folders of HOME).
    auto session = GObjectPtr<WebKitNetworkSession>::adopt(options_.pageConsole
                                                               ? webkit_network_session_new(nullptr, nullptr)
                                                               : webkit_network_session_new_ephemeral());

    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(content.get(), kMessageHandler, nullptr);
    g_signal_connect(content.get(), "script-message-received::tallowick", G_CALLBACK(onScriptMessage), this);

    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    WebKitSettings* s = settings.get();
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(s, options_.pageConsole);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_html5_database(s, FALSE);
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
    // A text page drawn on the CPU needs no compositing on the GPU: about 95 MB less in the web
    // process, and no difference to see.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "network-session",
                                         session.get(), "user-content-manager", content.get(), "settings", s,
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    const Rgba& bg = description_.background;
    const GdkRGBA background{static_cast<float>(bg.red / 255.0), static_cast<float>(bg.green / 255.0),
                             static_cast<float>(bg.blue / 255.0), static_cast<float>(bg.alpha)};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
    gtk_window_set_child(window_, GTK_WIDGET(view_));

    webkit_web_view_load_uri(view_, std::string(kPageUri).c_str());
    markStartPhase("window-built");
    if (description_.visibleAtStart) revealNow();
}

gboolean GtkShell::onCloseRequest(GtkWindow*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->reportGeometry();
    // Held before the window goes, or the application would end with its last window.
    if (shell->description_.keepRunningWithoutWindow && shell->description_.keepRunningWithoutWindow())
        shell->holdApplication();
    return FALSE;  // the window is destroyed either way, its web view and web process with it
}

void GtkShell::reportGeometry() {
    if (!window_) return;
    // The default size follows the user's resizing but not a maximise: it is the size to return to.
    int width = 0, height = 0;
    gtk_window_get_default_size(window_, &width, &height);
    const bool maximized = gtk_window_is_maximized(window_);
    // A window opened again in this run (the monitor went on without it) opens the same way.
    if (width > 0 && height > 0) {
        description_.width = width;
        description_.height = height;
    }
    description_.maximized = maximized;
    if (description_.onWindowGone) description_.onWindowGone(width, height, maximized);
}

void GtkShell::onWindowDestroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->readySeen_ = false;
    shell->pendingTarget_.reset();
    // Without a hold, the last window gone ends g_application_run; run() then stops the backend in
    // App's order. With one, the backend goes on, and the memory the window used goes back to the
    // system once GTK has let go of it.
    if (shell->held_) shell->addTimer(std::chrono::seconds(1), [] { returnFreeMemory(); });
}

guint GtkShell::addTimer(std::chrono::milliseconds delay, std::function<void()> task) {
    struct Timer {
        GtkShell* shell;
        guint id;
        std::function<void()> task;
    };
    auto* timer = new Timer{this, 0, std::move(task)};
    timer->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Timer*>(data);
            t->shell->timers_.erase(t->id);
            t->task();
            return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    timers_.insert(timer->id);
    return timer->id;
}

void GtkShell::showWindowAfter(std::chrono::milliseconds delay) {
    invokeOnGtkThread([this, delay] {
        if (!window_) return;
        addTimer(delay, [this] { revealNow(); });
    });
}

void GtkShell::revealNow() {
    if (!window_) return;
    everRevealed_ = true;
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) return;
    markStartPhase("window-present");
    gtk_window_present(window_);
    // An error box raised while the window was hidden must not end up behind it.
    for (GtkWindow* box : errorBoxes_) gtk_window_present(box);
}

// ---- Outgoing scripts: answers and events, one FIFO drained on the GTK thread ----

void GtkShell::emitEvent(std::string_view name, std::optional<std::string> payloadJson) {
    auto script = eventScript(name, payloadJson);
    if (!script) {
        logLine("dropped event " + std::string(name) + ": its payload is not JSON");
        return;
    }
    outgoing_.push(std::move(*script));
}

void GtkShell::deliverScript(std::string script, std::uint64_t document) {
    outgoing_.push(std::move(script), document);
    // An answer brings forward a drain that events have put off.
    invokeOnGtkThread([this] { scheduleDrain(true); });
}

void GtkShell::scheduleDrain(bool answer) {
    const auto now = std::chrono::steady_clock::now();
    const auto wait = pace_.wait(now, answer);
    if (wait.count() == 0) {
        drainOutgoing();
        return;
    }
    // Everything queued until then goes out together, in one evaluation: one message to the web
    // process and one repaint, however many checks ended meanwhile.
    const auto due = now + wait;
    if (drainTimer_ != 0) {
        if (drainDue_ <= due) return;  // the drain already set takes this script too, soon enough
        g_source_remove(drainTimer_);
        timers_.erase(drainTimer_);
    }
    drainDue_ = due;
    drainTimer_ = addTimer(wait, [this] {
        drainTimer_ = 0;
        drainOutgoing();
    });
}

void GtkShell::drainOutgoing() {
    if (drainTimer_ != 0) {
        g_source_remove(drainTimer_);
        timers_.erase(drainTimer_);
        drainTimer_ = 0;
    }
    std::string batch = outgoing_.takeBatch(document_);
    if (!view_ || batch.empty()) return;
    pace_.sent(std::chrono::steady_clock::now());
    // One evaluation for the whole batch: one message to the web process, however many events.
    webkit_web_view_evaluate_javascript(view_, batch.data(), static_cast<gssize>(batch.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// ---- Incoming messages ----

void GtkShell::onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
    static_cast<GtkShell*>(self)->receiveMessage(value);
}

void GtkShell::receiveMessage(JSCValue* value) {
    if (!view_ || !bridge_) return;
    // The view never leaves the app's own scheme, but a message is only trusted from there.
    if (!isPageUri(webkit_web_view_get_uri(view_))) {
        logLine("ignored a message from a page that is not the app's own");
        return;
    }
    if (!jsc_value_is_string(value)) {
        logLine("dropped a page message: not a text");
        return;
    }
    GCharPtr text(jsc_value_to_string(value));
    bridge_->receive(text.get(), document_);
}

void GtkShell::documentReady() {
    markStartPhase("page-ready");
    readySeen_ = true;
    // The ready hook replays the present, dropping the events queued meanwhile (dropQueuedEvents).
    if (description_.onDomReady) description_.onDomReady(context_.get_token());
    if (auto key = std::exchange(pendingTarget_, std::nullopt)) showTarget(*key);
    // Asked again each time a page is ready: a program started with the session may come up
    // before the desktop's notification service does.
    probeNotifications(true);
}

// ---- Desktop entries ----

// GIO alone, no GTK: safe on the bridge's worker threads.
Result<void> GtkShell::checkDesktopEntry(const std::string& path, const std::vector<std::string>& command) {
    return shell::checkDesktopEntry(path, command);
}

// ---- Desktop notices ----

void GtkShell::notify(const Notice& notice) {
    invokeOnGtkThread([this, notice] {
        if (service_ == NotificationService::Available) {
            sendNotice(notice);
            return;
        }
        // Until a service has said whether it reads markup, a body could go out in the wrong form.
        // One that was missing is asked again: it may have come up since.
        heldNotices_.push_back(notice);
        if (service_ != NotificationService::Asking) probeNotifications(false);
    });
}

void GtkShell::sendNotice(const Notice& notice) {
    if (!application_) return;
    auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(notice.title.c_str()));
    GNotification* n = notification.get();
    if (bodyMarkup_) {
        GCharPtr escaped(g_markup_escape_text(notice.body.c_str(), static_cast<gssize>(notice.body.size())));
        g_notification_set_body(n, escaped.get());
    } else {
        g_notification_set_body(n, notice.body.c_str());
    }
    // Urgent asks the server to keep the notice until it is dismissed (urgency "critical").
    g_notification_set_priority(n, notice.priority == NoticePriority::Urgent ? G_NOTIFICATION_PRIORITY_URGENT
                                                                             : G_NOTIFICATION_PRIORITY_NORMAL);
    // A click opens the target, or else the window. (Left without a default action, a notice
    // offers the desktop no click at all when it has buttons.)
    if (!notice.targetKey.empty())
        g_notification_set_default_action_and_target_value(n, "app.show-target",
                                                           g_variant_new_string(notice.targetKey.c_str()));
    else
        g_notification_set_default_action(n, "app.show-window");
    if (notice.offersQuit) g_notification_add_button(n, "Quit", "app.quit");
    g_application_send_notification(G_APPLICATION(application_), notice.id.c_str(), n);
}

void GtkShell::learnedNotificationService(bool available, bool bodyMarkup, bool tellPage) {
    bodyMarkup_ = bodyMarkup;
    service_ = available ? NotificationService::Available : NotificationService::Missing;
    // Sent even to a missing service: the notices are not kept for a service that may never come.
    for (const Notice& notice : std::exchange(heldNotices_, {})) sendNotice(notice);
    if (!available && tellPage && description_.onNotificationsUnavailable) description_.onNotificationsUnavailable();
}

namespace {

constexpr char kFdoNotifications[] = "org.freedesktop.Notifications";

// The answer of one D-Bus call made with g_dbus_connection_call, or null with the error dropped.
GVariant* finishCall(GObject* source, GAsyncResult* result) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    g_clear_error(&raw);
    return reply;
}

}  // namespace

void GtkShell::probeNotifications(bool tellPage) {
    service_ = NotificationService::Asking;
    GDBusConnection* bus = application_ ? g_application_get_dbus_connection(G_APPLICATION(application_)) : nullptr;
    if (!bus) {
        learnedNotificationService(false, false, tellPage);
        return;
    }
    struct Probe {
        GtkShell* shell;
        bool tellPage;
    };
    // GLib hands notices to org.gtk.Notifications when someone owns that name, and otherwise to
    // org.freedesktop.Notifications, which the bus may start on demand. Asked in that order, and
    // never waited for on this thread.
    g_dbus_connection_call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
            GVariant* reply = finishCall(source, result);
            gboolean owned = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            if (owned) {
                // That service takes plain text.
                probe->shell->learnedNotificationService(true, false, probe->tellPage);
                return;
            }
            g_dbus_connection_call(
                G_DBUS_CONNECTION(source), kFdoNotifications, "/org/freedesktop/Notifications", kFdoNotifications,
                "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
                    GVariant* reply = finishCall(source, result);
                    if (!reply) {
                        probe->shell->learnedNotificationService(false, false, probe->tellPage);
                        return;
                    }
                    GVariant* capabilities = g_variant_get_child_value(reply, 0);
                    gsize count = 0;
                    const gchar** names = g_variant_get_strv(capabilities, &count);
                    bool markup = false;
                    for (gsize i = 0; i < count; ++i) markup = markup || g_str_equal(names[i], "body-markup");
                    g_free(names);
                    g_variant_unref(capabilities);
                    g_variant_unref(reply);
                    probe->shell->learnedNotificationService(true, markup, probe->tellPage);
                },
                probe.release());
        },
        new Probe{this, tellPage});
}

void GtkShell::dropQueuedEvents() { outgoing_.dropEvents(); }

void GtkShell::setTitle(std::string_view title) {
    invokeOnGtkThread([this, title = std::string(title)] {
        if (window_) gtk_window_set_title(window_, title.c_str());
    });
}

// ---- Status icon ----

void GtkShell::createStatusIcon(App& app) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
    if (!bus) return;
    statusIcon_ = std::make_unique<StatusNotifier>(
        bus, StatusNotifier::Actions{
                 .open = [this] { g_application_activate(G_APPLICATION(application_)); },
                 .checkNow = [&app] { app.TriggerCheck(); },
                 .muteAll = [&app] { app.MuteAll(std::chrono::hours(1)); },
                 .quit = [this] { g_action_group_activate_action(G_ACTION_GROUP(application_), "quit", nullptr); },
             });
}

void GtkShell::showSummary(const StatusSummary& summary, std::string_view) {
    invokeOnGtkThread([this, summary] {
        iconSummary_ = summary;
        updateStatusIcon();
    });
}

void GtkShell::setMonitoringScope(const MonitoringScope& scope) {
    invokeOnGtkThread([this, scope] {
        iconScope_ = scope;
        updateStatusIcon();
    });
}

void GtkShell::updateStatusIcon() {
    if (!statusIcon_) return;
    statusIcon_->setLook(statusLook(iconSummary_, iconScope_.anyTargetMonitored, description_.applicationId));
    statusIcon_->setShown(backendStarted_ && iconScope_.continuesWithoutWindow);
}

// ---- Error box ----

void GtkShell::showErrorBox(std::string_view title, std::string_view message) {
    auto awaited = std::make_shared<Awaited>();
    invokeOnGtkThread([this, awaited, title = std::string(title), message = std::string(message)] {
        const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
        GtkWidget* dialog =
            gtk_message_dialog_new(window_, flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        errorBoxes_.push_back(GTK_WINDOW(dialog));
        g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* box, gpointer self) {
                             auto& boxes = static_cast<GtkShell*>(self)->errorBoxes_;
                             std::erase(boxes, GTK_WINDOW(box));
                         }),
                         this);
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer) {
                             gtk_window_destroy(GTK_WINDOW(d));
                         }),
                         nullptr);
        // Answered, or destroyed with the window: either way the caller goes on.
        g_signal_connect_data(
            dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                (*static_cast<AwaitedRef*>(data))->finish(std::nullopt);
            }),
            new AwaitedRef(awaited), [](gpointer data, GClosure*) { delete static_cast<AwaitedRef*>(data); },
            GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
    });
    if (onGtkThread()) return;  // the box is up; the GTK thread cannot wait for itself
    awaited->wait(context_.get_token());
}

// ---- System browser ----

namespace {

using ShowUriDone = std::function<void(std::optional<std::string> failure)>;

void startShowUri(GtkWindow* parent, const std::string& url, ShowUriDone done) {
    gtk_show_uri_full(
        parent, url.c_str(), GDK_CURRENT_TIME, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ShowUriDone> finish(static_cast<ShowUriDone*>(data));
            GError* raw = nullptr;
            if (gtk_show_uri_full_finish(GTK_WINDOW(source), result, &raw)) {
                (*finish)(std::nullopt);
                return;
            }
            GErrorPtr error(raw);
            (*finish)(error ? std::string(error->message) : std::string("unknown failure"));
        },
        new ShowUriDone(std::move(done)));
}

}  // namespace

Result<void> GtkShell::showUriWaiting(const std::string& address, const std::string& failurePrefix,
                                      std::stop_token stop) {
    auto awaited = std::make_shared<Awaited>();
    invokeOnGtkThread([this, address, awaited] {
        // gtk_show_uri_full needs a parent to pass as the callback's source.
        if (!window_) {
            awaited->finish(std::string("the window is closed"));
            return;
        }
        startShowUri(window_, address, [awaited](std::optional<std::string> failure) { awaited->finish(failure); });
    });
    if (!awaited->wait(stop)) return fail("the program is closing");
    std::lock_guard lock(awaited->mu);
    if (awaited->failure) return fail(failurePrefix + *awaited->failure);
    return {};
}

Result<void> GtkShell::openInBrowser(const std::string& url, std::stop_token stop) {
    return showUriWaiting(url, "could not open " + url + " in the browser: ", stop);
}

Result<void> GtkShell::openFolder(const std::string& path, std::stop_token stop) {
    // The folder's own file URI (every byte of the name escaped as needed), handed to the desktop's
    // file manager as a web address is to the browser.
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string reason = error ? error->message : "not an absolute path";
        g_clear_error(&error);
        return fail("could not open " + path + ": " + reason);
    }
    const std::string address = uri;
    g_free(uri);
    return showUriWaiting(address, "could not open " + path + ": ", stop);
}

void GtkShell::openInBrowserAsync(const std::string& url) {
    if (!window_) return;
    startShowUri(window_, url, [url](std::optional<std::string> failure) {
        if (failure) logLine("could not open " + url + " in the browser: " + *failure);
    });
}

// ---- Keeping the view on the page ----

gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const bool sameWindow = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
        if (sameWindow && isPageUri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // A link the user followed to the web opens in the browser, where it belongs.
        if (uri && webkit_navigation_action_is_user_gesture(action) && isBrowsableUrl(uri))
            shell->openInBrowserAsync(uri);
        else
            logLine(std::string("refused to leave the page for ") + (uri ? uri : "(no address)"));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // Nothing is ever downloaded: a response the view cannot show is refused.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

GtkWidget* GtkShell::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // one window only
}

void GtkShell::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        markStartPhase("page-committed");
        // A new document: answers to the old one's calls must not reach it.
        ++shell->document_;
        shell->readySeen_ = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        markStartPhase("page-loaded");
        const std::uint64_t document = shell->document_;
        shell->addTimer(kRevealFallback, [shell, document] {
            if (shell->readySeen_ || shell->everRevealed_ || document != shell->document_) return;
            logLine("the page never reported ready; showing the window anyway");
            shell->revealNow();
        });
    }
}

gboolean GtkShell::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
    // A refused navigation also ends in load-failed (as cancelled); only a failure of the page
    // itself matters here.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    logLine(std::string("the page could not be loaded from ") + (uri ? uri : "?") + ": " +
            (error ? error->message : "unknown error"));
    static_cast<GtkShell*>(self)->revealNow();  // let the user see it and close it
    return FALSE;
}

void GtkShell::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    logLine(std::string("the page's process ended (") +
            (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated") + ")");
    if (shell->crashReloads_++ < kMaxCrashReloads) webkit_web_view_load_uri(view, std::string(kPageUri).c_str());
}

gboolean GtkShell::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    // Editing and copying stay; navigation (reload, back, open in new window, downloads) goes.
    static constexpr WebKitContextMenuAction kKept[] = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,          WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    };
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        const auto action = webkit_context_menu_item_get_stock_action(item);
        bool keep = false;
        for (auto kept : kKept) keep = keep || action == kept;
        if (!keep) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: no menu at all
}

// ---- Automation (WebKitWebDriver) ----

void GtkShell::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Tallowick");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateWebView), self);
}

WebKitWebView* GtkShell::onAutomationCreateWebView(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->revealNow();
    return shell->view_;
}

}  // namespace tallowick::shell
