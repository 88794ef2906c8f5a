/*
 * Checks hotkey text handling. read_hotkey parses a name into modifier bits and a keysym, or into
 * no hotkey for off. hotkey_name writes the one canonical spelling. canonical_hotkey_text chains
 * the two and shares read_hotkey's errors. hotkey_status_message turns a hotkey and its state into
 * a sentence for the user.
 */
#include "core/toolbar/hotkey.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

TEST(HotkeyName, ReadsNamesAndWritesThemBackCanonically) {
    struct Case {
        const char* text;
        const char* canonical;
        std::uint32_t modifiers;
        std::uint32_t keysym;
    } cases[] = {
        {"Ctrl+Alt+Space", "Ctrl+Alt+Space", kHotkeyCtrl | kHotkeyAlt, 0x20},
        // Order, case, white space and aliases do not matter; the name written back is one spelling.
        {"alt + control + space", "Ctrl+Alt+Space", kHotkeyCtrl | kHotkeyAlt, 0x20},
        {"Win+Shift+a", "Shift+Super+A", kHotkeyShift | kHotkeySuper, 'a'},
        {"Meta+K", "Super+K", kHotkeySuper, 'k'},
        // The page records keys by their codes.
        {"Ctrl+KeyJ", "Ctrl+J", kHotkeyCtrl, 'j'},
        {"Alt+Digit7", "Alt+7", kHotkeyAlt, '7'},
        {"Ctrl+Alt+ArrowUp", "Ctrl+Alt+Up", kHotkeyCtrl | kHotkeyAlt, 0xff52},
        {"Ctrl+Backquote", "Ctrl+Grave", kHotkeyCtrl, 0x60},
        {"Ctrl+Quote", "Ctrl+Apostrophe", kHotkeyCtrl, 0x27},
        {"Ctrl+Return", "Ctrl+Enter", kHotkeyCtrl, 0xff0d},
        {"Ctrl+esc", "Ctrl+Escape", kHotkeyCtrl, 0xff1b},
        {"Alt+F1", "Alt+F1", kHotkeyAlt, 0xffbe},
        {"Ctrl+Alt+f24", "Ctrl+Alt+F24", kHotkeyCtrl | kHotkeyAlt, 0xffbe + 23},
        {"Ctrl+Alt+Shift+Super+Minus", "Ctrl+Alt+Shift+Super+Minus",
         kHotkeyCtrl | kHotkeyAlt | kHotkeyShift | kHotkeySuper, 0x2d},
    };
    // Function keys are consecutive keysyms, so F24 is F1's value plus 23.
    for (const auto& c : cases) {
        auto read = read_hotkey(c.text);
        ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
        // The outer result is the parse, and the inner optional is empty only for off, so a named
        // key must hold a value.
        ASSERT_TRUE(read->has_value()) << c.text;
        EXPECT_EQ(**read, (Hotkey{c.modifiers, c.keysym})) << c.text;
        // Letters are stored lowercase ('a', 'k') but written back uppercase, with modifiers in
        // the fixed order Ctrl, Alt, Shift, Super.
        EXPECT_EQ(hotkey_name(**read), c.canonical) << c.text;
        // The canonical name reads back as the same hotkey.
        EXPECT_EQ(read_hotkey(hotkey_name(**read)).value(), *read) << c.text;
    }
}

TEST(HotkeyName, OffInAnyCaseIsAHotkeyTurnedOff) {
    // off is matched after trimming and ignoring case, and its canonical text is lowercase off.
    for (const char* text : {"off", "OFF", " Off "}) {
        auto read = read_hotkey(text);
        ASSERT_TRUE(read.ok()) << text;
        EXPECT_FALSE(read->has_value()) << text;
        EXPECT_EQ(canonical_hotkey_text(text).value(), "off") << text;
    }
    // The default hotkey constant reads back as the same canonical name.
    EXPECT_EQ(canonical_hotkey_text(DEFAULT_GLOBAL_HOTKEY).value(), "Ctrl+Alt+Space");
}

TEST(HotkeyName, RefusesWhatIsNoHotkeyWithASentenceNamingTheFault) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "No hotkey given: name one such as Ctrl+Alt+Space, or off"},
        {"   ", "No hotkey given: name one such as Ctrl+Alt+Space, or off"},
        {"Ctrl+Hyper+Space", "Unknown key \"Hyper\" in the hotkey \"Ctrl+Hyper+Space\""},
        {"Ctrl+F25", "Unknown key \"F25\" in the hotkey \"Ctrl+F25\""},
        {"Ctrl+F0", "Unknown key \"F0\" in the hotkey \"Ctrl+F0\""},
        {"Ctrl+F01", "Unknown key \"F01\" in the hotkey \"Ctrl+F01\""},
        {"Ctrl+é", "Unknown key \"é\" in the hotkey \"Ctrl+é\""},
        {"Ctrl++", "The hotkey \"Ctrl++\" has an empty part: join keys with a single +"},
        {"+Space", "The hotkey \"+Space\" has an empty part: join keys with a single +"},
        {"Ctrl+Alt", "The hotkey \"Ctrl+Alt\" has no key besides its modifiers"},
        {"Ctrl+Control+A", "The hotkey \"Ctrl+Control+A\" names Ctrl twice"},
        {"Ctrl+A+B", "The hotkey \"Ctrl+A+B\" names two keys: A and B"},
        // A bare or shifted key would be stolen from every program the person types in.
        {"Space", "A global hotkey needs Ctrl, Alt or Super: \"Space\" would take a key from every program you type in"},
        {"Shift+A", "A global hotkey needs Ctrl, Alt or Super: \"Shift+A\" would take a key from every program you type in"},
        {"Ctrl+" + std::string(60, 'A'), "A hotkey name is at most 64 characters"},
    };
    // Only F1 to F24 without a leading zero are known keys. The length limit counts the whole
    // text, here 5 + 60 = 65 characters. Shift alone does not count as a required modifier.
    for (const auto& c : cases) {
        auto read = read_hotkey(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
        // canonical_hotkey_text must fail with exactly the sentence read_hotkey gives.
        EXPECT_EQ(canonical_hotkey_text(c.text).error(), c.error) << c.text;
    }
}

TEST(HotkeyStatus, NamesTheKeyAndTellsAWaylandUserWhatToBind) {
    EXPECT_EQ(hotkey_status_message({"Ctrl+Alt+Space", HotkeyState::taken}),
              "Ctrl+Alt+Space is taken by another program. Choose another key, or free it there.");
    EXPECT_EQ(hotkey_status_message({"Alt+F1", HotkeyState::active}), "Alt+F1 shows and hides the toolbar from any application.");
    EXPECT_EQ(hotkey_status_message({"off", HotkeyState::off}), "The global hotkey is off.");
    // The invalid state appends its reason, the third field, after a colon.
    EXPECT_EQ(hotkey_status_message({"Ctrl+Q", HotkeyState::invalid, "this keyboard has no such key"}),
              "The global hotkey \"Ctrl+Q\" cannot be used: this keyboard has no such key");
    // For the unavailable state only two phrases are pinned: binding ombrix --toggle, and doing so
    // in the keyboard settings.
    const auto wayland = hotkey_status_message({"Ctrl+Alt+Space", HotkeyState::unavailable});
    EXPECT_NE(wayland.find("ombrix --toggle"), std::string::npos) << wayland;
    EXPECT_NE(wayland.find("keyboard settings"), std::string::npos) << wayland;
}

}  // namespace
}  // namespace ombrix
