/*
 * Reads the text of a hotkey such as "Shift + Alt + K" into modifier bits and one main key, or
 * into a message that says why it could not. parse_hotkey splits the text at each plus sign, trims
 * the parts and looks each one up first among the modifiers and then, through key_named, in a
 * table of key names built on first use. Comparison ignores ASCII case, so both tables hold
 * upper-case names. key_allowed_alone is a separate question about a key, which the parser does
 * not ask.
 */
#include "window_shell/hotkey.hpp"

#include <string>
#include <utility>
#include <vector>

namespace window_shell {
namespace {

struct Name {
    std::string text;  // upper case
    Key key;
};

// Relies on the enumerators of a range standing in sequence without gaps: offset(Key::A, 2) has to
// be Key::C. Reordering Key would silently shift the generated names.
Key offset(Key first, int n) { return static_cast<Key>(static_cast<int>(first) + n); }

// Every name of every key, upper case. Built once; ranges (letters, digits, F-keys, numpad digits) are
// generated, the rest are listed.
const std::vector<Name>& names() {
    // The lambda runs at the first call only, and the language guarantees a single initialization
    // even if two threads make that call together.
    static const std::vector<Name> table = [] {
        std::vector<Name> t;
        for (int i = 0; i < 26; ++i) {
            const std::string letter(1, char('A' + i));
            t.push_back({letter, offset(Key::A, i)});
            t.push_back({"KEY" + letter, offset(Key::A, i)});
        }
        for (int i = 0; i < 10; ++i) {
            const std::string digit(1, char('0' + i));
            t.push_back({digit, offset(Key::Digit0, i)});
            t.push_back({"DIGIT" + digit, offset(Key::Digit0, i)});
            // The NUM and NUMPAD names select the keypad, a bare digit does not: "1" and "NUM1"
            // are different keys.
            t.push_back({"NUM" + digit, offset(Key::Numpad0, i)});
            t.push_back({"NUMPAD" + digit, offset(Key::Numpad0, i)});
        }
        for (int i = 0; i < 24; ++i) {
            // Appended, not "F" + to_string(...): GCC 12's -O3 warns wrongly (-Wrestrict) of the insert that
            // operator+ makes into the right-hand string.
            std::string name = "F";
            // i runs from 0 to 23, which gives F1 to F24.
            name += std::to_string(i + 1);
            t.push_back({std::move(name), offset(Key::F1, i)});
        }
        const Name listed[] = {
            {"`", Key::Backquote}, {"BACKQUOTE", Key::Backquote},
            {"\\", Key::Backslash}, {"BACKSLASH", Key::Backslash},
            {"[", Key::BracketLeft}, {"BRACKETLEFT", Key::BracketLeft},
            {"]", Key::BracketRight}, {"BRACKETRIGHT", Key::BracketRight},
            {",", Key::Comma}, {"COMMA", Key::Comma},
            {"=", Key::Equal}, {"EQUAL", Key::Equal},
            {"-", Key::Minus}, {"MINUS", Key::Minus},
            {".", Key::Period}, {"PERIOD", Key::Period},
            {"'", Key::Quote}, {"QUOTE", Key::Quote},
            {";", Key::Semicolon}, {"SEMICOLON", Key::Semicolon},
            {"/", Key::Slash}, {"SLASH", Key::Slash},
            {"SPACE", Key::Space}, {"TAB", Key::Tab}, {"ENTER", Key::Enter}, {"BACKSPACE", Key::Backspace},
            {"DELETE", Key::Delete}, {"INSERT", Key::Insert}, {"CAPSLOCK", Key::CapsLock},
            {"HOME", Key::Home}, {"END", Key::End}, {"PAGEUP", Key::PageUp}, {"PAGEDOWN", Key::PageDown},
            {"UP", Key::ArrowUp}, {"ARROWUP", Key::ArrowUp},
            {"DOWN", Key::ArrowDown}, {"ARROWDOWN", Key::ArrowDown},
            {"LEFT", Key::ArrowLeft}, {"ARROWLEFT", Key::ArrowLeft},
            {"RIGHT", Key::ArrowRight}, {"ARROWRIGHT", Key::ArrowRight},
            {"ESCAPE", Key::Escape}, {"ESC", Key::Escape},
            {"PRINTSCREEN", Key::PrintScreen}, {"SCROLLLOCK", Key::ScrollLock},
            {"PAUSE", Key::Pause}, {"PAUSEBREAK", Key::Pause},
            {"NUMLOCK", Key::NumLock},
            {"NUMADD", Key::NumpadAdd}, {"NUMPLUS", Key::NumpadAdd},
            {"NUMPADADD", Key::NumpadAdd}, {"NUMPADPLUS", Key::NumpadAdd},
            {"NUMDECIMAL", Key::NumpadDecimal}, {"NUMPADDECIMAL", Key::NumpadDecimal},
            {"NUMDIVIDE", Key::NumpadDivide}, {"NUMPADDIVIDE", Key::NumpadDivide},
            {"NUMENTER", Key::NumpadEnter}, {"NUMPADENTER", Key::NumpadEnter},
            {"NUMEQUAL", Key::NumpadEqual}, {"NUMPADEQUAL", Key::NumpadEqual},
            {"NUMMULTIPLY", Key::NumpadMultiply}, {"NUMPADMULTIPLY", Key::NumpadMultiply},
            {"NUMSUBTRACT", Key::NumpadSubtract}, {"NUMPADSUBTRACT", Key::NumpadSubtract},
            {"MEDIAPLAYPAUSE", Key::MediaPlayPause}, {"MEDIAPLAY", Key::MediaPlay},
            {"MEDIAPAUSE", Key::MediaPause}, {"MEDIASTOP", Key::MediaStop},
            {"MEDIATRACKNEXT", Key::MediaTrackNext},
            {"MEDIATRACKPREV", Key::MediaTrackPrevious}, {"MEDIATRACKPREVIOUS", Key::MediaTrackPrevious},
            {"AUDIOVOLUMEUP", Key::AudioVolumeUp}, {"VOLUMEUP", Key::AudioVolumeUp},
            {"AUDIOVOLUMEDOWN", Key::AudioVolumeDown}, {"VOLUMEDOWN", Key::AudioVolumeDown},
            {"AUDIOVOLUMEMUTE", Key::AudioVolumeMute}, {"VOLUMEMUTE", Key::AudioVolumeMute},
        };
        t.insert(t.end(), std::begin(listed), std::end(listed));
        return t;
    }();
    return table;
}

struct ModifierName {
    std::string_view text;
    std::uint8_t bits;
};
// The "Cmd or Ctrl" names mean Control on this platform.
constexpr ModifierName kModifiers[] = {
    {"SHIFT", kShift},           {"CTRL", kControl},          {"CONTROL", kControl},
    {"ALT", kAlt},               {"OPTION", kAlt},            {"SUPER", kSuper},
    {"CMD", kSuper},             {"COMMAND", kSuper},         {"CMDORCTRL", kControl},
    {"CMDORCONTROL", kControl},  {"COMMANDORCTRL", kControl}, {"COMMANDORCONTROL", kControl},
};

// Folds only a to z of the given name; the other side has to be upper case already, or its letters
// could never match. No locale is involved, and a difference in length settles it before the loop.
bool same_name(std::string_view given, std::string_view upper) {
    if (given.size() != upper.size()) return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        char c = given[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

std::optional<std::uint8_t> modifier_named(std::string_view name) {
    for (const auto& m : kModifiers)
        if (same_name(name, m.text)) return m.bits;
    return std::nullopt;
}

std::string_view trimmed(std::string_view part) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = part.find_first_not_of(kSpace);
    // Nothing but white space gives an empty view, which parse_hotkey reports as an empty token.
    if (first == std::string_view::npos) return {};
    // Some other character exists by now, so find_last_not_of cannot fail. For " Alt " the first
    // is at 1 and the last at 3, a length of 3.
    return part.substr(first, part.find_last_not_of(kSpace) - first + 1);
}

std::string unknown_key(std::string_view part) {
    return "Couldn't recognize \"" + std::string(part) + "\" as a valid key for hotkey";
}

std::string format_error(std::string_view text) {
    return "Invalid hotkey format: \"" + std::string(text) +
           "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
}

}  // namespace

std::optional<Key> key_named(std::string_view name) {
    for (const auto& n : names())
        if (same_name(name, n.text)) return n.key;
    return std::nullopt;
}

std::variant<Hotkey, std::string> parse_hotkey(std::string_view text) {
    if (text.find('+') == std::string_view::npos) {
        // One key name, taken whole.
        if (const auto key = key_named(text)) return Hotkey{0, *key};
        // This path neither trims nor looks for modifiers: " K" with its space and "Shift" alone
        // both end here.
        return unknown_key(text);
    }
    Hotkey hotkey;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const bool last = plus == std::string_view::npos;
        const std::string_view part = trimmed(text.substr(start, last ? std::string_view::npos : plus - start));
        // "Ctrl++K" and "Ctrl+" both fail here, so the plus sign itself cannot name a key.
        if (part.empty()) return "Found empty token while parsing hotkey: " + std::string(text);
        if (const auto bits = modifier_named(part)) {
            // A modifier after the key, or no key at the end.
            if (have_key || last) return format_error(text);
            // Setting bits makes a repeat harmless: "Ctrl+Control+K" carries the Control bit once.
            hotkey.modifiers |= *bits;
        } else if (const auto key = key_named(part)) {
            // A key counts only as the last part, so "K+Shift" fails at K before Shift is looked
            // at.
            if (have_key || !last) return format_error(text);
            hotkey.key = *key;
            have_key = true;
        } else {
            return unknown_key(part);
        }
        if (last) break;
        // After a trailing plus, start equals the size of the text; substr accepts that and yields
        // the empty part refused above.
        start = plus + 1;
    }
    // Only a key in last place gets past the checks to the break, so hotkey.key has been set.
    return hotkey;
}

// Goes by enumerator order: whatever is placed between F1 and F24, or between MediaPlayPause and
// AudioVolumeMute, is allowed alone too.
bool key_allowed_alone(Key key) {
    return (key >= Key::F1 && key <= Key::F24) || (key >= Key::MediaPlayPause && key <= Key::AudioVolumeMute);
}

}  // namespace window_shell
