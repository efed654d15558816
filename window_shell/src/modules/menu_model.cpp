/*
 * Translates the page's menu nodes into menu item values and carries out what a click on them
 * means. The nodes are the lasting state; the items are copies whose callbacks find the node again
 * through a weak pointer. A click either runs a predefined effect or sends the node's id to its
 * own channel and to the event listeners. Changed nodes show up only after a refresh, which builds
 * the application and window menus anew. Labels and accelerators are converted from the page's
 * notation to GTK's on the way.
 */
#include "menu_model.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "../app_impl.hpp"
#include "../window_impl.hpp"

namespace window_shell::modules {

namespace {

constexpr std::pair<MenuNode::Kind, const char*> kKindNames[] = {
    {MenuNode::Kind::Menu, "Menu"}, {MenuNode::Kind::Submenu, "Submenu"}, {MenuNode::Kind::Item, "MenuItem"},
    {MenuNode::Kind::Check, "Check"}, {MenuNode::Kind::Icon, "Icon"}, {MenuNode::Kind::Predefined, "Predefined"},
};

struct PredefinedInfo {
    Predefined item;
    const char* name;
    const char* text;
};
// `name` is matched exactly; `text` is the default label, with "&" before the mnemonic letter.
constexpr PredefinedInfo kPredefined[] = {
    {Predefined::Separator, "Separator", ""},          {Predefined::Copy, "Copy", "&Copy"},
    {Predefined::Cut, "Cut", "Cu&t"},                  {Predefined::Paste, "Paste", "&Paste"},
    {Predefined::SelectAll, "SelectAll", "Select &All"}, {Predefined::Undo, "Undo", "&Undo"},
    {Predefined::Redo, "Redo", "&Redo"},               {Predefined::Minimize, "Minimize", "Mi&nimize"},
    {Predefined::Maximize, "Maximize", "Ma&ximize"},   {Predefined::Fullscreen, "Fullscreen", "&Fullscreen"},
    {Predefined::Hide, "Hide", "&Hide"},               {Predefined::CloseWindow, "CloseWindow", "&Close Window"},
    {Predefined::Quit, "Quit", "&Quit"},               {Predefined::About, "About", "&About"},
    {Predefined::Services, "Services", "Services"},    {Predefined::HideOthers, "HideOthers", "Hide Others"},
    {Predefined::ShowAll, "ShowAll", "Show All"},      {Predefined::BringAllToFront, "BringAllToFront", "Bring All to Front"},
};

// Modifier names of the page's accelerators. On Linux "CmdOrCtrl" is the Control key.
constexpr std::pair<const char*, const char*> kModifiers[] = {
    {"ctrl", "<Control>"},  {"control", "<Control>"}, {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
    {"cmdorcontrol", "<Control>"}, {"commandorctrl", "<Control>"}, {"shift", "<Shift>"}, {"alt", "<Alt>"},
    {"option", "<Alt>"}, {"super", "<Super>"}, {"cmd", "<Super>"}, {"command", "<Super>"}, {"meta", "<Super>"},
};

// Key names of the page's accelerators that GTK names otherwise.
constexpr std::pair<const char*, const char*> kKeys[] = {
    {"enter", "Return"}, {"return", "Return"}, {"esc", "Escape"}, {"escape", "Escape"}, {"space", "space"},
    {"tab", "Tab"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"}, {"home", "Home"},
    {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"}, {"down", "Down"},
    {"left", "Left"}, {"right", "Right"}, {"arrowup", "Up"}, {"arrowdown", "Down"}, {"arrowleft", "Left"},
    {"arrowright", "Right"}, {"plus", "plus"}, {"minus", "minus"}, {"comma", "comma"}, {"period", "period"},
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Icon icon_of(const ImageResource& image) { return Icon{image.width, image.height, image.rgba}; }

// Separators and editing commands become standard kinds without a callback; an editing item keeps
// its usual keys while the node's text replaces the label. The rest become actions that end in
// predefined_effect.
MenuItem predefined_item(AppImpl& app, const std::shared_ptr<MenuNode>& node) {
    using Kind = MenuItem::Kind;
    const auto standard = [&](Kind kind) {
        MenuItem item = MenuItem::standard(kind);
        item.label = gtk_mnemonic(node->text);
        return item;
    };
    switch (node->predefined) {
        case Predefined::Separator: return MenuItem::separator();
        case Predefined::Copy: return standard(Kind::Copy);
        case Predefined::Cut: return standard(Kind::Cut);
        case Predefined::Paste: return standard(Kind::Paste);
        case Predefined::SelectAll: return standard(Kind::SelectAll);
        case Predefined::Undo: return standard(Kind::Undo);
        case Predefined::Redo: return standard(Kind::Redo);
        default: break;
    }
    MenuItem item = MenuItem::action(node->id, gtk_mnemonic(node->text));
    if (node->predefined == Predefined::Quit) item.accelerator = "<Control>q";
    // The item may outlast its node: the weak pointer then makes the click do nothing, and it
    // doesn't keep the node alive. `app` is held by reference and must outlive the menu.
    item.on_activate = [&app, weak = std::weak_ptr<MenuNode>(node)](const std::string& window_label) {
        if (const auto live = weak.lock()) activate(app, *live, window_label);
    };
    return item;
}

bool shown(const MenuNode& node) {
    if (node.kind != MenuNode::Kind::Predefined) return true;
    switch (node.predefined) {
        case Predefined::Services: case Predefined::HideOthers: case Predefined::ShowAll:
        case Predefined::BringAllToFront: return false;  // macOS application menus only
        default: return true;
    }
}

// Recursive through menu_items with no check for cycles, so a node must never end up below itself.
MenuItem item_of(AppImpl& app, const std::shared_ptr<MenuNode>& node) {
    if (node->kind == MenuNode::Kind::Predefined) return predefined_item(app, node);
    if (node->is_menu()) {
        MenuItem item = MenuItem::submenu(gtk_mnemonic(node->text), menu_items(app, *node));
        item.enabled = node->enabled;
        return item;
    }
    MenuItem item = MenuItem::action(node->id, gtk_mnemonic(node->text));
    item.enabled = node->enabled;
    // An accelerator that can't be translated is dropped; the item itself stays.
    if (const auto accelerator = gtk_accelerator(node->accelerator)) item.accelerator = *accelerator;
    // Set even when false, because the presence of the value is what makes a check item.
    if (node->kind == MenuNode::Kind::Check) item.checked = node->checked;
    if (node->kind == MenuNode::Kind::Icon && node->icon) item.icon = icon_of(*node->icon);
    item.on_activate = [&app, weak = std::weak_ptr<MenuNode>(node)](const std::string& window_label) {
        if (const auto live = weak.lock()) activate(app, *live, window_label);
    };
    return item;
}

void about_dialog(AppImpl& app, const std::string& window_label) {
    const auto window = app.window_impl(window_label);
    GtkWindow* parent = nullptr;
    // `parent` is read right afterwards, so this relies on with_native running the callback before
    // it returns. Without the window the dialog has no parent.
    if (window) window->with_native([&](GtkWindow* native) { parent = native; });
    const Context& context = app.context();
    gtk_show_about_dialog(parent, "program-name", context.product_name.c_str(), "version", context.version.c_str(),
                          nullptr);
}

// Quit and About come before the window lookup because they work without one; the others do
// nothing when the window is gone.
void predefined_effect(AppImpl& app, Predefined item, const std::string& window_label) {
    if (item == Predefined::Quit) {
        app.exit(0);
        return;
    }
    if (item == Predefined::About) {
        about_dialog(app, window_label);
        return;
    }
    const auto window = app.window_impl(window_label);
    if (!window) return;
    switch (item) {
        case Predefined::Minimize: window->minimize(); break;
        case Predefined::Maximize:
            window->with_native([](GtkWindow* w) {
                if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
                else gtk_window_maximize(w);
            });
            break;
        case Predefined::Fullscreen:
            window->with_native([](GtkWindow* w) {
                // Null until the widget is realized; the window then counts as not fullscreen.
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
                if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(w);
                else gtk_window_fullscreen(w);
            });
            break;
        case Predefined::Hide: window->hide(); break;
        case Predefined::CloseWindow: window->close(); break;
        default: break;
    }
}

}  // namespace

const char* kind_name(MenuNode::Kind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "MenuItem";
}

std::optional<MenuNode::Kind> kind_from_name(const std::string& name) {
    for (const auto& [k, n] : kKindNames)
        if (name == n) return k;
    return std::nullopt;
}

std::optional<Predefined> predefined_from_name(const std::string& name) {
    for (const auto& info : kPredefined)
        if (name == info.name) return info.item;
    return std::nullopt;
}

std::string default_text(Predefined item) {
    for (const auto& info : kPredefined)
        if (info.item == item) return info.text;
    return {};
}

// "CmdOrCtrl+Shift+KeyQ" gives "<Control><Shift>q". The last part is the key and those before it
// must be modifiers, in upper or lower case. Nullopt for empty text, an unknown modifier, a
// missing key as in "Ctrl+", or a key that GTK doesn't know.
std::optional<std::string> gtk_accelerator(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string modifiers, key;
    std::size_t start = 0;
    while (true) {
        // In "Ctrl++" the first plus is found at index 4, the next part starts at 5 and the search
        // from 6 finds nothing, so "+" is left as the key.
        const auto plus = text.find('+', start + 1);  // "+" itself may be the key: "Ctrl++"
        std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (plus == std::string::npos) {
            key = part;
            break;
        }
        const auto name = lower(part);
        const auto modifier = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                           [&](const auto& m) { return name == m.first; });
        if (modifier == std::end(kModifiers)) return std::nullopt;
        modifiers += modifier->second;
        start = plus + 1;
    }
    if (key.empty()) return std::nullopt;
    const auto name = lower(key);
    const auto named = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const auto& k) { return name == k.first; });
    // The first match wins. Named keys come first, then single characters in lower case, so "Q"
    // gives "q" and not a shifted key. The length checks keep longer words that begin with "key"
    // or "digit" from being cut.
    std::string gtk_key = named != std::end(kKeys) ? named->second
                          : key == "+"             ? "plus"
                          : key.size() == 1        ? name
                          : name.rfind("key", 0) == 0 && key.size() == 4 ? name.substr(3)    // "KeyQ"
                          : name.rfind("digit", 0) == 0 && key.size() == 6 ? name.substr(5)  // "Digit1"
                                                                           : key;           // "F5"
    const std::string accelerator = modifiers + gtk_key;
    guint parsed = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &parsed, &mods);
    // GTK has the last word: it reports key 0 for a name it can't parse, such as "Entre".
    if (parsed == 0) return std::nullopt;
    return accelerator;
}

// "Cu&t" gives "Cu_t", "a_b" gives "a__b" so that the underscore is shown, and "A && B" gives "A &
// B". A single "&" at the very end is kept.
std::string gtk_mnemonic(const std::string& text) {
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            label += "__";
        } else if (text[i] == '&' && i + 1 < text.size()) {
            label += text[i + 1] == '&' ? "&" : "_";
            if (text[i + 1] == '&') ++i;
        } else {
            label += text[i];
        }
    }
    return label;
}

