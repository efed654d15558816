/*
 * Turns hotkeys into X key codes and modifier masks, grabs them on the root window and reports
 * their presses and releases to one listener. A successful open() comes first, since resolve(),
 * grab() and ungrab() use the display without testing it. resolve() makes the Grab that grab() and
 * ungrab() take, and handle() rebuilds one in the same form from a key event. Events reach
 * handle() through drain(), which runs when the main loop finds the connection readable and at the
 * end of grab() and ungrab().
 */
#include "x11_key_grabs.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace window_shell {
namespace {

constexpr int kBadAccess = 10;
// Leaves out LockMask and the pointer-button bits that an event's state also carries, so that a
// held mouse button or CapsLock does not change the mask given to the listener.
constexpr std::uint16_t kCoreModifiers = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// The keysym of each key, in the order of Key.
constexpr std::array<KeySym, kKeyCount> kKeysyms = [] {
    // A key without an assignment below keeps 0, which is NoSymbol, so a new Key needs a line
    // here.
    std::array<KeySym, kKeyCount> k{};
    auto at = [&k](Key key) -> KeySym& { return k[static_cast<std::size_t>(key)]; };
    // Relies on Key listing its letters without gaps, as X does: Key::A + 2 gets XK_a + 2, which
    // is XK_c. The digit and function key loops need the same.
    for (int i = 0; i < 26; ++i) at(Key(int(Key::A) + i)) = XK_a + i;
    for (int i = 0; i < 10; ++i) {
        at(Key(int(Key::Digit0) + i)) = XK_0 + i;
        at(Key(int(Key::Numpad0) + i)) = XK_KP_0 + i;
    }
    for (int i = 0; i < 24; ++i) at(Key(int(Key::F1) + i)) = XK_F1 + i;
    at(Key::Backquote) = XK_grave;
    at(Key::Backslash) = XK_backslash;
    at(Key::BracketLeft) = XK_bracketleft;
    at(Key::BracketRight) = XK_bracketright;
    at(Key::Comma) = XK_comma;
    at(Key::Equal) = XK_equal;
    at(Key::Minus) = XK_minus;
    at(Key::Period) = XK_period;
    at(Key::Quote) = XK_apostrophe;
    at(Key::Semicolon) = XK_semicolon;
    at(Key::Slash) = XK_slash;
    at(Key::Space) = XK_space;
    at(Key::Tab) = XK_Tab;
    at(Key::Enter) = XK_Return;
    at(Key::Backspace) = XK_BackSpace;
    at(Key::Delete) = XK_Delete;
    at(Key::Insert) = XK_Insert;
    at(Key::CapsLock) = XK_Caps_Lock;
    at(Key::Home) = XK_Home;
    at(Key::End) = XK_End;
    at(Key::PageUp) = XK_Prior;
    at(Key::PageDown) = XK_Next;
    at(Key::ArrowUp) = XK_Up;
    at(Key::ArrowDown) = XK_Down;
    at(Key::ArrowLeft) = XK_Left;
    at(Key::ArrowRight) = XK_Right;
    at(Key::Escape) = XK_Escape;
    at(Key::PrintScreen) = XK_Print;
    at(Key::ScrollLock) = XK_Scroll_Lock;
    at(Key::Pause) = XK_Pause;
    at(Key::NumLock) = XK_Num_Lock;
    at(Key::NumpadAdd) = XK_KP_Add;
    at(Key::NumpadDecimal) = XK_KP_Decimal;
    at(Key::NumpadDivide) = XK_KP_Divide;
    at(Key::NumpadEnter) = XK_KP_Enter;
    at(Key::NumpadEqual) = XK_KP_Equal;
    at(Key::NumpadMultiply) = XK_KP_Multiply;
    at(Key::NumpadSubtract) = XK_KP_Subtract;
    // Keyboards' play/pause key sends XF86AudioPlay.
    at(Key::MediaPlayPause) = XF86XK_AudioPlay;
    // The same keysym as MediaPlayPause, so both resolve to equal grabs and an event cannot tell
    // them apart.
    at(Key::MediaPlay) = XF86XK_AudioPlay;
    at(Key::MediaPause) = XF86XK_AudioPause;
    at(Key::MediaStop) = XF86XK_AudioStop;
    at(Key::MediaTrackNext) = XF86XK_AudioNext;
    at(Key::MediaTrackPrevious) = XF86XK_AudioPrev;
    at(Key::AudioVolumeUp) = XF86XK_AudioRaiseVolume;
    at(Key::AudioVolumeDown) = XF86XK_AudioLowerVolume;
    at(Key::AudioVolumeMute) = XF86XK_AudioMute;
    return k;
}();

using XcbError = std::unique_ptr<xcb_generic_error_t, decltype(&std::free)>;

// Waits for the server's verdict on the request, a round trip; null means it succeeded.
XcbError check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    return XcbError(xcb_request_check(connection, cookie), &std::free);
}

}  // namespace

