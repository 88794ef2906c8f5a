/*
 * Translates between hotkey text and a Hotkey made of modifier bits and a keysym. read_hotkey
 * splits the text at '+' and matches each trimmed part case-insensitively, first against the
 * modifiers and then against the key names. It refuses a repeated modifier, a second key, a
 * missing key and a combination without Ctrl, Alt or Super. hotkey_name goes the other way,
 * walking kModifiers in table order so that every name it writes is canonical.
 * canonical_hotkey_text chains the two.
 */
#include "core/toolbar/hotkey.h"

#include <array>
#include <cctype>
#include <vector>

namespace ombrix {

namespace {

// An empty alias never matches: parts are non-empty by the time they are compared, and same_words
// fails on a size mismatch.
struct ModifierName {
    std::uint32_t bit;
    std::string_view name;  // canonical
    std::string_view alias_a;
    std::string_view alias_b;
};

// In canonical order.
constexpr std::array<ModifierName, 4> kModifiers{{
    {kHotkeyCtrl, "Ctrl", "Control", ""},
    {kHotkeyAlt, "Alt", "", ""},
    {kHotkeyShift, "Shift", "", ""},
    {kHotkeySuper, "Super", "Meta", "Win"},
}};

struct KeyName {
    std::string_view name;   // canonical
    std::string_view alias;  // the page's key code, or a common other name
    std::uint32_t keysym;
};

// Keys by name beyond letters, digits and F1–F24. Punctuation goes by name: "+" separates the parts.
constexpr std::array<KeyName, 30> kKeys{{
    {"Space", "", 0x0020},        {"Enter", "Return", 0xff0d},  {"Tab", "", 0xff09},
    {"Escape", "Esc", 0xff1b},    {"Backspace", "", 0xff08},    {"Delete", "Del", 0xffff},
    {"Insert", "", 0xff63},       {"Home", "", 0xff50},         {"End", "", 0xff57},
    {"PageUp", "", 0xff55},       {"PageDown", "", 0xff56},     {"Left", "ArrowLeft", 0xff51},
    {"Up", "ArrowUp", 0xff52},    {"Right", "ArrowRight", 0xff53}, {"Down", "ArrowDown", 0xff54},
    {"Pause", "", 0xff13},        {"Print", "PrintScreen", 0xff61}, {"Minus", "", 0x002d},
    {"Equal", "", 0x003d},        {"Comma", "", 0x002c},        {"Period", "", 0x002e},
    {"Slash", "", 0x002f},        {"Semicolon", "", 0x003b},    {"Apostrophe", "Quote", 0x0027},
    {"BracketLeft", "", 0x005b},  {"BracketRight", "", 0x005d}, {"Backslash", "", 0x005c},
    {"Grave", "Backquote", 0x0060}, {"Menu", "ContextMenu", 0xff67}, {"ScrollLock", "", 0xff14},
}};

// Function keys are found by offset from F1: F5 is 0xffbe + 4 = 0xffc2.
constexpr std::uint32_t kKeysymF1 = 0xffbe;
constexpr int kHighestFunctionKey = 24;

// ASCII case-insensitive equality in which an empty first argument never matches.
bool same_words(std::string_view a, std::string_view b) {
    if (a.empty() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Trims only ASCII white space, as std::isspace sees it byte by byte.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

const ModifierName* modifier_named(std::string_view part) {
    for (const auto& modifier : kModifiers) {
        if (same_words(part, modifier.name) || same_words(part, modifier.alias_a) || same_words(part, modifier.alias_b)) {
            return &modifier;
        }
    }
    return nullptr;
}

// Accepts "F" or "f" followed by one or two digits, from 1 to 24. A leading zero ("F05", "F0") is
// refused, so each key has one spelling; "f12" gives 0xffbe + 11.
std::optional<std::uint32_t> function_key(std::string_view part) {
    if (part.size() < 2 || part.size() > 3 || std::tolower(static_cast<unsigned char>(part[0])) != 'f') return std::nullopt;
    int number = 0;
    for (char c : part.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (part[1] == '0' || number < 1 || number > kHighestFunctionKey) return std::nullopt;
    return kKeysymF1 + static_cast<std::uint32_t>(number - 1);
}

// A letter's keysym is its lower case: that is the symbol on the unshifted level the grab looks up.
std::optional<std::uint32_t> keysym_of(std::string_view part) {
    // The page's codes are reduced to their character first: "KeyA" becomes "A" and "Digit1"
    // becomes "1".
    if (part.size() == 4 && same_words(part.substr(0, 3), "Key") && std::isalpha(static_cast<unsigned char>(part[3]))) {
        part.remove_prefix(3);
    } else if (part.size() == 6 && same_words(part.substr(0, 5), "Digit") && std::isdigit(static_cast<unsigned char>(part[5]))) {
        part.remove_prefix(5);
    }
    if (part.size() == 1) {
        const auto c = static_cast<unsigned char>(part[0]);
        // "A" and "a" both give 0x61.
        if (std::isalpha(c)) return static_cast<std::uint32_t>(std::tolower(c));
        // A digit's keysym is its ASCII code.
        if (std::isdigit(c)) return static_cast<std::uint32_t>(c);
    }
    if (auto f = function_key(part)) return f;
    // Named keys are tried after single characters and function keys, matching the canonical name
    // or the alias.
    for (const auto& key : kKeys) {
        if (same_words(part, key.name) || same_words(part, key.alias)) return key.keysym;
    }
    return std::nullopt;
}

// Inverse of keysym_of for the keysyms it produces. Any other value prints as eight hex digits: an
// upper-case 'A' keysym comes out as "0x00000041".
std::string key_name(std::uint32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z') return std::string(1, static_cast<char>(keysym - 'a' + 'A'));
    if (keysym >= '0' && keysym <= '9') return std::string(1, static_cast<char>(keysym));
    if (keysym >= kKeysymF1 && keysym < kKeysymF1 + kHighestFunctionKey) return "F" + std::to_string(keysym - kKeysymF1 + 1);
    for (const auto& key : kKeys) {
        if (key.keysym == keysym) return std::string(key.name);
    }
    return "0x" + [&] {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(keysym >> shift) & 0xf];
        return hex;
    }();
}

// Every '+' ends a part, so "Ctrl++" and "Ctrl+" produce empty parts, which read_hotkey refuses.
// "Ctrl + a" gives "Ctrl" and "a".
std::vector<std::string_view> split_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto plus = text.find('+');
        parts.push_back(trimmed(text.substr(0, plus)));
        if (plus == std::string_view::npos) return parts;
        text.remove_prefix(plus + 1);
    }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

Result<std::optional<Hotkey>> read_hotkey(std::string_view text) {
    // The limit counts bytes of the raw text, white space included, before anything is parsed.
    if (text.size() > GLOBAL_HOTKEY_MAX_CHARS) {
        return fail("A hotkey name is at most " + std::to_string(GLOBAL_HOTKEY_MAX_CHARS) + " characters");
    }
    // "off" in any case, with surrounding white space, succeeds with no hotkey.
    if (same_words(trimmed(text), GLOBAL_HOTKEY_OFF)) return std::optional<Hotkey>();
    if (trimmed(text).empty()) return fail("No hotkey given: name one such as Ctrl+Alt+Space, or off");
    Hotkey hotkey;
    std::optional<std::string_view> key_part;
    for (const auto part : split_parts(text)) {
        if (part.empty()) return fail("The hotkey " + quoted(text) + " has an empty part: join keys with a single +");
        if (const auto* modifier = modifier_named(part)) {
            // The bit test catches a repeat under another name: "Ctrl+Control+A" names Ctrl twice.
            if (hotkey.modifiers & modifier->bit) return fail("The hotkey " + quoted(text) + " names " + std::string(modifier->name) + " twice");
            hotkey.modifiers |= modifier->bit;
            continue;
        }
        // Any non-modifier part after the first key fails, even when both name the same key.
        if (key_part) return fail("The hotkey " + quoted(text) + " names two keys: " + std::string(*key_part) + " and " + std::string(part));
        const auto keysym = keysym_of(part);
        if (!keysym) return fail("Unknown key " + quoted(part) + " in the hotkey " + quoted(text));
        key_part = part;
        hotkey.keysym = *keysym;
    }
    if (!key_part) return fail("The hotkey " + quoted(text) + " has no key besides its modifiers");
    // Shift alone does not qualify: "Shift+A" fails here.
    if ((hotkey.modifiers & (kHotkeyCtrl | kHotkeyAlt | kHotkeySuper)) == 0) {
        return fail("A global hotkey needs Ctrl, Alt or Super: " + quoted(text) + " would take a key from every program you type in");
    }
    return std::optional<Hotkey>(hotkey);
}

// Modifiers come out in kModifiers order whatever order the input used. Ctrl|Alt with keysym 0x20
// gives "Ctrl+Alt+Space".
std::string hotkey_name(const Hotkey& hotkey) {
    std::string name;
    for (const auto& modifier : kModifiers) {
        if (hotkey.modifiers & modifier.bit) name += std::string(modifier.name) + "+";
    }
    return name + key_name(hotkey.keysym);
}

Result<std::string> canonical_hotkey_text(std::string_view text) {
    auto hotkey = read_hotkey(text);
    if (!hotkey) return Failure{hotkey.error()};
    // Normalizes settings text: " control + alt + space " becomes "Ctrl+Alt+Space", and "OFF"
    // becomes "off".
    return *hotkey ? hotkey_name(**hotkey) : std::string(GLOBAL_HOTKEY_OFF);
}

std::string hotkey_status_message(const GlobalHotkeyStatus& status) {
    switch (status.state) {
        case HotkeyState::active:
            return status.key + " shows and hides the toolbar from any application.";
        case HotkeyState::off:
            return "The global hotkey is off.";
        case HotkeyState::taken:
            return status.key + " is taken by another program. Choose another key, or free it there.";
        case HotkeyState::unavailable:
            return "This desktop gives apps no global hotkey (a Wayland session). In the desktop's own keyboard "
                   "settings, add a custom shortcut that runs the command: ombrix --toggle";
        case HotkeyState::invalid:
            return "The global hotkey " + quoted(status.key) + " cannot be used: " + status.detail;
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace ombrix
