/*
 * Holds commands in the order they were added and looks them up by name with a linear scan. It
 * also renders the table as JSON: each argument's key, type name and optionality, Record shapes,
 * the run mode, and the result and event shape descriptions.
 */
#include "core/bus/command_table.h"

#include <stdexcept>

namespace ombrix {

void CommandTable::add(CommandSpec spec) {
    // A duplicate name throws at start-up rather than letting one command hide another.
    if (find(spec.name) != nullptr) throw std::logic_error("command registered twice: " + spec.name);
    commands_.push_back(std::move(spec));
}

// The returned pointer lives in the vector, so it stays valid only while no further command is
// added, because push_back may reallocate.
const CommandSpec* CommandTable::find(std::string_view name) const {
    for (const auto& command : commands_) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

namespace {
const char* type_name(ArgType type) {
    switch (type) {
        case ArgType::String: return "string";
        case ArgType::Boolean: return "boolean";
        case ArgType::Number: return "number";
        case ArgType::Port: return "port";
        case ArgType::Count: return "count";
        case ArgType::U32: return "u32";
        case ArgType::PortList: return "port[]";
        case ArgType::CallId: return "id";
        case ArgType::Record: return "record";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}
}  // namespace

Json CommandTable::describe() const {
    Json out = Json::array();
    for (const auto& command : commands_) {
        Json args = Json::array();
        for (const auto& arg : command.args) {
            Json described{{"key", arg.key}, {"type", type_name(arg.type)}, {"optional", arg.optional}};
            // Only Record arguments carry a shape worth describing.
            if (arg.type == ArgType::Record) described["shape"] = arg.shape.description;
            args.push_back(std::move(described));
        }
        Json described{{"name", command.name},
                       {"mode", command.mode == RunMode::Immediate ? "immediate" : "task"},
                       {"args", args},
                       {"result", command.result.description}};
        // The key is left out entirely for commands that emit no events.
        if (command.events) described["events"] = command.events->description;
        out.push_back(std::move(described));
    }
    return out;
}

}  // namespace ombrix