// The watch goes first, so the main loop cannot call on_readable() for a closed connection or a
// destroyed object.
X11KeyGrabs::~X11KeyGrabs() {
    // Closing the connection releases every grab it holds.
    if (watch_) g_source_remove(watch_);
    if (display_) XCloseDisplay(display_);
}

std::optional<std::string> X11KeyGrabs::open(Listener listener) {
    // A second call succeeds without effect: the first listener stays and the new one is dropped.
    if (display_) return std::nullopt;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::string("there is no X display (DISPLAY is not set)");
    display_ = XOpenDisplay(name);
    if (!display_) return "could not connect to the X display " + std::string(name);
    listener_ = std::move(listener);
    // Held keys repeat as presses only, without the release in between, so that repeats can be ignored.
    Bool supported = False;
    // The answer in `supported` is not used, because handle() recognises repeats by itself where
    // the server lacks this mode.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    read_modifier_masks();
    watch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, on_readable, this);
    return std::nullopt;
}

// Finds which of Mod1 to Mod5 carries Alt, Super, Meta and NumLock, as that depends on the
// keyboard mapping. The usual places are the starting values; a Meta mask of 0 means that no
// modifier carries it.
void X11KeyGrabs::read_modifier_masks() {
    alt_mask_ = Mod1Mask;
    super_mask_ = Mod4Mask;
    meta_mask_ = 0;
    num_lock_mask_ = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return;
    const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
    const KeyCode super = XKeysymToKeycode(display_, XK_Super_L);
    const KeyCode meta = XKeysymToKeycode(display_, XK_Meta_L);
    const KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    // Modifiers 3 to 7 are Mod1 to Mod5; Shift, Lock and Control are fixed.
    for (int modifier = 3; modifier < 8; ++modifier) {
        // Modifier 6 gives 1 << 6 = 64, which is Mod4Mask.
        const auto bit = std::uint16_t(1u << modifier);
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map holds one row of max_keypermod key codes per modifier: with 4 to a row, Mod1
            // starts at index 3 * 4 = 12. Unused places are 0, and so is the code of a keysym the
            // keyboard lacks, so zeros must be skipped or the two would match.
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0) continue;
            if (code == alt) alt_mask_ = bit;
            if (code == super) super_mask_ = bit;
            if (code == meta) meta_mask_ = bit;
            if (code == num_lock) num_lock_mask_ = bit;
        }
    }
    XFreeModifiermap(map);
}

// `error` may be null and is written only on failure. With Alt on Mod1, Control and Alt give the
// mask 4 | 8 = 12.
std::optional<X11KeyGrabs::Grab> X11KeyGrabs::resolve(const Hotkey& hotkey, std::string* error) {
    const KeyCode code = XKeysymToKeycode(display_, kKeysyms[static_cast<std::size_t>(hotkey.key)]);
    if (code == 0) {
        if (error) *error = "the key has no key code on this keyboard";
        return std::nullopt;
    }
    std::uint16_t mask = 0;
    if (hotkey.modifiers & kShift) mask |= ShiftMask;
    if (hotkey.modifiers & kControl) mask |= ControlMask;
    if (hotkey.modifiers & kAlt) mask |= alt_mask_;
    if (hotkey.modifiers & kSuper) mask |= super_mask_;
    // Without a Meta modifier Alt stands in, so the hotkey asks for a modifier the keyboard can
    // produce.
    if (hotkey.modifiers & kMeta) mask |= meta_mask_ ? meta_mask_ : alt_mask_;
    return Grab{code, mask};
}

