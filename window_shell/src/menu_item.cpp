/*
 * Creates menu item values for the common cases; a field that a factory doesn't set keeps its
 * default. Labels mark the mnemonic with GTK's underscore and accelerators use GTK's syntax, as
 * the menu builder passes both to GTK unchanged.
 */
#include <utility>

#include "window_shell/app.hpp"

namespace window_shell {

MenuItem MenuItem::action(std::string id, std::string label, std::string accelerator) {
    MenuItem item;
    item.kind = Kind::Action;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    return item;
}

MenuItem MenuItem::separator() {
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
}

// Sets no id, so the kind alone tells these items apart. A kind outside the switch gives an item
// with neither label nor accelerator.
MenuItem MenuItem::standard(Kind kind) {
    MenuItem item;
    item.kind = kind;
    switch (kind) {
        case Kind::Cut: item.label = "Cu_t"; item.accelerator = "<Control>x"; break;
        case Kind::Copy: item.label = "_Copy"; item.accelerator = "<Control>c"; break;
        case Kind::Paste: item.label = "_Paste"; item.accelerator = "<Control>v"; break;
        case Kind::SelectAll: item.label = "Select _All"; item.accelerator = "<Control>a"; break;
        case Kind::Undo: item.label = "_Undo"; item.accelerator = "<Control>z"; break;
        case Kind::Redo: item.label = "_Redo"; item.accelerator = "<Shift><Control>z"; break;
        default: break;
    }
    return item;
}

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> children) {
    MenuItem item;
    item.kind = Kind::Submenu;
    item.label = std::move(label);
    item.children = std::move(children);
    return item;
}

}  // namespace window_shell
