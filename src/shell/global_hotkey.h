#pragma once
// The global hotkey on X11: a key grabbed on the root window through the xcb connection Qt already
// has, heard by a native event filter. It lives in the shell, not in src/platform, because it needs
// Qt GUI's native interface to the X connection and the GUI thread's event stream, and the platform
// layer links Qt Core alone. Elsewhere (a native Wayland session, macOS for now) it grabs nothing and
// says the desktop offers no global grab.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/toolbar/hotkey.h"

namespace ombrix {

// Whether the X server's keyboard focus is in the window `window` (a native window id) or a window
// inside it. Qt's own idea of the active window can lag behind after the window is shown again from
// a key grab; the X server's answer cannot. False where there is no X server.
bool has_x_keyboard_focus(std::uintptr_t window);

class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit GlobalHotkey(QObject* parent = nullptr);
    ~GlobalHotkey() override;

    // Releases the current grab, then grabs `hotkey` (nothing: off). Safe to call with what is held.
    GlobalHotkeyStatus set(const std::optional<Hotkey>& hotkey);
    // For a stored setting's text: a name that is no key is kept in the status, and nothing is grabbed.
    GlobalHotkeyStatus set_from_setting(const std::string& text);
    const GlobalHotkeyStatus& status() const { return status_; }
    // Lets go of the key; the status stays as it was. Called at quit, while the X connection lives.
    void release();

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

signals:
    void pressed();

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
    };

    GlobalHotkeyStatus grab(const Hotkey& hotkey);

    GlobalHotkeyStatus status_;
    std::vector<Grab> grabs_;
    std::uint16_t held_modifiers_ = 0;  // the X modifiers of the hotkey, without Lock and NumLock
    std::uint16_t ignored_modifiers_ = 0;  // Lock and NumLock: either may be on when the key is pressed
    std::uint32_t root_ = 0;
    // Holding the key down repeats its press; one hold is one press. Without detectable auto-repeat
    // X sends each repeat as a release and a press of the same time.
    bool down_ = false;
    std::uint32_t last_release_time_ = 0;
};

}  // namespace ombrix
