#pragma once
// What one start of `ombrix` asks for, read from its command line before anything else is built.
#include <string>

namespace ombrix {

enum class StartMode { window, bus, commands, version, help };

struct StartRequest {
    StartMode mode = StartMode::window;
    // Only the tray icon at first; the toolbar waits for Show Toolbar. What a start at login asks for.
    bool tray_only = false;
};

inline constexpr const char* kTrayOnlyOption = "--tray";

// Modes are the first argument; the window's own option may sit anywhere, beside the toolkit's and the
// web engine's options, which are left to them.
StartRequest read_command_line(int argc, const char* const* argv);
// "Ombrix <version>", the version being the project's.
std::string version_text();
// The modes and options, to fit one terminal screen.
std::string help_text();

}  // namespace ombrix
