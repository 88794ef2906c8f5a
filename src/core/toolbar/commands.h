#pragma once
#include "core/bus/command_table.h"

namespace ombrix {
// set_toolbar_expanded, start_resize and the global hotkey's two: they act on the calling window.
void register_toolbar_commands(CommandTable& table);
}
