#pragma once
// The single list of commands the bus answers. Modules add their commands at start-up; a command
// that is not in the table does not exist.
#include <string_view>
#include <vector>

#include "core/bus/command.h"

namespace ombrix {

class CommandTable {
public:
    void add(CommandSpec spec);
    // Exact, case-sensitive match; null when no command has the name.
    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& all() const { return commands_; }

    // The table as data (names, keys, types, run modes, result shapes), from which the page's typed
    // command list is generated.
    Json describe() const;

private:
    std::vector<CommandSpec> commands_;
};

}  // namespace ombrix
