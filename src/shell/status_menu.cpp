// SPDX-License-Identifier: GPL-3.0-or-later
#include "status_menu.h"

#include <algorithm>

namespace tallowick::shell {

// Builds the menu's answers from one flat list of entries. menuLayout looks up the item with
// findMenuEntry, has menuItemProperties fill its dictionary, and calls itself for the root's
// children. A null entry means the root to menuItemProperties, so an unknown id has to be turned
// away before it gets there.
GVariant* menuItemProperties(const MenuEntry* entry, const std::vector<std::string>& names) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    // Uses up the value either way: the builder takes the floating reference, and a value not
    // asked for is sunk and released so that it does not leak.
    auto add = [&](const char* name, GVariant* value) {
        if (names.empty() || std::find(names.begin(), names.end(), name) != names.end())
            g_variant_builder_add(&properties, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (!entry) {
        add("children-display", g_variant_new_string("submenu"));
    } else if (entry->separator) {
        add("type", g_variant_new_string("separator"));
    } else {
        add("label", g_variant_new_string(entry->label.c_str()));
        add("enabled", g_variant_new_boolean(entry->enabled));
    }
    return g_variant_builder_end(&properties);
}

const MenuEntry* findMenuEntry(const std::vector<MenuEntry>& entries, int id) {
    auto found = std::find_if(entries.begin(), entries.end(), [id](const MenuEntry& e) { return e.id == id; });
    return found == entries.end() ? nullptr : &*found;
}

// A child's id is not 0, so the recursion stops one level down. An entry with id 0 would make the
// root its own child, without end at depth -1.
GVariant* menuLayout(const std::vector<MenuEntry>& entries, int parentId, int depth,
                     const std::vector<std::string>& names) {
    const MenuEntry* entry = findMenuEntry(entries, parentId);
    // findMenuEntry gives null for the root too; only the id tells the two apart.
    if (parentId != 0 && !entry) return nullptr;
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Only the root has children; a depth of 0 asks for the item alone.
    if (parentId == 0 && depth != 0)
        for (const MenuEntry& child : entries)
            g_variant_builder_add(&children, "v", menuLayout(entries, child.id, depth - 1, names));
    return g_variant_new("(i@a{sv}@av)", parentId, menuItemProperties(entry, names),
                         g_variant_builder_end(&children));
}

}  // namespace tallowick::shell
