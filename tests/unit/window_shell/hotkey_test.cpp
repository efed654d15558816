// The shortcut parser: every key name of the table, the modifier names, and the texts of its faults.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "window_shell/hotkey.hpp"

namespace window_shell {
namespace {

// Flattens either outcome of the parser into one string, so that a single EXPECT_EQ covers
// successes and faults and a failure prints readable text. Faults get the prefix "error: ", which
// no parsed hotkey can produce, since those start with "mods ".
std::string describe(const std::variant<Hotkey, std::string>& parsed) {
    if (const auto* error = std::get_if<std::string>(&parsed)) return "error: " + *error;
    const auto& hotkey = std::get<Hotkey>(parsed);
    return "mods " + std::to_string(hotkey.modifiers) + " key " + std::to_string(static_cast<int>(hotkey.key));
}

// Expected values go through the same describe() as actual ones, so the tables name modifiers and
// keys by their constants and do not depend on the numbers behind them.
std::string combination(std::uint8_t modifiers, Key key) { return describe(Hotkey{modifiers, key}); }

// Names match in any letter case, as "keyq", "KEYZ" and "DIGIT0" show. Many keys have several
// spellings that must give the same key, for example "Up" and "ArrowUp", or "NumPlus" and
// "NumpadAdd".
TEST(Hotkey, EveryKeyNameOfTheTable) {
    struct Case {
        const char* name;
        Key key;
    };
    const Case cases[] = {
        {"A", Key::A}, {"z", Key::Z}, {"KeyA", Key::A}, {"keyq", Key::Q}, {"KEYZ", Key::Z},
        {"0", Key::Digit0}, {"9", Key::Digit9}, {"Digit1", Key::Digit1}, {"DIGIT0", Key::Digit0},
        {"`", Key::Backquote}, {"Backquote", Key::Backquote}, {"\\", Key::Backslash}, {"backslash", Key::Backslash},
        {"[", Key::BracketLeft}, {"BracketLeft", Key::BracketLeft}, {"]", Key::BracketRight},
        {"BracketRight", Key::BracketRight}, {",", Key::Comma}, {"Comma", Key::Comma}, {"=", Key::Equal},
        {"Equal", Key::Equal}, {"-", Key::Minus}, {"Minus", Key::Minus}, {".", Key::Period}, {"Period", Key::Period},
        {"'", Key::Quote}, {"Quote", Key::Quote}, {";", Key::Semicolon}, {"Semicolon", Key::Semicolon},
        {"/", Key::Slash}, {"Slash", Key::Slash},
        {"Space", Key::Space}, {"TAB", Key::Tab}, {"Enter", Key::Enter}, {"Backspace", Key::Backspace},
        {"Delete", Key::Delete}, {"Insert", Key::Insert}, {"CapsLock", Key::CapsLock},
        {"Home", Key::Home}, {"End", Key::End}, {"PageUp", Key::PageUp}, {"PageDown", Key::PageDown},
        {"Up", Key::ArrowUp}, {"ArrowUp", Key::ArrowUp}, {"Down", Key::ArrowDown}, {"ArrowDown", Key::ArrowDown},
        {"Left", Key::ArrowLeft}, {"ArrowLeft", Key::ArrowLeft}, {"Right", Key::ArrowRight},
        {"ArrowRight", Key::ArrowRight},
        {"Escape", Key::Escape}, {"Esc", Key::Escape}, {"PrintScreen", Key::PrintScreen},
        {"ScrollLock", Key::ScrollLock}, {"Pause", Key::Pause}, {"PauseBreak", Key::Pause},
        {"Num0", Key::Numpad0}, {"num9", Key::Numpad9}, {"Numpad0", Key::Numpad0}, {"NUMPAD9", Key::Numpad9},
        {"NumLock", Key::NumLock}, {"NumAdd", Key::NumpadAdd}, {"NumPlus", Key::NumpadAdd},
        {"NumpadAdd", Key::NumpadAdd}, {"NumpadPlus", Key::NumpadAdd}, {"NumDecimal", Key::NumpadDecimal},
        {"NumpadDecimal", Key::NumpadDecimal}, {"NumDivide", Key::NumpadDivide}, {"NumpadDivide", Key::NumpadDivide},
        {"NumEnter", Key::NumpadEnter}, {"NumpadEnter", Key::NumpadEnter}, {"NumEqual", Key::NumpadEqual},
        {"NumpadEqual", Key::NumpadEqual}, {"NumMultiply", Key::NumpadMultiply},
        {"NumpadMultiply", Key::NumpadMultiply}, {"NumSubtract", Key::NumpadSubtract},
        {"NumpadSubtract", Key::NumpadSubtract},
        {"F1", Key::F1}, {"f12", Key::F12}, {"F13", Key::F13}, {"F24", Key::F24},
        {"MediaPlayPause", Key::MediaPlayPause}, {"MediaPlay", Key::MediaPlay}, {"MediaPause", Key::MediaPause},
        {"MediaStop", Key::MediaStop}, {"MediaTrackNext", Key::MediaTrackNext},
        {"MediaTrackPrev", Key::MediaTrackPrevious}, {"MediaTrackPrevious", Key::MediaTrackPrevious},
        {"AudioVolumeUp", Key::AudioVolumeUp}, {"VolumeUp", Key::AudioVolumeUp},
        {"AudioVolumeDown", Key::AudioVolumeDown}, {"VolumeDown", Key::AudioVolumeDown},
        {"AudioVolumeMute", Key::AudioVolumeMute}, {"VolumeMute", Key::AudioVolumeMute},
    };
    for (const auto& c : cases) {
        // Each name is tried twice: by the plain lookup, and as a whole shortcut without
        // modifiers. The parser accepts any key alone, even "A"; whether a key may be used that
        // way is a separate question, answered by key_allowed_alone().
        EXPECT_EQ(key_named(c.name), c.key) << c.name;
        EXPECT_EQ(describe(parse_hotkey(c.name)), combination(0, c.key)) << c.name;
    }
    // These sit just outside what is accepted: numbers beyond F1 to F24 and Num0 to Num9, a prefix
    // with too much or nothing after it, modifier names, and a name with a leading space, which
    // the lookup does not trim. "Plus" is no key by itself although "NumPlus" is one.
    for (const char* unknown : {"F0", "F25", "Num10", "KeyAA", "Digit", "Plus", "Meta", "Ctrl", "", " A"})
        EXPECT_FALSE(key_named(unknown).has_value()) << unknown;
}

// The text is split at "+", modifiers first and then exactly one key. Modifiers combine as bits,
// so "Ctrl+Ctrl+S" equals "Ctrl+S". The messages are compared word for word, so rewording one in
// the parser means changing it here too.
TEST(Hotkey, ModifiersAndFaults) {
    // The braces mark where format_of() puts the shortcut text; they are not part of the expected
    // message.
    const std::string format = "error: Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and "
                               "only one main key, for example: \"Shift + Alt + K\"";
    // Works on a copy, so the template keeps its braces for the next call. replace() returns a
    // reference to the local string, but the lambda's deduced return type is a plain std::string,
    // so the caller gets its own copy.
    auto format_of = [&format](const std::string& text) {
        std::string out = format;
        return out.replace(out.find("{}"), 2, text);
    };
    struct Case {
        std::string text;
        std::string expected;
    };
    // Which fault is reported depends on where parsing stops. An unknown token is named by itself:
    // "Ctrl+F25" complains of "F25" only, and "Hyper" is reported as a key because it is no
    // modifier. A blank token, as in "Ctrl+ +A", is reported with the whole text. The format fault
    // covers known names in a wrong arrangement: a modifier after the key, a second key, or
    // modifiers with no key. "Ctrl" alone has no "+", so it fails as a key name instead.
    const Case cases[] = {
        {"Ctrl+Alt+K", combination(kControl | kAlt, Key::K)},
        {"ctrl+alt+k", combination(kControl | kAlt, Key::K)},
        {"Control+Option+Shift+Super+F1", combination(kControl | kAlt | kShift | kSuper, Key::F1)},
        {"Cmd+Q", combination(kSuper, Key::Q)},
        {"Command+Q", combination(kSuper, Key::Q)},
        {"CommandOrControl+Shift+S", combination(kControl | kShift, Key::S)},
        {"CmdOrCtrl+S", combination(kControl, Key::S)},
        {"CmdOrControl+S", combination(kControl, Key::S)},
        {"CommandOrCtrl+S", combination(kControl, Key::S)},
        {"Ctrl+Ctrl+S", combination(kControl, Key::S)},
        {" Shift + a ", combination(kShift, Key::A)},
        {"Ctrl+Alt+\\", combination(kControl | kAlt, Key::Backslash)},
        {"Ctrl+=", combination(kControl, Key::Equal)},
        {"Ctrl+-", combination(kControl, Key::Minus)},
        // Without "+" the text is one key name, white space included.
        {" A", "error: Couldn't recognize \" A\" as a valid key for hotkey"},
        {"F25", "error: Couldn't recognize \"F25\" as a valid key for hotkey"},
        {"Ctrl+F25", "error: Couldn't recognize \"F25\" as a valid key for hotkey"},
        {"Hyper+K", "error: Couldn't recognize \"Hyper\" as a valid key for hotkey"},
        {"Ctrl", "error: Couldn't recognize \"Ctrl\" as a valid key for hotkey"},
        {"Ctrl+", "error: Found empty token while parsing hotkey: Ctrl+"},
        {"Ctrl++", "error: Found empty token while parsing hotkey: Ctrl++"},
        {"+A", "error: Found empty token while parsing hotkey: +A"},
        {"Ctrl+ +A", "error: Found empty token while parsing hotkey: Ctrl+ +A"},
        {"A+Ctrl", format_of("A+Ctrl")},
        {"Ctrl+A+B", format_of("Ctrl+A+B")},
        {"Ctrl+Shift", format_of("Ctrl+Shift")},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parse_hotkey(c.text)), c.expected) << c.text;
}

TEST(Hotkey, KeysAllowedAlone) {
    // Walks every key by its number, which relies on the enumerators running without gaps from 0
    // to kKeyCount - 1. A key added later is therefore covered at once and is expected to need a
    // modifier unless it is listed below.
    for (int i = 0; i < static_cast<int>(kKeyCount); ++i) {
        const auto key = static_cast<Key>(i);
        // The range comparison relies on F1 to F24 standing together in the enumeration; a key
        // placed between them would count as allowed. The media and volume keys are named singly,
        // so their order does not matter.
        const bool expected = (key >= Key::F1 && key <= Key::F24) || key == Key::MediaPlayPause ||
                              key == Key::MediaPlay || key == Key::MediaPause || key == Key::MediaStop ||
                              key == Key::MediaTrackNext || key == Key::MediaTrackPrevious ||
                              key == Key::AudioVolumeUp || key == Key::AudioVolumeDown || key == Key::AudioVolumeMute;
        EXPECT_EQ(key_allowed_alone(key), expected) << i;
    }
}

}  // namespace
}  // namespace window_shell
