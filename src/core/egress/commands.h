#pragma once
#include "core/bus/command_table.h"

namespace ombrix {
// check_egress and default_blocked_ports, both answered at once.
void register_egress_commands(CommandTable& table);
}
