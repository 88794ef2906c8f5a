/*
 * Grabs one hotkey on the X root window and turns its key events into a single pressed signal. set
 * and set_from_setting always release what is held before grabbing again. grab resolves the keysym
 * to every keycode that carries it and grabs each keycode with four modifier variants, so Caps
 * Lock and NumLock do not matter; the hotkey is kept only if every grab succeeds.
 * nativeEventFilter then consumes root-window presses and releases of those keycodes, using down_
 * and last_release_time_ to fold auto-repeat into one press. Without X11 support every grab
 * reports unavailable.
 */
#include "shell/global_hotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <memory>

#ifdef OMBRIX_X11
#include <xcb/xcb.h>
#endif

namespace ombrix {

namespace {

#ifdef OMBRIX_X11
// X's answer when another client already holds the key with these modifiers.
constexpr std::uint8_t kBadAccess = 10;
constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;

// xcb allocates replies with malloc, so they are freed with std::free.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* x_connection() {
    // Null off the xcb platform (for example native Wayland), which callers treat as having no X
    // server.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t root_window(xcb_connection_t* connection) {
    // Takes the first screen's root window, on which all grabs are made.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Every key of the keyboard whose unshifted or shifted level carries `keysym` (a key may be
// on two keys, e.g. both Enter keys).
std::vector<std::uint8_t> keycodes_of(xcb_connection_t* connection, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    // Inclusive range, so min 8 and max 255 give 248 keys.
    const int count = setup->max_keycode - first + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr),
        &std::free);
    std::vector<std::uint8_t> found;
    if (!mapping || mapping->keysyms_per_keycode == 0) return found;
    const int per_key = mapping->keysyms_per_keycode;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // The length check stops reading past the reply if the server sent fewer than count times
    // per_key keysyms.
    for (int key = 0; key < count && (key + 1) * per_key <= length; ++key) {
        // Only the first two levels are compared; the break keeps a key from being listed twice
        // when both levels match.
        for (int level = 0; level < std::min(per_key, 2); ++level) {
            if (symbols[key * per_key + level] == keysym) {
                found.push_back(static_cast<std::uint8_t>(first + key));
                break;
            }
        }
    }
    return found;
}

// NumLock is whichever modifier the keyboard's NumLock key sets; usually Mod2.
std::uint16_t num_lock_mask(xcb_connection_t* connection) {
    const auto num_lock_keys = keycodes_of(connection, kNumLockKeysym);
    Reply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr), &std::free);
    if (!mapping) return XCB_MOD_MASK_2;
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int per_modifier = mapping->keycodes_per_modifier;
    // The map has 8 rows, one per modifier bit, each with per_modifier slots. A NumLock key found
    // in row 4 gives 1 << 4, Mod2. Zero slots are unused.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int at = 0; at < per_modifier; ++at) {
            const auto key = keys[modifier * per_modifier + at];
            if (key != 0 && std::find(num_lock_keys.begin(), num_lock_keys.end(), key) != num_lock_keys.end()) {
                return static_cast<std::uint16_t>(1u << modifier);
            }
        }
    }
    return XCB_MOD_MASK_2;
}

std::uint16_t x_modifiers(std::uint32_t modifiers) {
    std::uint16_t mask = 0;
    // Alt maps to Mod1 and Super to Mod4; other bits of `modifiers` are ignored.
    if (modifiers & kHotkeyCtrl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kHotkeyAlt) mask |= XCB_MOD_MASK_1;
    if (modifiers & kHotkeyShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kHotkeySuper) mask |= XCB_MOD_MASK_4;
    return mask;
}
#endif

}  // namespace

