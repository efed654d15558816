// System-wide shortcut texts: "Ctrl+Alt+K", "F9", "CommandOrControl+Shift+S". A text names a
// combination: a set of modifiers and exactly one key. Names are compared without regard to case, so
// "ctrl+alt+k" and "Ctrl+Alt+K" are one combination. GTK-free: the parser serves headless code too.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace window_shell {

enum Modifier : std::uint8_t {
    kShift = 1 << 0,
    kControl = 1 << 1,
    kAlt = 1 << 2,
    kSuper = 1 << 3,
    kMeta = 1 << 4,
};

// Every key a shortcut can name, one value per key however many names it has.
enum class Key : std::uint16_t {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Backquote, Backslash, BracketLeft, BracketRight, Comma, Equal, Minus, Period, Quote, Semicolon, Slash,
    Space, Tab, Enter, Backspace, Delete, Insert, CapsLock,
    Home, End, PageUp, PageDown, ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
    Escape, PrintScreen, ScrollLock, Pause,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    NumLock, NumpadAdd, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadMultiply, NumpadSubtract,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    MediaPlayPause, MediaPlay, MediaPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
    AudioVolumeUp, AudioVolumeDown, AudioVolumeMute,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::AudioVolumeMute) + 1;

struct Hotkey {
    std::uint8_t modifiers = 0;  // Modifier bits
    Key key = Key::A;
    auto operator<=>(const Hotkey&) const = default;
};

// The key a name stands for ("KeyA", "a", "ArrowUp", "Num0", ...), compared without regard to case.
std::optional<Key> key_named(std::string_view name);

// Parses a shortcut text; on failure gives the parser's description of what is wrong.
std::variant<Hotkey, std::string> parse_hotkey(std::string_view text);

// F1 to F24 and the media keys: keys that are not used for typing.
bool key_allowed_alone(Key key);

}  // namespace window_shell
