// The menu commands: menus, submenus and items held by resource id; their queries and changes; popups;
// the application's and a window's menu bar. The macOS application menus have no counterpart here.
#include <algorithm>
#include <initializer_list>
#include <memory>

#include "../app_impl.hpp"
#include "../menu_bar.hpp"
#include "../webview_impl.hpp"
#include "../window_impl.hpp"
#include "menu_model.hpp"
#include "module_call.hpp"

namespace window_shell::modules {

namespace {

using Kind = MenuNode::Kind;
using NodePtr = std::shared_ptr<MenuNode>;

// The node of the call's "rid", when it is one of the kinds the command serves.
NodePtr node_arg(const ModuleCall& m, std::initializer_list<Kind> kinds) {
    // The helpers of this file that return null or nullopt have already rejected the call, so a
    // caller that gets nothing just returns without answering again. Here rid_arg does the
    // rejecting.
    const auto rid = m.rid_arg();
    if (!rid) return nullptr;
    auto node = m.app.resources().get<MenuNode>(*rid);
    if (!node) {
        m.reject("resource id " + std::to_string(*rid) + " is invalid");
        return nullptr;
    }
    // A node of the wrong kind is refused by name, so the code behind a command can rely on the
    // kind it asked for.
    if (std::find(kinds.begin(), kinds.end(), node->kind) == kinds.end()) {
        m.reject(std::string("a menu item of kind ") + kind_name(node->kind) + " has no command `" + m.command + "`");
        return nullptr;
    }
    return node;
}

// These lists decide which commands a kind answers. A Menu has no text of its own, so it is in
// kMenus alone; a Predefined item can be relabelled but not enabled, disabled or given an
// accelerator; a Submenu takes no accelerator.
constexpr std::initializer_list<Kind> kMenus = {Kind::Menu, Kind::Submenu};
constexpr std::initializer_list<Kind> kLabelled = {Kind::Submenu, Kind::Item, Kind::Check, Kind::Icon,
                                                   Kind::Predefined};
constexpr std::initializer_list<Kind> kEnablable = {Kind::Submenu, Kind::Item, Kind::Check, Kind::Icon};
constexpr std::initializer_list<Kind> kAccelerated = {Kind::Item, Kind::Check, Kind::Icon};

// Only a JSON boolean counts: 0, 1 or "true" are rejected. Callers must test the optional before
// its value, since a valid false is also a result.
std::optional<bool> bool_arg(const ModuleCall& m, const char* key) {
    const auto it = m.args.find(key);
    if (it != m.args.end() && it->is_boolean()) return it->get<bool>();
    m.reject("invalid args `" + std::string(key) + "` for command `" + m.command + "`: expected a boolean");
    return std::nullopt;
}

// Declared ahead because the three functions call each other: create_node reads a submenu's items
// through items_value, which calls item_value, which may call create_node again for a nested
// submenu.
NodePtr create_node(const ModuleCall& m, Kind kind, const Json& options, std::optional<Channel> action);

// An element of an "items" list: [rid, kind] of an existing item, or the options of a new one.
NodePtr item_value(const ModuleCall& m, const Json& value) {
    // Only the id is read; the kind in the second place is not compared with the node's. A
    // negative or fractional id fails this test and ends in the rejection below, because an array
    // is not an object.
    if (value.is_array() && value.size() == 2 && value[0].is_number_unsigned()) {
        const auto rid = value[0].get<std::uint32_t>();
        auto node = m.app.resources().get<MenuNode>(rid);
        if (!node) m.reject("resource id " + std::to_string(rid) + " is invalid");
        return node;
    }
    if (!value.is_object()) {
        m.reject("invalid args for command `" + m.command + "`: a menu item is [rid, kind] or the options of an item");
        return nullptr;
    }
    // The kind follows from which keys are present, not from their values, and the first match
    // wins. {"text": "Bold", "checked": false} makes a Check item although it is unchecked, and
    // options with both "checked" and "icon" also make a Check.
    const Kind kind = value.contains("items")   ? Kind::Submenu
                      : value.contains("item")  ? Kind::Predefined
                      : value.contains("checked") ? Kind::Check
                      : value.contains("icon")  ? Kind::Icon
                                                : Kind::Item;
    // An item made from options inside a list gets no page action; only the `new` command reads a
    // handler.
    return create_node(m, kind, value, std::nullopt);
}

// All or nothing: the first bad element ends the list and the call is rejected. An empty list is a
// valid result, which differs from nullopt. The order of the page's list is kept.
std::optional<std::vector<NodePtr>> items_value(const ModuleCall& m, const Json& list) {
    std::vector<NodePtr> items;
    if (!list.is_array()) {
        m.reject("invalid args `items` for command `" + m.command + "`: expected a list of menu items");
        return std::nullopt;
    }
    for (const auto& value : list) {
        auto node = item_value(m, value);
        if (!node) return std::nullopt;
        // Only an existing node named by its id can be a Menu here, since item_value never derives
        // that kind from options.
        if (node->kind == Kind::Menu) {
            m.reject("a Menu cannot be an item of another menu; use a Submenu");
            return std::nullopt;
        }
        items.push_back(std::move(node));
    }
    return items;
}

// Builds a node and registers it, or rejects the call and gives null. A text, enabled, checked or
// id of the wrong type is passed over and the default stays, while a bad accelerator, icon,
// predefined name or item list refuses the whole node.
NodePtr create_node(const ModuleCall& m, Kind kind, const Json& options, std::optional<Channel> action) {
    auto node = std::make_shared<MenuNode>();
    node->kind = kind;
    node->action = std::move(action);
    // Anything but an object, such as null, counts as no options, so the lookups below can treat
    // opts as an object.
    const Json opts = options.is_object() ? options : Json::object();
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = opts.find(key);
        return it != opts.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    };
    // new_id() runs even when the page gives an id, because value_or evaluates its argument first.
    // On a fresh counter an item with id "a" uses up 1, and the next item without an id becomes
    // "2". Ids are not checked for duplicates.
    node->id = text("id").value_or(m.app.menus().new_id());
    node->text = text("text").value_or("");
    if (const auto it = opts.find("enabled"); it != opts.end() && it->is_boolean()) node->enabled = it->get<bool>();
    if (const auto it = opts.find("checked"); it != opts.end() && it->is_boolean()) node->checked = it->get<bool>();
    // The GTK form is computed only to test the text. The node keeps what the page wrote.
    if (const auto accelerator = text("accelerator")) {
        if (!gtk_accelerator(*accelerator)) {
            m.reject("invalid accelerator `" + *accelerator + "`");
            return nullptr;
        }
        node->accelerator = *accelerator;
    }
    if (kind == Kind::Icon) {
        // A null icon is the same as none. When image_value gives nothing it has already rejected
        // the call.
        if (const auto it = opts.find("icon"); it != opts.end() && !it->is_null()) {
            node->icon = m.image_value(*it);
            if (!node->icon) return nullptr;
        }
    }
    if (kind == Kind::Predefined) {
        const auto it = opts.find("item");
        // A missing "item" becomes JSON null and gives an empty name; the rejection then prints
        // the raw JSON, here `null`, so the message still shows what was received.
        const Json item = it == opts.end() ? Json(nullptr) : *it;
        // "Copy", or {"About": metadata} for the one item that takes details
        const std::string name = item.is_string()                      ? item.get<std::string>()
                                 : item.is_object() && item.size() == 1 ? item.begin().key()
                                                                        : "";
        const auto predefined = predefined_from_name(name);
        if (!predefined) {
            m.reject("unknown predefined menu item `" + (name.empty() ? item.dump() : name) + "`");
            return nullptr;
        }
        node->predefined = *predefined;
        // The default label fills in only for a missing text. An empty string from the page is
        // kept as the label.
        if (!text("text")) node->text = default_text(*predefined);
    }
    // Other kinds ignore "items". The children are complete before this node is registered, so
    // inner nodes get their resource ids before the submenu that holds them.
    if (node->is_menu()) {
        if (const auto it = opts.find("items"); it != opts.end()) {
            auto items = items_value(m, *it);
            if (!items) return nullptr;
            node->children = std::move(*items);
        }
    }
    // Registering comes last, so a node refused above never gets a resource id. The table and any
    // menu that holds the node share its ownership.
    node->rid = m.app.resources().add(node);
    return node;
}

// Builds a menu bar of five submenus, 22 nodes in all, each with its own id and resource id. On a
// fresh counter the menu gets id "1", then CloseWindow "2", Quit "3" and &File "4", because a
// submenu's items are made before the submenu itself.
NodePtr default_menu(const ModuleCall& m) {
    const auto predefined = [&](const char* name) {
        return create_node(m, Kind::Predefined, Json{{"item", name}}, std::nullopt);
    };
    const auto submenu = [&](const char* text, std::vector<NodePtr> items) {
        auto node = create_node(m, Kind::Submenu, Json{{"text", text}}, std::nullopt);
        // The children are set directly, with no cycle check or refresh: the nodes are all new and
        // the menu is not installed yet.
        node->children = std::move(items);
        return node;
    };
    auto menu = create_node(m, Kind::Menu, Json::object(), std::nullopt);
    menu->children = {
        submenu("&File", {predefined("CloseWindow"), predefined("Quit")}),
        submenu("&Edit", {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                          predefined("Copy"), predefined("Paste"), predefined("Separator"), predefined("SelectAll")}),
        submenu("&View", {predefined("Fullscreen")}),
        submenu("&Window", {predefined("Minimize"), predefined("Maximize"), predefined("Separator"),
                            predefined("CloseWindow")}),
        submenu("&Help", {predefined("About")}),
    };
    return menu;
}

// Adds the call's items to the menu at `position` (the end when none), refusing a menu inside itself.
void add_items(const ModuleCall& m, const NodePtr& menu, std::optional<std::size_t> position) {
    const auto it = m.args.find("items");
    // A missing list is passed as null, which items_value rejects as not being a list.
    const auto items = items_value(m, it == m.args.end() ? Json(nullptr) : *it);
    if (!items) return;
    for (const auto& item : *items) {
        // Appending File to its own submenu Recent is refused, because File contains Recent. Such
        // a cycle would make a walk over the children endless and keep the shared pointers from
        // ever being released. Every item is checked before the insertion, so a refused call
        // leaves the menu as it was.
        if (contains(*item, menu.get())) {
            m.reject("a menu cannot hold itself or a menu that holds it");
            return;
        }
    }
    // A position past the end is clamped: with 3 children, 10 and none both give 3. The items go
    // in as one block, so prepending A and B to a menu holding C gives A, B, C.
    const std::size_t at = std::min(position.value_or(menu->children.size()), menu->children.size());
    menu->children.insert(menu->children.begin() + static_cast<std::ptrdiff_t>(at), items->begin(), items->end());
    refresh_menus(m.app);
    m.resolve(nullptr);
}

std::optional<std::size_t> position_arg(const ModuleCall& m) {
    const auto it = m.args.find("position");
    // A negative number is parsed as a signed integer and so is rejected; zero is valid.
    if (it != m.args.end() && it->is_number_unsigned()) return it->get<std::size_t>();
    m.reject("invalid args `position` for command `" + m.command + "`: expected an unsigned integer");
    return std::nullopt;
}

// The window a call names with "window", or the caller's own.
std::string window_arg(const ModuleCall& m) {
    // A "window" that is not text is not an error; the caller's own window is used.
    const auto it = m.args.find("window");
    return it != m.args.end() && it->is_string() ? it->get<std::string>() : m.call.window_label;
}

// Whom a popup's activations concern; owned by the popup menu, so it lives as long as its items.
struct PopupTarget {
    // The app is held by reference and must outlive the popup. The window is kept as a label, not
    // a pointer, so that it can close while the menu is still there.
    AppImpl& app;
    std::string window_label;
};

void on_popup_item(GtkMenuItem* item, gpointer data) {
    const auto& target = *static_cast<PopupTarget*>(data);
    // Editing items such as copy act on the page's webview; other items run the activation stored
    // with them, which is told the window's label.
    if (const char* command = menu_item_editing_command(menu_item_kind(item))) {
        // The window is looked up at the moment of the click. If it has gone, or has no webview,
        // the command is dropped.
        const auto window = target.app.window_impl(target.window_label);
        if (const auto webview = window ? window->webview_impl() : nullptr) webview->execute_editing_command(command);
    } else if (const auto* activation = menu_item_activation(item)) {
        (*activation)(target.window_label);
    }
}

// The point of "at" in the window's logical pixels; none for the pointer's position.
std::optional<GdkRectangle> popup_point(const Json& at, int scale) {
    // A usable position is an object with the one key "Physical" or "Logical", whose value holds x
    // and y. Anything else gives none, and the popup opens at the pointer.
    if (!at.is_object() || at.size() != 1) return std::nullopt;
    const bool physical = at.contains("Physical");
    const Json& point = physical ? at["Physical"] : at.contains("Logical") ? at["Logical"] : at;
    if (!point.is_object() || !point.contains("x") || !point.contains("y")) return std::nullopt;
    // Physical pixels are divided by the scale and the fraction is cut off: with scale 2, (300,
    // 101) becomes (150, 50). Logical values are divided by 1. The result is a rectangle of one
    // pixel, since GTK anchors the menu to a rectangle.
    const double divisor = physical ? scale : 1;
    return GdkRectangle{int(point["x"].get<double>() / divisor), int(point["y"].get<double>() / divisor), 1, 1};
}

void popup(const ModuleCall& m, const NodePtr& menu) {
    const std::string label = window_arg(m);
    const auto window = m.app.window_impl(label);
    // The webview is needed as the widget the menu is attached to and placed against, so a window
    // without one is reported as not found.
    const auto webview = window ? window->webview_impl() : nullptr;
    if (!webview) {
        m.reject("window not found: " + label);
        return;
    }
    MenuState& state = m.app.menus();
    // The previous popup is destroyed before the slot is reused, which also detaches it from its
    // view.
    if (state.popup) gtk_widget_destroy(state.popup.get());
    // The unique_ptr owns the target while the menu is being built. The handlers get its raw
    // address, which stays valid when the menu takes over the ownership below.
    auto target = std::make_unique<PopupTarget>(PopupTarget{m.app, label});
    state.popup = ref_sink(build_popup_menu(menu_items(m.app, *menu), G_CALLBACK(on_popup_item), target.get()));
    GtkWidget* popup_widget = state.popup.get();
    // From here the menu frees the target: the callback puts the pointer back into a unique_ptr,
    // whose destructor deletes it.
    g_object_set_data_full(G_OBJECT(popup_widget), "window-shell-popup-target", target.release(),
                           [](gpointer p) { std::unique_ptr<PopupTarget>(static_cast<PopupTarget*>(p)); });
    GtkWidget* view = webview->widget();
    gtk_menu_attach_to_widget(GTK_MENU(popup_widget), view, nullptr);
    // GTK 3 widgets start hidden, so the items need showing as well as the menu.
    gtk_widget_show_all(popup_widget);
    const auto at = m.args.find("at");
    const auto point = popup_point(at == m.args.end() ? Json(nullptr) : *at, gtk_widget_get_scale_factor(view));
    // A view that is not realized has no GdkWindow to place the menu against, so even a valid
    // point then falls back to the pointer. Otherwise the menu's top left corner goes to the
    // point.
    if (point && gtk_widget_get_window(view)) {
        gtk_menu_popup_at_rect(GTK_MENU(popup_widget), gtk_widget_get_window(view), &*point, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(popup_widget), nullptr);
    }
    // The call is answered once the popup is requested; it does not wait for the menu to close or
    // for a choice.
    m.resolve(nullptr);
}

// Returns false only for a command it does not know, with nothing answered. A branch that fails
// returns true after its rejection; a branch that succeeds falls through to the shared refresh and
// answer at the end.
bool menu_changes(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "set_text") {
        const auto node = node_arg(m, kLabelled);
        // The second argument is read only when the node was found, so one call is never rejected
        // twice.
        const auto text = node ? m.text_arg("text") : std::nullopt;
        if (!text) return true;
        node->text = *text;
    } else if (c == "set_enabled") {
        const auto node = node_arg(m, kEnablable);
        const auto enabled = node ? bool_arg(m, "enabled") : std::nullopt;
        if (!enabled) return true;
        node->enabled = *enabled;
    } else if (c == "set_checked") {
        const auto node = node_arg(m, {Kind::Check});
        const auto checked = node ? bool_arg(m, "checked") : std::nullopt;
        if (!checked) return true;
        // This sets the mark alone. It does not go through activate(), so it runs neither the
        // item's action nor its event.
        node->checked = *checked;
    } else if (c == "set_accelerator") {
        const auto node = node_arg(m, kAccelerated);
        if (!node) return true;
        const auto it = m.args.find("accelerator");
        // A missing, null or non-text accelerator becomes empty and removes the current one. Only
        // a non-empty text has to be valid.
        const std::string text = it != m.args.end() && it->is_string() ? it->get<std::string>() : "";
        if (!text.empty() && !gtk_accelerator(text)) {
            m.reject("invalid accelerator `" + text + "`");
            return true;
        }
        node->accelerator = text;
    } else if (c == "set_icon") {
        const auto node = node_arg(m, {Kind::Icon});
        if (!node) return true;
        const auto it = m.args.find("icon");
        std::shared_ptr<const ImageResource> icon;
        // The condition also assigns the icon. Missing or null leaves it empty and so clears the
        // node's icon; an image that cannot be read returns before the node is touched.
        if (it != m.args.end() && !it->is_null() && !(icon = m.image_value(*it))) return true;
        node->icon = std::move(icon);
    } else {
        return false;
    }
    refresh_menus(m.app);
    m.resolve(nullptr);
    return true;
}

