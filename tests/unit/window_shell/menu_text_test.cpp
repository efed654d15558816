// The page's accelerator and label texts as the GTK menus take them.
#include <gtest/gtest.h>

#include "modules/menu_model.hpp"

namespace {

using window_shell::modules::gtk_accelerator;
using window_shell::modules::gtk_mnemonic;

TEST(MenuText, AcceleratorsBecomeGtkAccelerators) {
    // CmdOrCtrl and CommandOrControl both give <Control>, and letter keys come out in lower case.
    // In "Ctrl++" the second plus is the key itself, not another separator.
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+Shift+Q", "<Control><Shift>q"},
        {"ctrl+alt+Delete", "<Control><Alt>Delete"},
        {"Super+F5", "<Super>F5"},
        {"Ctrl++", "<Control>plus"},
        {"Shift+KeyQ", "<Shift>q"},
        {"Alt+Digit1", "<Alt>1"},
        {"CommandOrControl+ArrowUp", "<Control>Up"},
        {"Escape", "Escape"},
    };
    for (const auto& [text, gtk] : cases) {
        const auto accelerator = gtk_accelerator(text);
        ASSERT_TRUE(accelerator.has_value()) << text;
        EXPECT_EQ(*accelerator, gtk) << text;
    }
}

// "Ctrl+" has no key after its separator and "Ctrl+Shift" holds only modifiers, so neither leaves
// a key to bind.
TEST(MenuText, TextsThatAreNoAcceleratorAreRefused) {
    for (const char* text : {"", "Hyper+Q", "Ctrl+", "Ctrl+Shift", "Ctrl+NoSuchKey"})
        EXPECT_FALSE(gtk_accelerator(text).has_value()) << text;
}

TEST(MenuText, AmpersandMarksTheMnemonicAndUnderscoresStayLiteral) {
    // GTK takes one underscore as the mnemonic mark and two as a literal underscore, hence
    // "snake__case". An ampersand with nothing after it stays as text.
    const std::pair<const char*, const char*> cases[] = {
        {"&File", "_File"}, {"Save && Quit", "Save & Quit"}, {"snake_case", "snake__case"}, {"end&", "end&"},
        {"Cu&t", "Cu_t"},
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(gtk_mnemonic(text), label) << text;
}

}  // namespace
