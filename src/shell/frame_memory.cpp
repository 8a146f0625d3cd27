// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_memory.h"

#include <malloc.h>

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

namespace tallowick::shell {

void keepLargeBlocksMapped() {
    // Blocks up to 32 MB (a frame of a 4K monitor) come from the heap, and up to 64 MB free at
    // its top stay there: the few whole-window buffers of a frame are then the same pages frame
    // after frame. Setting these also stops glibc from tuning them itself, which keeps a block of
    // exactly the last freed size going back to the system.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

void returnFreeMemory() { malloc_trim(0); }

void keepFrameUploadPool(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return;
    // The largest frame any monitor shows.
    int width = 0, height = 0;
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0, n = g_list_model_get_n_items(monitors); i < n; ++i) {
        auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        if (long(area.width) * area.height * scale * scale > long(width) * height) {
            width = area.width * scale;
            height = area.height * scale;
        }
        g_object_unref(monitor);
    }
    if (width <= 0 || height <= 0) return;

    // cairo draws a frame into the window through a block of a shared-memory pool, and destroys
    // the pool once its last block is free, which is after every frame. A pool made for the
    // largest frame, with one small block held in it for good, stays: every later frame takes its
    // block from there. All surfaces of one X display share cairo's pools.
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const int screen = DefaultScreen(xdisplay);
    cairo_surface_t* root = cairo_xlib_surface_create(xdisplay, DefaultRootWindow(xdisplay),
                                                      DefaultVisual(xdisplay, screen), 1, 1);
    cairo_surface_t* frame = cairo_surface_create_similar_image(root, CAIRO_FORMAT_RGB24, width, height);
    static cairo_surface_t* held = nullptr;  // never released: it is what keeps the pool
    if (!held) held = cairo_surface_create_similar_image(root, CAIRO_FORMAT_RGB24, 64, 64);
    cairo_surface_destroy(frame);
    cairo_surface_destroy(root);
}

}  // namespace tallowick::shell
