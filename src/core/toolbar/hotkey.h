#pragma once
// The global hotkey that summons the toolbar, by name ("Ctrl+Alt+Space") and as the window system
// grabs it (modifiers and an X keysym). Names are what the settings keep and what the page shows, so
// reading one is strict and writing one is canonical: modifiers in the order Ctrl, Alt, Shift, Super,
// then the key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ombrix {

// The settings' value when the user has not chosen one (⌃⌥Space on macOS).
inline constexpr std::string_view DEFAULT_GLOBAL_HOTKEY = "Ctrl+Alt+Space";
// The settings' value of a hotkey turned off.
inline constexpr std::string_view GLOBAL_HOTKEY_OFF = "off";
// Longer text is no key name; it is refused before it is read.
inline constexpr std::size_t GLOBAL_HOTKEY_MAX_CHARS = 64;

enum HotkeyModifier : std::uint32_t {
    kHotkeyCtrl = 1u << 0,
    kHotkeyAlt = 1u << 1,
    kHotkeyShift = 1u << 2,
    kHotkeySuper = 1u << 3,
};

struct Hotkey {
    std::uint32_t modifiers = 0;  // HotkeyModifier bits
    std::uint32_t keysym = 0;     // the key's unshifted X keysym (XK_space, XK_a, XK_F5, ...)
    bool operator==(const Hotkey&) const = default;
};

// Reads a key name. "off" (any case) is a hotkey turned off: nothing. Parts are separated by "+",
// compared without regard to case, with white space around them ignored; modifiers also go by
// "Control", "Meta" and "Win", keys also by the page's key codes ("KeyA", "Digit1", "ArrowUp").
// A global hotkey needs Ctrl, Alt or Super: a bare or shifted key would be taken from every program
// the person types in. Fails with one sentence naming what is wrong.
Result<std::optional<Hotkey>> read_hotkey(std::string_view text);

// The canonical name, e.g. "Ctrl+Alt+Space".
std::string hotkey_name(const Hotkey& hotkey);

// The canonical name of a setting's text ("off" for a hotkey turned off).
Result<std::string> canonical_hotkey_text(std::string_view text);

// Where the hotkey stands with the window system.
enum class HotkeyState {
    active,       // grabbed: pressing it summons the toolbar
    off,          // turned off in the settings
    taken,        // another program holds it
    unavailable,  // the desktop gives apps no global grab (a native Wayland session)
    invalid,      // the stored name is no key, or this keyboard has no such key
};

struct GlobalHotkeyStatus {
    std::string key;  // canonical name, "off", or the unreadable stored text
    HotkeyState state = HotkeyState::off;
    std::string detail = {};  // for `invalid`: why
};

// The status line the settings show.
std::string hotkey_status_message(const GlobalHotkeyStatus& status);

}  // namespace ombrix
