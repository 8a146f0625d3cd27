// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a command and prints, in seconds, how long until a top-level window whose title starts
// with a given prefix is mapped on the X display: "start to window shown" without polling.
//
//   window_shown TITLE-PREFIX TIMEOUT-SECONDS COMMAND [ARGS...]
//
// Prints "shown <seconds> <start-monotonic-ms>" on stdout (the start in CLOCK_MONOTONIC
// milliseconds, so phase stamps a program prints on the same clock can be placed against it),
// leaves the command running, and writes its process id to the file named by WINDOW_SHOWN_PID
// when that is set. Exits 1 when no such window appears in time.
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double monotonicMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The window's title as UTF-8 (_NET_WM_NAME, which GTK sets) or, failing that, WM_NAME.
static int titleStartsWith(Display* display, Window window, const char* prefix) {
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    int match = 0;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        match = strncmp((const char*)data, prefix, strlen(prefix)) == 0;
        XFree(data);
        if (match) return 1;
    }
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        match = strncmp(name, prefix, strlen(prefix)) == 0;
        XFree(name);
    }
    return match;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: window_shown TITLE-PREFIX TIMEOUT-SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    const char* prefix = argv[1];
    const double limitMs = atof(argv[2]) * 1000.0;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_shown: cannot open the display\n");
        return 2;
    }
    // Watching before the command starts, so no map can slip by.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const double started = monotonicMs();
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        // The command's output goes with our errors: our own output is the figure alone, and ends
        // when we do, not when the command does.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[3], argv + 3);
        perror("window_shown: exec");
        _exit(127);
    }
    const char* pidFile = getenv("WINDOW_SHOWN_PID");
    if (pidFile) {
        FILE* out = fopen(pidFile, "w");
        if (out) {
            fprintf(out, "%d\n", (int)child);
            fclose(out);
        }
    }

    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify) continue;
            const double shown = monotonicMs();
            if (!titleStartsWith(display, event.xmap.window, prefix)) continue;
            printf("shown %.3f %.1f\n", (shown - started) / 1000.0, started);
            return 0;
        }
        const double left = limitMs - (monotonicMs() - started);
        if (left <= 0) break;
        struct pollfd wait = {ConnectionNumber(display), POLLIN, 0};
        poll(&wait, 1, (int)(left < 50 ? left : 50));
    }
    fprintf(stderr, "window_shown: no window titled %s… within %s s\n", prefix, argv[2]);
    return 1;
}
