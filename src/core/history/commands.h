#pragma once
#include "core/bus/command_table.h"
#include "core/paths.h"

namespace ombrix {
// history_save_run, history_search, history_delete_run and history_clear over one store in the data
// folder, opened on the first of them.
void register_history_commands(CommandTable& table, const AppPaths& paths);
}
