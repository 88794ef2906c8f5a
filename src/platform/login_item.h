#pragma once
// Start at login: an XDG autostart entry on Linux, the system's login items on macOS. Either starts
// the program with only its tray icon showing.
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace ombrix {

// Whether the app is set to start at login.
bool start_at_login_enabled();
// Sets or clears it; `command` is what a login runs: the binary's absolute path and its arguments.
Status set_start_at_login(bool enabled, const std::vector<std::string>& command);

// The Linux pieces, apart for tests: where the entry lives ($XDG_CONFIG_HOME/autostart), its text,
// and one argument quoted for its Exec line.
std::filesystem::path autostart_entry_path();
std::string autostart_entry(const std::vector<std::string>& command);
std::string quote_exec_argument(const std::string& argument);

}  // namespace ombrix
