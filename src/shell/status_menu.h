// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The status icon's menu as com.canonical.dbusmenu hands it out: a root item (id 0) whose
// children are the entries, one level deep. Building its answers needs GLib's variants and
// nothing of the bus.

#include <string>
#include <vector>

#include <glib.h>

namespace tallowick::shell {

struct MenuEntry {
    int id = 0;  // above 0; the root is 0
    std::string label;
    bool enabled = true;
    bool separator = false;
};

// An item's properties (a{sv}), only those named in `names` unless it is empty; the root's when
// `entry` is null. Floating.
GVariant* menuItemProperties(const MenuEntry* entry, const std::vector<std::string>& names);

// The layout (ia{sv}av) of item `parentId` and its children down to `depth` levels (-1: all),
// as GetLayout answers it; null when no item has that id. Floating.
GVariant* menuLayout(const std::vector<MenuEntry>& entries, int parentId, int depth,
                     const std::vector<std::string>& names);

// The entry with this id; null for the root and for an unknown id.
const MenuEntry* findMenuEntry(const std::vector<MenuEntry>& entries, int id);

}  // namespace tallowick::shell
