// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the memory the window's frames are drawn in from being handed back to the system and
// mapped afresh on every frame.
//
// With the cairo renderer, GTK 4 redraws the whole web view on every frame the page changes (the
// view's content is one node that never compares equal to the last), in three buffers the size of
// the window: the page's image, the frame, and on X11 the shared-memory segment the frame goes to
// the X server through. glibc and cairo give each of these back the moment the frame is done, so
// every frame faults in some 6 MB of fresh pages at 600x800. On a virtual machine that costs far
// more than drawing: about 30 ms of the UI process per frame, against about 3 ms with the pages
// kept.

#include <gtk/gtk.h>

namespace tallowick::shell {

// Process-wide allocator settings: large blocks are reused instead of mapped and unmapped each
// time. Call once, first thing, before any thread starts.
void keepLargeBlocksMapped();

// Hands the heap's free pages back to the system: with the thresholds above, what a closed window
// used would otherwise stay with the process.
void returnFreeMemory();

// On an X11 display, keeps one shared-memory pool of cairo's alive for the life of the process,
// large enough for a frame of the largest monitor, so uploads of frames reuse its pages. Does
// nothing elsewhere. Call on the GTK thread once the display is open.
void keepFrameUploadPool(GdkDisplay* display);

}  // namespace tallowick::shell
