// Passive key grabs on the root window of an X display, through a connection of its own that the main
// loop watches. Main thread only. Errors are read per request (XCB checked requests), so a grab that
// another client holds is a value here, never a call of the process-wide Xlib error handler.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "window_shell/hotkey.hpp"

typedef struct _XDisplay Display;
union _XEvent;

namespace window_shell {

class X11KeyGrabs {
public:
    // One grabbed combination as the X server sees it.
    struct Grab {
        std::uint8_t keycode = 0;
        std::uint16_t mask = 0;  // X modifier mask, without the lock modifiers
        bool operator==(const Grab&) const = default;
    };
    enum class Edge { Press, Release };
    // Called for each press and release of a grabbed key (auto-repeat filtered out): the grab it belongs to.
    using Listener = std::function<void(const Grab&, Edge)>;

    X11KeyGrabs() = default;
    ~X11KeyGrabs();
    X11KeyGrabs(const X11KeyGrabs&) = delete;
    X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

    // Opens the display named by DISPLAY and starts watching it; an error text when there is none.
    std::optional<std::string> open(Listener listener);
    bool is_open() const { return display_ != nullptr; }

    // What a combination is on this display's keyboard; an error text when its key has no key code.
    std::optional<Grab> resolve(const Hotkey& hotkey, std::string* error);
    // Grabs the combination with every lock variant (NumLock, CapsLock); all or nothing.
    std::optional<std::string> grab(const Grab& grab);
    std::optional<std::string> ungrab(const Grab& grab);

    // Hands the events already queued to the listener (requests that wait for a reply read them early).
    void drain();

private:
    void read_modifier_masks();
    void handle(_XEvent& event);
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

    Display* display_ = nullptr;
    guint watch_ = 0;
    Listener listener_;
    std::uint16_t alt_mask_ = 0;
    std::uint16_t super_mask_ = 0;
    std::uint16_t meta_mask_ = 0;
    std::uint16_t num_lock_mask_ = 0;
};

}  // namespace window_shell
