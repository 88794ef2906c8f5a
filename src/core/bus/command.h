#pragma once
// One command of the bus: its name, argument keys with their types, run mode, the shape of its result
// and its handler.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bus/args.h"
#include "core/json.h"
#include "core/result.h"

namespace ombrix {

class WindowHandle;

enum class RunMode { Immediate, Task };

// What the shell hands a command besides its JSON arguments.
struct CallContext {
    // The window whose page made the call; null when the call comes from the terminal bus.
    WindowHandle* window = nullptr;
};

using Answer = Result<Json>;
using Handler = std::function<Answer(const Args&, const CallContext&)>;

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    RunMode mode = RunMode::Task;
    Shape result;  // of the success answer; shape::null() for a command that returns nothing
    Handler handler;
};

}  // namespace ombrix