// Follows the same return rule as menu_changes, but changes no item and so needs no refresh. When
// node_arg gives nothing the call is already answered, and the function still returns true.
bool menu_queries(ModuleCall& m) {
    const std::string& c = m.command;
    if (c == "text") {
        if (const auto node = node_arg(m, kLabelled)) m.resolve(node->text);
    } else if (c == "is_enabled") {
        if (const auto node = node_arg(m, kEnablable)) m.resolve(node->enabled);
    } else if (c == "is_checked") {
        if (const auto node = node_arg(m, {Kind::Check})) m.resolve(node->checked);
    } else if (c == "items") {
        if (const auto node = node_arg(m, kMenus)) {
            Json list = Json::array();
            for (const auto& child : node->children) list.push_back(item_json(m.app, child));
            m.resolve(list);
        }
    } else if (c == "get") {
        const auto node = node_arg(m, kMenus);
        const auto id = node ? m.text_arg("id") : std::nullopt;
        if (!id) return true;
        // Looks at the direct children only, not inside submenus. With duplicate ids the first one
        // wins, and an unknown id resolves to null instead of rejecting.
        const auto found = std::find_if(node->children.begin(), node->children.end(),
                                        [&](const auto& child) { return child->id == *id; });
        m.resolve(found == node->children.end() ? Json(nullptr) : item_json(m.app, *found));
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool menu_module(ModuleCall& m) {
    const std::string& c = m.command;
    // Menus of the macOS application object; a Linux desktop has none, so there is nothing to do.
    if (c == "set_as_help_menu_for_nsapp" || c == "set_as_windows_menu_for_nsapp") {
        m.resolve(nullptr);
        return true;
    }
    // Each helper answers the call when it returns true, so the chain must stop there; only when
    // both return false is the command matched below.
    if (menu_queries(m) || menu_changes(m)) return true;
    if (c == "new") {
        const auto kind_it = m.args.find("kind");
        const auto kind = kind_it != m.args.end() && kind_it->is_string() ? kind_from_name(kind_it->get<std::string>())
                                                                          : std::nullopt;
        if (!kind) {
            m.reject("invalid args `kind` for command `new`: expected one of Menu, Submenu, MenuItem, Check, Icon, "
                     "Predefined");
            return true;
        }
        // A missing or unparsable handler is no error: the item is made without a page action.
        std::optional<Channel> action;
        if (const auto handler = m.args.find("handler"); handler != m.args.end() && handler->is_string())
            if (const auto id = parse_channel_id(handler->get<std::string>())) action = m.call.channel(*id);
        const auto options = m.args.find("options");
        // No else is needed, because create_node has already rejected the call when it gives null.
        if (const auto node = create_node(m, *kind, options == m.args.end() ? Json::object() : *options, action))
            m.resolve(Json::array({node->rid, node->id}));
    } else if (c == "create_default") {
        // The menu is only created here. It is shown as a menu bar once the page installs it with
        // a separate command.
        const auto menu = default_menu(m);
        m.resolve(Json::array({menu->rid, menu->id}));
    } else if (c == "append" || c == "prepend") {
        // Prepending is an insertion at 0, while no position means the end.
        if (const auto menu = node_arg(m, kMenus)) add_items(m, menu, c == "prepend" ? std::optional<std::size_t>(0) : std::nullopt);
    } else if (c == "insert") {
        const auto menu = node_arg(m, kMenus);
        const auto position = menu ? position_arg(m) : std::nullopt;
        if (position) add_items(m, menu, position);
    } else if (c == "remove") {
        const auto menu = node_arg(m, kMenus);
        if (!menu) return true;
        const auto it = m.args.find("item");
        const auto item = item_value(m, it == m.args.end() ? Json(nullptr) : *it);
        if (!item) return true;
        // Compares the node pointers, not the ids, so another item with the same id does not
        // match. If the node is in the menu twice, only its first place is erased.
        const auto found = std::find(menu->children.begin(), menu->children.end(), item);
        if (found == menu->children.end()) {
            m.reject("the item " + item->id + " is not in this menu");
            return true;
        }
        menu->children.erase(found);
        refresh_menus(m.app);
        m.resolve(nullptr);
    } else if (c == "remove_at") {
        const auto menu = node_arg(m, kMenus);
        const auto position = menu ? position_arg(m) : std::nullopt;
        if (!position) return true;
        // A position past the end is answered with null and changes nothing: in a menu of 2 items,
        // position 2 is already outside.
        if (*position >= menu->children.size()) {
            m.resolve(nullptr);
            return true;
        }
        // The shared pointer is copied, not referenced: after the erase the slot holds the next
        // child or nothing, and the removed node is still needed for the answer.
        const auto removed = menu->children[*position];
        menu->children.erase(menu->children.begin() + static_cast<std::ptrdiff_t>(*position));
        refresh_menus(m.app);
        m.resolve(item_json(m.app, removed));
    } else if (c == "popup") {
        if (const auto menu = node_arg(m, kMenus)) popup(m, menu);
    } else if (c == "set_as_app_menu") {
        // Only a Menu can be a menu bar; a Submenu is refused. Installing one replaces the menu
        // set before.
        const auto menu = node_arg(m, {Kind::Menu});
        if (!menu) return true;
        m.app.menus().app_menu = menu;
        refresh_menus(m.app);
        m.resolve(nullptr);
    } else if (c == "set_as_window_menu") {
        const auto menu = node_arg(m, {Kind::Menu});
        if (!menu) return true;
        const std::string label = window_arg(m);
        // Checked before storing, so a label without a window never gets an entry in the map.
        if (!m.app.window_impl(label)) {
            m.reject("window not found: " + label);
            return true;
        }
        m.app.menus().window_menus[label] = menu;
        refresh_menus(m.app);
        m.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace window_shell::modules
