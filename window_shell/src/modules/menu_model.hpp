// The menus that pages build: menus, submenus and items held by resource id, the menus shown (the
// application's, a window's own, the last popup), the GTK menu values made from them, and what an
// activation of an item does. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../gobject_ptr.hpp"
#include "resource_table.hpp"
#include "window_shell/app.hpp"
#include "window_shell/invoke.hpp"

namespace window_shell {
class AppImpl;
}

namespace window_shell::modules {

// The items the window shell makes itself; the macOS-only ones show nothing here.
enum class Predefined {
    Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen, Hide, CloseWindow, Quit,
    About, Services, HideOthers, ShowAll, BringAllToFront,
};

struct MenuNode {
    enum class Kind { Menu, Submenu, Item, Check, Icon, Predefined };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;         // as the page wrote it: "&" marks the mnemonic, "&&" is a literal "&"
    bool enabled = true;
    bool checked = false;     // Check only
    std::string accelerator;  // as the page wrote it ("CmdOrCtrl+Shift+Q"); empty for none
    std::shared_ptr<const ImageResource> icon;   // Icon only
    Predefined predefined = Predefined::Separator;  // Predefined only
    std::vector<std::shared_ptr<MenuNode>> children;  // Menu and Submenu
    std::optional<Channel> action;  // the page's action for the item
    std::uint32_t rid = 0;          // its resource id; re-issued when the page closed it but a menu holds it

    bool is_menu() const { return kind == Kind::Menu || kind == Kind::Submenu; }
};

// The event that every activation of a page's item sends to the page's listeners, with the item's id.
inline constexpr const char* kMenuEvent = "tamrik://menu-event";

const char* kind_name(MenuNode::Kind kind);
std::optional<MenuNode::Kind> kind_from_name(const std::string& name);
std::optional<Predefined> predefined_from_name(const std::string& name);
std::string default_text(Predefined item);

// The GTK accelerator of an accelerator the page wrote ("CmdOrCtrl+Shift+Q" gives "<Control><Shift>q");
// none when the text is not one.
std::optional<std::string> gtk_accelerator(const std::string& text);
// The GTK mnemonic label of a page's text: "&" marks the mnemonic, "&&" is "&", "_" stays literal.
std::string gtk_mnemonic(const std::string& text);

// True when `inner` is `outer` or lies somewhere below it.
bool contains(const MenuNode& outer, const MenuNode* inner);

class MenuState {
public:
    // The application menu and the windows' own menus that pages installed.
    std::shared_ptr<MenuNode> app_menu;
    std::map<std::string, std::shared_ptr<MenuNode>> window_menus;
    GObjectPtr<GtkWidget> popup;  // the menu shown last by `popup`, kept until the next one
    std::uint64_t next_id = 1;

    std::string new_id() { return std::to_string(next_id++); }
};

// The GTK menu values of a menu's children; activations come back to activate().
std::vector<MenuItem> menu_items(AppImpl& app, const MenuNode& menu);
// What an activation of the item does: the predefined item's own effect, or the page's action and menu
// event (a check item toggles first). `window_label` names the window whose menu holds the item.
void activate(AppImpl& app, MenuNode& node, const std::string& window_label);
// Shows the installed menus again after one of their nodes changed.
void refresh_menus(AppImpl& app);
// The item as the page holds it: [rid, id, kind].
nlohmann::ordered_json item_json(AppImpl& app, const std::shared_ptr<MenuNode>& node);

}  // namespace window_shell::modules