// A passive grab matches the modifier state exactly, so each combination is grabbed once per state
// of CapsLock and NumLock. With NumLock on Mod2, mask 12 becomes 12, 14, 28 and 30.
std::optional<std::string> X11KeyGrabs::grab(const Grab& grab) {
    xcb_connection_t* connection = XGetXCBConnection(display_);
    const xcb_window_t root = DefaultRootWindow(display_);
    const std::uint16_t variants[] = {0, LockMask, num_lock_mask_, std::uint16_t(LockMask | num_lock_mask_)};
    std::optional<std::string> failure;
    std::size_t grabbed = 0;
    for (const auto lock : variants) {
        // Asynchronous modes let keyboard and pointer events flow on; a synchronous grab would
        // freeze them until the client allowed more.
        const auto cookie = xcb_grab_key_checked(connection, 0, root, grab.mask | lock, grab.keycode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (const auto error = check(connection, cookie)) {
            failure = error->error_code == kBadAccess
                          ? std::string("the key combination is already grabbed by another program")
                          : "the X server refused the key grab (error " + std::to_string(error->error_code) + ")";
            break;
        }
        ++grabbed;
    }
    if (failure) {
        // Releases only the variants that went through: when the third is refused, `grabbed` is 2
        // and the first two are undone.
        for (std::size_t i = 0; i < grabbed; ++i)
            xcb_ungrab_key(connection, grab.keycode, root, grab.mask | variants[i]);
        // These ungrabs are unchecked, so nothing else here would push them out of the output
        // buffer.
        xcb_flush(connection);
    }
    // Waiting for the server's answers can move events from the socket into the queue, where the
    // main loop's watch does not see them. The listener may therefore run before this method
    // returns.
    drain();
    return failure;
}

// Tries all four variants even after a refusal, so as much as possible is released; the last error
// is the one returned.
std::optional<std::string> X11KeyGrabs::ungrab(const Grab& grab) {
    xcb_connection_t* connection = XGetXCBConnection(display_);
    const xcb_window_t root = DefaultRootWindow(display_);
    const std::uint16_t variants[] = {0, LockMask, num_lock_mask_, std::uint16_t(LockMask | num_lock_mask_)};
    std::optional<std::string> failure;
    for (const auto lock : variants) {
        const auto cookie = xcb_ungrab_key_checked(connection, grab.keycode, root, grab.mask | lock);
        if (const auto error = check(connection, cookie))
            failure = "the X server refused to release the key grab (error " + std::to_string(error->error_code) + ")";
    }
    drain();
    return failure;
}

void X11KeyGrabs::drain() {
    // XPending() reads without blocking, and XNextEvent() would wait on an empty queue, so it is
    // called only when an event is there.
    while (display_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
    }
}

void X11KeyGrabs::handle(XEvent& event) {
    if (event.type == MappingNotify) {
        // Xlib caches the key table; without this, later key code lookups would use the old
        // layout.
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingModifier) read_modifier_masks();
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const auto& key = event.xkey;
    // QueuedAfterReading also takes in what has arrived on the socket. The count must be above 0,
    // because XPeekEvent() blocks on an empty queue.
    if (event.type == KeyRelease && XEventsQueued(display_, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat a held key sends release and press with one time stamp: a
        // repeat, not a release.
        XEvent next;
        XPeekEvent(display_, &next);
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) return;
    }
    // Strips the lock bits that grab() added: with NumLock on Mod2, a state of 28 comes back as
    // 12, the mask that resolve() gave.
    const Grab grab{static_cast<std::uint8_t>(key.keycode),
                    static_cast<std::uint16_t>(key.state & kCoreModifiers & ~num_lock_mask_)};
    if (listener_) listener_(grab, event.type == KeyPress ? Edge::Press : Edge::Release);
}

gboolean X11KeyGrabs::on_readable(gint, GIOCondition, gpointer self) {
    static_cast<X11KeyGrabs*>(self)->drain();
    return G_SOURCE_CONTINUE;
}

}  // namespace window_shell
