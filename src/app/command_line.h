#pragma once
// What one start of `ombrix` asks for, read from its command line before anything else is built.
#include <string>

namespace ombrix {

enum class StartMode { window, bus, commands, version, help, instance_action };

// What a start asks of the instance already running (`ombrix --toggle`, `--hide`); a start of the
// window (`ombrix`, `ombrix --show`) asks it to show its toolbar.
enum class InstanceAction { show, toggle, hide };

struct StartRequest {
    StartMode mode = StartMode::window;
    // Only the tray icon at first; the toolbar waits for Show Toolbar. What a start at login asks for.
    bool tray_only = false;
    // For StartMode::instance_action.
    InstanceAction action = InstanceAction::show;
};

inline constexpr const char* kTrayOnlyOption = "--tray";

// `ombrix --toggle` and `ombrix --hide` need an instance running: they fail with this when none does.
inline constexpr const char* kNotRunning = "Ombrix is not running";

// Modes are the first argument; the window's own option may sit anywhere, beside the toolkit's and the
// web engine's options, which are left to them.
StartRequest read_command_line(int argc, const char* const* argv);
// "Ombrix <version>", the version being the project's.
std::string version_text();
// The modes and options, to fit one terminal screen.
std::string help_text();

}  // namespace ombrix
