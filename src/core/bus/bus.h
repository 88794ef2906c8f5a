#pragma once
// The router: finds a command by name, decodes its arguments, and runs it on the spot (immediate)
// or on the worker pool (task). The web view and the terminal bus both call through here.
#include <functional>
#include <memory>
#include <string_view>

#include "core/bus/call_registry.h"
#include "core/bus/command_table.h"
#include "core/bus/task_pool.h"

namespace ombrix {

using Reply = std::function<void(const Answer&)>;

// True in builds made with the option OMBRIX_CHECK_ANSWERS (on with the tests, off for the package).
bool answers_checked_in_this_build();

struct BusSettings {
    // Each success answer and each event is checked against the shape its command declares, so a
    // handler and the page's generated types cannot drift apart unseen. A mismatch fails the call,
    // naming the command and the path. Off in the shipped program, which hands on what its handlers answer.
    bool check_answers = answers_checked_in_this_build();
};

class Bus {
public:
    Bus(const CommandTable& table, TaskPool& workers, BusSettings settings = {})
        : table_(table), workers_(workers), settings_(settings), calls_(std::make_shared<CallRegistry>()) {}

    // Called from one thread at a time: the front end's event loop (the terminal bus also hands task
    // lines on from its input thread while nothing waits on its loop). Immediate commands run on the
    // calling thread, so only a front end's loop may call them. `reply` runs exactly once: before `call` returns for immediate
    // commands and for calls that fail before running, on a worker thread for tasks. A task's events
    // go to `context.on_event` on its worker thread, in order and all before `reply`; a front end that
    // hands both on through one queue keeps that order.
    void call(std::string_view name, const Json& args, const CallContext& context, Reply reply) const;

    // Cancels every running task call of this bus: its caller went away.
    void cancel_all() const { calls_->cancel_all(); }

private:
    const CommandTable& table_;
    TaskPool& workers_;
    BusSettings settings_;
    // Shared with the tasks, which may outlive a front end's bus at exit.
    std::shared_ptr<CallRegistry> calls_;
};

// Checks the argument object against the command's keys; the first bad key ends decoding.
Result<Args> decode_args(const CommandSpec& command, const Json& args);

// Every mismatch failure reads "answer of `name` does not match its shape at path: why" (or "event of
// ..."); tests look for this part of it.
inline constexpr const char* kShapeMismatchText = "does not match its shape";

}  // namespace ombrix
