#pragma once
#include "core/bus/command_table.h"
#include "core/paths.h"

namespace ombrix {
// append_telemetry, read_telemetry, delete_telemetry_event, clear_telemetry, telemetry_file_path.
void register_telemetry_commands(CommandTable& table, const AppPaths& paths);
}
