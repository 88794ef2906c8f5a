#pragma once
// What the toolbar commands need of the window that called them. The shell implements it on the
// event-loop thread; tests implement it with a recorded fake.
#include <optional>
#include <string>

#include "core/result.h"
#include "core/toolbar/hotkey.h"

namespace ombrix {

struct Monitor {
    double physical_width = 0;
    double physical_height = 0;
    double scale_factor = 1;
};

class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    // The monitor the window is on; nothing when the window system reports none.
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Status set_size(double logical_width, double logical_height) = 0;
    // Hands the window to the window system for a resize from its right edge.
    virtual Status start_resize_east() = 0;
    // The global hotkey that summons the window: where it stands, and a change of it (nothing turns it
    // off). Any earlier hotkey is released first.
    virtual Result<GlobalHotkeyStatus> global_hotkey() = 0;
    virtual Result<GlobalHotkeyStatus> set_global_hotkey(const std::optional<Hotkey>& hotkey) = 0;
};

}  // namespace ombrix
