#pragma once
#include "core/bus/command_table.h"
#include "core/paths.h"

namespace ombrix {
// read_settings and write_setting: the durable copy of the page's stored settings.
void register_settings_commands(CommandTable& table, const AppPaths& paths);
}