GlobalHotkey::GlobalHotkey(QObject* parent) : QObject(parent) {
    // Off until set or set_from_setting is called.
    status_.key = std::string(GLOBAL_HOTKEY_OFF);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotkey::~GlobalHotkey() {
    release();
    // The application object may already be gone when this is destroyed.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

GlobalHotkeyStatus GlobalHotkey::set(const std::optional<Hotkey>& hotkey) {
    release();
    // release runs first, so grabs_ is empty when grab starts appending to it.
    status_ = hotkey ? grab(*hotkey) : GlobalHotkeyStatus{std::string(GLOBAL_HOTKEY_OFF), HotkeyState::off};
    return status_;
}

GlobalHotkeyStatus GlobalHotkey::set_from_setting(const std::string& text) {
    auto hotkey = read_hotkey(text);
    if (!hotkey) {
        release();
        // The unreadable text is kept as the status's key along with the parse error.
        status_ = GlobalHotkeyStatus{text, HotkeyState::invalid, hotkey.error()};
        return status_;
    }
    return set(*hotkey);
}

#ifdef OMBRIX_X11

GlobalHotkeyStatus GlobalHotkey::grab(const Hotkey& hotkey) {
    const std::string name = hotkey_name(hotkey);
    xcb_connection_t* connection = x_connection();
    if (connection == nullptr) return {name, HotkeyState::unavailable};
    const auto keycodes = keycodes_of(connection, hotkey.keysym);
    if (keycodes.empty()) return {name, HotkeyState::invalid, "this keyboard has no such key"};

    // root_ and both masks are kept for nativeEventFilter and release.
    root_ = root_window(connection);
    held_modifiers_ = x_modifiers(hotkey.modifiers);
    ignored_modifiers_ = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock_mask(connection));
    // The four variants cover no lock, Caps Lock only, NumLock only and both. With Ctrl+Alt and
    // NumLock on Mod2, each keycode is grabbed as Ctrl+Mod1, plus Lock, plus Mod2, and plus Lock
    // and Mod2.
    const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, static_cast<std::uint16_t>(ignored_modifiers_ & ~XCB_MOD_MASK_LOCK),
                                      ignored_modifiers_};
    // All requests first, then all answers: one round trip, not one per grab.
    std::vector<std::pair<Grab, xcb_void_cookie_t>> asked;
    for (const auto keycode : keycodes) {
        for (const auto variant : variants) {
            const Grab wanted{keycode, static_cast<std::uint16_t>(held_modifiers_ | variant)};
            // Not reported to our own windows either (owner_events off): the press must never reach the page.
            asked.emplace_back(wanted, xcb_grab_key_checked(connection, 0, root_, wanted.modifiers, keycode,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool taken = false;
    int other_error = 0;
    for (const auto& [wanted, cookie] : asked) {
        // A null error means that grab succeeded.
        Reply<xcb_generic_error_t> error(xcb_request_check(connection, cookie), &std::free);
        if (!error) {
            grabs_.push_back(wanted);
        } else if (error->error_code == kBadAccess) {
            taken = true;
        } else {
            other_error = error->error_code;
        }
    }
    // Active only when every keycode-and-variant grab succeeded.
    if (!taken && other_error == 0) return {name, HotkeyState::active};
    // Half a hotkey (say, only with NumLock off) would work by chance: hold none of it.
    release();
    if (taken) return {name, HotkeyState::taken};
    return {name, HotkeyState::invalid, "the X server refused the grab (error " + std::to_string(other_error) + ")"};
}

void GlobalHotkey::release() {
    // Reset so a later grab does not begin with the key counted as held.
    down_ = false;
    if (grabs_.empty()) return;
    xcb_connection_t* connection = x_connection();
    if (connection != nullptr) {
        for (const auto& held : grabs_) xcb_ungrab_key(connection, held.keycode, root_, held.modifiers);
        // Flushes so the ungrab requests reach the server now, even if no other request follows
        // before quit.
        xcb_flush(connection);
    }
    grabs_.clear();
}

bool has_x_keyboard_focus(std::uintptr_t window) {
    xcb_connection_t* connection = x_connection();
    if (connection == nullptr) return false;
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr),
                                             &std::free);
    if (!focus) return false;
    // The focus may be on a child of the window (the web view's own), so walk up to the root.
    xcb_window_t current = focus->focus;
    // The walk is capped at 16 levels. None and PointerRoot mean the focus is on no specific
    // window.
    for (int depth = 0; depth < 16 && current != XCB_NONE && current != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
        if (current == window) return true;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr), &std::free);
        // Reaching a top-level window (its parent is the root) without a match means the focus is
        // in another window.
        if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE) return false;
        current = tree->parent;
    }
    return false;
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    // With no grab held, no key event is ours, and only xcb events are examined.
    if (grabs_.empty() || event_type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // Clears the top bit, which X sets on events sent by another client, so those events are typed
    // the same way.
    const std::uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // Press and release events share one layout.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Grabbed keys are reported to the root window; key events for the app's own windows go on to
    // Qt.
    if (key->event != root_) return false;
    // Matching is by keycode only; presses have their modifiers checked below.
    const bool ours = std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& held) { return held.keycode == key->detail; });
    if (!ours) return false;
    if (type == XCB_KEY_RELEASE) {
        down_ = false;
        // Releases are consumed too, and their time is kept for the repeat check.
        last_release_time_ = key->time;
        return true;
    }
    // Keeps only the eight modifier bits and clears Lock and NumLock, so Ctrl+Alt with Caps Lock
    // on equals held_modifiers_.
    const std::uint16_t modifiers = key->state & 0xff & ~ignored_modifiers_;
    // A press while down_, or one stamped with the last release's time, is auto-repeat. For
    // example, a release at 5000 followed by a press at 5000 is a repeat.
    const bool repeat = down_ || (last_release_time_ != 0 && key->time == last_release_time_);
    // Such presses are still consumed so they never reach the page, but they do not signal.
    if (modifiers != held_modifiers_ || repeat) return true;
    down_ = true;
    emit pressed();
    return true;
}

#else

GlobalHotkeyStatus GlobalHotkey::grab(const Hotkey& hotkey) { return {hotkey_name(hotkey), HotkeyState::unavailable}; }

void GlobalHotkey::release() { down_ = false; }

bool GlobalHotkey::nativeEventFilter(const QByteArray&, void*, qintptr*) { return false; }

bool has_x_keyboard_focus(std::uintptr_t) { return false; }

#endif

}  // namespace ombrix
