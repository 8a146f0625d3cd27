// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window shell: one GTK window holding one web view that shows the page carried in the
// executable, the bridge transport between that page and App, and the few desktop facilities the
// backend and the page use (an error box, opening an address in the system browser). Only the GTK
// thread touches GTK; everything the other threads ask for is handed to it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "bridge.h"
#include "delivery_pace.h"
#include "base/error.h"
#include "script_queue.h"
#include "shell_port.h"

namespace tallowick {
class App;
}

namespace tallowick::shell {

class HostWatch;
class StatusNotifier;

// Red, green and blue on a scale of 0 to 255; alpha from 0 to 1.
struct Rgba {
    double red = 255, green = 255, blue = 255, alpha = 1;
};

struct WindowDescription {
    std::string applicationId;  // one running instance per id and user
    std::string title;
    int width = 0;
    int height = 0;
    bool maximized = false;  // opened maximised; width and height are the size it returns to
    bool visibleAtStart = false;
    Rgba background;
    // Called once, on a thread of its own, with the application context (which ends when the
    // window closes). Bound calls wait until it has returned.
    std::function<void(std::stop_token context)> onStartup;
    // Called on the GTK thread each time the page reports its document ready; returns at once.
    std::function<void(std::stop_token context)> onDomReady;
    // Called on the GTK thread when, with a page ready, the session bus has no notification
    // service to take the program's notices.
    std::function<void()> onNotificationsUnavailable;
    // Called on the GTK thread with whether the computer has a network at all: once before
    // onStartup, then on every change.
    std::function<void(bool available)> onNetworkAvailable;
    // Called on the GTK thread when the computer is about to sleep (true) and when it has woken
    // (false), as far as the system bus tells.
    std::function<void(bool sleeping)> onPreparingForSleep;
    // Called on the GTK thread when the user closes the window, and after start-up when the
    // program was started in the background: true when the backend goes on without a window
    // (the window and its web view are then destroyed; activating the program opens a new one),
    // false when closing ends the program.
    std::function<bool()> keepRunningWithoutWindow;
    // Called on the GTK thread as the window goes (closed, or open when the program ends) with
    // its un-maximised size and whether it was maximised, for the next start to open alike.
    std::function<void(int width, int height, bool maximized)> onWindowGone;
};

// Whether this process holds the single-instance lock (see InstanceLock).
enum class InstanceRole {
    Monitor,  // the lock is ours: run the window and the backend
    Second,   // another process holds it: hand activation over, or say it runs and end
};

// How run() ended, for the program's exit status.
enum class RunOutcome {
    Ran,             // the window ran and was closed (or the program was told to stop)
    Forwarded,       // the running monitor was asked to show its window
    AlreadyRunning,  // another monitor holds the lock but nobody answers on the session bus
};

// The text a second start prints and shows when the running monitor cannot be reached.
inline constexpr char kAlreadyRunningText[] = "Tallowick is already running for this user.";

struct ShellOptions {
    bool pageConsole = false;  // WebKit prints the page's console messages (test runs)
    bool automation = false;       // let WebKitWebDriver drive the window
    // Start without a window when keepRunningWithoutWindow agrees (a start at login); a second
    // start in the background leaves the running monitor as it is.
    bool background = false;
};

class GtkShell final : public ShellPort, public BridgeTransport {
public:
    explicit GtkShell(ShellOptions options = {});
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Runs the window until it is closed (or, when the backend keeps running without it, until the
    // program is told to quit: app.quit, SIGTERM, SIGINT). As the second start (`role`), asks the
    // running instance of the same application id to bring its window forward, or open a new one,
    // and returns at once; when none answers, prints and shows kAlreadyRunningText and returns once
    // that box is closed. On the way out it calls app.shutdown(), which calls back
    // releaseInstance() and closeBridge().
    Result<RunOutcome> run(const WindowDescription& window, App& app, InstanceRole role = InstanceRole::Monitor);

    // Shows the window after `delay` without blocking any thread (a GLib timer on the GTK thread).
    // A visible window stays as it is.
    void showWindowAfter(std::chrono::milliseconds delay);

    // ShellPort
    void emitEvent(std::string_view name, std::optional<std::string> payloadJson) override;
    void showErrorBox(std::string_view title, std::string_view message) override;
    void setTitle(std::string_view title) override;
    void dropQueuedEvents() override;
    void notify(const Notice& notice) override;
    void showSummary(const StatusSummary& summary, std::string_view title) override;
    void setMonitoringScope(const MonitoringScope& scope) override;
    Result<void> checkDesktopEntry(const std::string& path, const std::vector<std::string>& command) override;
    void releaseInstance() override;
    void closeBridge() override;

    // BridgeTransport
    void deliverScript(std::string script, std::uint64_t document) override;
    void documentReady() override;
    Result<void> openInBrowser(const std::string& url, std::stop_token stop) override;
    Result<void> openFolder(const std::string& path, std::stop_token stop) override;
    Result<void> quitProgram() override;

private:
    // Registers on the session bus; false with the message printed when that fails.
    bool registerApplication(GApplicationFlags flags);
    // Asks the running instance of the application id to activate; false when none answers.
    bool forwardToRunningInstance();
    RunOutcome tellAlreadyRunning();
    void activate();
    void buildWindow();
    // A window for a monitor already running, after the last one was closed.
    void reopenWindow();
    // Keeps the application running while it has no window.
    void holdApplication();
    void releaseApplication();
    // The application's actions that notices name: app.show-target (the alert key),
    // app.show-window and app.quit.
    void installActions();
    // Brings the window forward with the target's detail open.
    void showTarget(const std::string& key);
    // Asks the session bus whether a notification service takes notices, and in which form;
    // `tellPage`: a page is ready to hear that none does.
    void probeNotifications(bool tellPage);
    void learnedNotificationService(bool available, bool bodyMarkup, bool tellPage);
    void sendNotice(const Notice& notice);
    // The status icon, while monitoring can go on without the window (and App has started).
    void createStatusIcon(App& app);
    void updateStatusIcon();
    void scheduleDrain(bool answer);
    void drainOutgoing();
    void receiveMessage(JSCValue* value);
    void revealNow();
    // Hands the window's size to onWindowGone, while the window is still there to be asked.
    void reportGeometry();
    guint addTimer(std::chrono::milliseconds delay, std::function<void()> task);
    void openInBrowserAsync(const std::string& url);
    // Hands `address` to the desktop and waits for its answer (or the stop).
    Result<void> showUriWaiting(const std::string& address, const std::string& failurePrefix, std::stop_token stop);

    static void onActivate(GApplication* application, gpointer self);
    static void onShowTargetAction(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void onShowWindowAction(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void onQuitAction(GSimpleAction* action, GVariant* parameter, gpointer self);
    static void onWindowDestroy(GtkWidget* widget, gpointer self);
    static gboolean onCloseRequest(GtkWindow* window, gpointer self);
    static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error, gpointer self);
    static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                  gpointer self);
    static void onAutomationStarted(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* onAutomationCreateWebView(WebKitAutomationSession* session, gpointer self);

    ShellOptions options_;
    WindowDescription description_;
    std::unique_ptr<Bridge> bridge_;
    std::stop_source context_;  // the application context: ends when the window closes

    // GTK thread only.
    GtkApplication* application_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::uint64_t document_ = 0;  // bumped each time a new document commits
    bool started_ = false;   // the backend's start-up has been started
    bool held_ = false;      // holding the application while it has no window
    bool everRevealed_ = false;
    bool readySeen_ = false;
    int crashReloads_ = 0;
    std::set<guint> timers_;
    DeliveryPace pace_;                                // when queued scripts may go to the page
    guint drainTimer_ = 0;                             // the drain set for later, if any
    std::chrono::steady_clock::time_point drainDue_{};  // and when it runs
    std::vector<GtkWindow*> errorBoxes_;  // open error boxes, kept above the window
    std::optional<std::string> pendingTarget_;  // a target to open once the page is ready
    // The notification service reads notice bodies as markup: they are escaped for it.
    bool bodyMarkup_ = false;
    enum class NotificationService { Unknown, Asking, Available, Missing };
    NotificationService service_ = NotificationService::Unknown;
    std::vector<Notice> heldNotices_;  // notices waiting for the service's answer
    std::unique_ptr<HostWatch> hostWatch_;  // the network and sleep news, while the backend runs
    std::unique_ptr<StatusNotifier> statusIcon_;
    std::optional<StatusSummary> iconSummary_;  // the latest summary, once there is one
    MonitoringScope iconScope_;
    bool backendStarted_ = false;  // start-up has returned: the icon's menu may reach App

    std::jthread startupThread_;

    ScriptQueue outgoing_;  // answers and events on their way to the page
};

}  // namespace tallowick::shell
