// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick for start-up: a bare WebKitGTK 6.0 window showing a small page, with the renderer
// settings the program uses (GTK's cairo renderer, no hardware acceleration, the document-viewer
// cache model, an ephemeral session, the same web features off). Like the program, it is created
// hidden and shown once its page has loaded, so both are timed to a window with its page in it.
#include <stdio.h>
#include <time.h>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

// The phases the program also marks, on the same clock and in the same form, so the benchmark can
// lay the two side by side.
static void mark(const char* phase) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "start-phase %s %.1f\n", phase, now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
}

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title>"
    "<style>body{font:14px sans-serif;margin:16px}h1{font-size:18px}</style></head>"
    "<body><h1>Bare window</h1><p>A small page, for timing.</p>"
    "<ul><li>one</li><li>two</li><li>three</li></ul></body></html>";

static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    (void)view;
    if (event == WEBKIT_LOAD_COMMITTED) mark("page-committed");
    if (event != WEBKIT_LOAD_FINISHED) return;
    mark("page-loaded");
    mark("window-present");
    gtk_window_present(GTK_WINDOW(window));
}

static void onActivate(GtkApplication* application, gpointer data) {
    (void)data;
    mark("activated");
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(window, "Bare window");
    gtk_window_set_default_size(window, 600, 800);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                                       session, "settings", settings, NULL));
    g_object_unref(settings);
    g_object_unref(session);
    g_object_unref(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), window);
    gtk_window_set_child(window, GTK_WIDGET(view));
    webkit_web_view_load_html(view, kPage, "about:blank");
    mark("window-built");
    // BARE_AT_ONCE=1: the window is shown at once and the page loads into it, as most programs
    // built on a web view do; the program's window waits for its page instead.
    if (g_getenv("BARE_AT_ONCE")) gtk_window_present(window);
}

int main(int argc, char** argv) {
    mark("main");
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    GtkApplication* application = gtk_application_new("app.tallowick.BareWindow", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), NULL);
    // GApplication initialises GTK when it registers, which run() does first.
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
