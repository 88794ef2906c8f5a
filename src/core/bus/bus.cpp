#include "core/bus/bus.h"

#include <exception>
#include <memory>
#include <mutex>

namespace ombrix {

Result<Args> decode_args(const CommandSpec& command, const Json& args) {
    Args decoded;
    for (const auto& spec : command.args) {
        const Json* value = nullptr;
        if (args.is_object()) {
            auto found = args.find(spec.key);
            if (found != args.end()) value = &*found;
        }
        if (value == nullptr) {
            if (spec.optional) continue;
            return fail("command " + command.name + " missing required key " + spec.key);
        }
        // An optional null means absent; a required null is a value of the wrong type.
        if (value->is_null() && spec.optional) continue;
        auto reason = spec.type == ArgType::Record ? spec.check(*value) : type_mismatch(spec.type, *value);
        if (reason) return fail("invalid args `" + spec.key + "` for command `" + command.name + "`: " + *reason);
        decoded.set(spec.key, *value);
    }
    return decoded;
}

namespace {
// A handler that throws must still answer, and must not take the process down with it.
Answer run_guarded(const CommandSpec& command, const Args& args, const CallContext& context) {
    try {
        return command.handler(args, context);
    } catch (const std::exception& error) {
        return fail(command.name + " failed: " + error.what());
    }
}
}  // namespace

namespace {
// Hands a call's events on until its answer is on the way; later ones (a handler that leaked its
// sink to another thread) are dropped, so no event ever follows the answer.
class EventGate {
public:
    explicit EventGate(EventSink sink) : sink_(std::move(sink)) {}

    void pass(const Json& event) {
        std::lock_guard lock(mutex_);
        if (!closed_ && sink_) sink_(event);
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
    EventSink sink_;
};
}  // namespace

void Bus::call(std::string_view name, const Json& args, const CallContext& context, Reply reply) const {
    const CommandSpec* command = table_.find(name);
    if (command == nullptr) {
        reply(fail("Command " + std::string(name) + " not found"));
        return;
    }
    auto decoded = decode_args(*command, args);
    if (!decoded) {
        reply(Failure{decoded.error()});
        return;
    }
    CallContext running = context;
    running.calls = calls_.get();
    if (command->mode == RunMode::Immediate) {
        running.cancel = std::make_shared<CancelToken>();
        running.on_event = [](const Json&) {};  // an immediate answer has nothing to report on the way
        reply(run_guarded(*command, *decoded, running));
        return;
    }
    // Registered before the task is queued, so a cancel sent right after the call finds it.
    running.cancel = calls_->open(context.call_id);
    auto gate = std::make_shared<EventGate>(context.on_event);
    running.on_event = [gate](const Json& event) { gate->pass(event); };
    workers_.submit([command, decoded = std::move(*decoded), running = std::move(running), gate, calls = calls_,
                     reply = std::move(reply)] {
        Answer answer = run_guarded(*command, decoded, running);
        gate->close();
        calls->close(running.call_id, running.cancel);
        reply(answer);
    });
}

}  // namespace ombrix