// Compares addresses, not ids, and counts a node as containing itself. Putting a node under one
// that it contains would close a cycle and make the recursion here and in item_of endless.
bool contains(const MenuNode& outer, const MenuNode* inner) {
    if (&outer == inner) return true;
    return std::any_of(outer.children.begin(), outer.children.end(),
                       [&](const auto& child) { return contains(*child, inner); });
}

// Kinds that aren't shown are skipped, so positions in the result can differ from those in
// `children`.
std::vector<MenuItem> menu_items(AppImpl& app, const MenuNode& menu) {
    std::vector<MenuItem> items;
    for (const auto& child : menu.children)
        if (shown(*child)) items.push_back(item_of(app, child));
    return items;
}

// Predefined nodes return early and send no message. A check node flips before the messages go
// out, so whoever reads the node on receiving one sees the new state; the message itself carries
// only the id.
void activate(AppImpl& app, MenuNode& node, const std::string& window_label) {
    if (node.kind == MenuNode::Kind::Predefined) {
        predefined_effect(app, node.predefined, window_label);
        return;
    }
    if (node.kind == MenuNode::Kind::Check) {
        node.checked = !node.checked;
        // Every other place that shows the item follows; not inside the activation of this widget.
        app.queue()->post([&app] { refresh_menus(app); });
    }
    const nlohmann::ordered_json id = node.id;
    if (node.action) node.action->send(id.dump());
    app.events().emit(kMenuEvent, id);
}

void refresh_menus(AppImpl& app) {
    MenuState& state = app.menus();
    if (state.app_menu) app.set_menu(menu_items(app, *state.app_menu));
    // Entries whose window no longer exists are removed on the way. erase returns the next
    // position, so only the other branch increments.
    for (auto it = state.window_menus.begin(); it != state.window_menus.end();) {
        if (const auto window = app.window_impl(it->first)) {
            window->set_own_menu(menu_items(app, *it->second));
            ++it;
        } else {
            it = state.window_menus.erase(it);
        }
    }
    app.trays().menus_changed();
}

// Keeps the node's id while the table still maps it to this very node. A node that was never
// added, or was closed since, gets a new id, which is stored in the node so that the next call
// finds it.
nlohmann::ordered_json item_json(AppImpl& app, const std::shared_ptr<MenuNode>& node) {
    if (app.resources().get<MenuNode>(node->rid) != node) node->rid = app.resources().add(node);
    return nlohmann::ordered_json::array({node->rid, node->id, kind_name(node->kind)});
}

}  // namespace window_shell::modules
