#pragma once
#include "core/bus/command_table.h"

namespace ombrix {
// set_toolbar_expanded and start_resize: they act on the calling window.
void register_toolbar_commands(CommandTable& table);
}
