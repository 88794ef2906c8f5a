#pragma once
// One command of the bus: its name, argument keys with their types, run mode, the shape of its result
// and its handler.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bus/args.h"
#include "core/cancel.h"
#include "core/json.h"
#include "core/result.h"

namespace ombrix {

class WindowHandle;
class CallRegistry;
class SerialQueue;

// Immediate: answered on the caller's thread (the window's) before `call` returns; only for work that
// cannot block. Task: anything that may wait (disk, network, the credential store, audio) runs on a
// worker thread, or on the command's queue when its calls must keep their order.
enum class RunMode { Immediate, Task };

// One progress event of a running call, a JSON object.
using EventSink = std::function<void(const Json& event)>;

// What the shell hands a command besides its JSON arguments.
struct CallContext {
    // The window whose page made the call; null when the call comes from the terminal bus.
    WindowHandle* window = nullptr;
    // Set by the front end: the caller's name for this call (the JSON text of its id), by which
    // cancel_call finds it; empty when the caller cannot name it.
    std::string call_id = {};
    // Set by the front end: where the call's events go. Handlers get the bus's wrapper instead, which
    // is always callable and drops events once the answer is on its way.
    EventSink on_event = nullptr;
    // Set by the bus: cancelled by cancel_call, or when the front end's caller goes away.
    std::shared_ptr<CancelToken> cancel = nullptr;
    // Set by the bus: the running calls of the front end that made this call.
    CallRegistry* calls = nullptr;
};

using Answer = Result<Json>;
using Handler = std::function<Answer(const Args&, const CallContext&)>;

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    RunMode mode = RunMode::Task;
    Shape result;  // of the success answer; shape::null() for a command that returns nothing
    Handler handler;
    // Of each progress event the command emits while it runs; none for a command that emits none.
    std::optional<Shape> events = std::nullopt;
    // A task with a queue runs there, one at a time in the order of the calls, instead of on the pool.
    SerialQueue* queue = nullptr;
};

}  // namespace ombrix
