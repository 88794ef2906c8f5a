#include "core/bus/bus.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/bus/serial_queue.h"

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

// "answer of `history_search` does not match its shape at runs[0].id: expected a string, got null".
std::string mismatch_text(const char* what, const std::string& command, const ShapeMismatch& mismatch) {
    std::string text = std::string(what) + " of `" + command + "` " + kShapeMismatchText;
    if (!mismatch.path.empty()) text += " at " + mismatch.path;
    return text + ": " + mismatch.problem;
}

Answer checked_answer(const CommandSpec& command, Answer answer) {
    if (!answer) return answer;
    if (auto mismatch = shape_mismatch(command.result, *answer)) return fail(mismatch_text("answer", command.name, *mismatch));
    return answer;
}

std::optional<Failure> event_mismatch(const CommandSpec& command, const Json& event) {
    if (!command.events) return fail(mismatch_text("event", command.name, {"", "the command declares no events"}));
    if (auto mismatch = shape_mismatch(*command.events, event)) return fail(mismatch_text("event", command.name, *mismatch));
    return std::nullopt;
}

// Hands a call's events on until its answer is on the way; later ones (a handler that leaked its
// sink to another thread) are dropped, so no event ever follows the answer. When checking, an event
// that does not fit its shape is not handed on: the call is cancelled and fails with the mismatch.
class EventGate {
public:
    EventGate(EventSink sink, const CommandSpec* checked, std::shared_ptr<CancelToken> cancel)
        : sink_(std::move(sink)), checked_(checked), cancel_(std::move(cancel)) {}

    void pass(const Json& event) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            if (checked_ != nullptr) mismatch_ = event_mismatch(*checked_, event);
            if (!mismatch_) {
                if (sink_) sink_(event);
                return;
            }
            closed_ = true;
        }
        // Outside the gate's lock: the token runs its waker under its own.
        cancel_->cancel();
    }
    // Answers the failure of a mismatched event, which replaces the call's answer.
    std::optional<Failure> close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        return mismatch_;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
    EventSink sink_;
    const CommandSpec* checked_;  // null when events are not checked
    std::shared_ptr<CancelToken> cancel_;
    std::optional<Failure> mismatch_;
};

}  // namespace

bool answers_checked_in_this_build() {
#ifdef OMBRIX_CHECK_ANSWERS
    return true;
#else
    return false;
#endif
}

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
        Answer answer = run_guarded(*command, *decoded, running);
        reply(settings_.check_answers ? checked_answer(*command, std::move(answer)) : answer);
        return;
    }
    // Registered before the task is queued, so a cancel sent right after the call finds it.
    running.cancel = calls_->open(context.call_id);
    const bool checked = settings_.check_answers;
    auto gate = std::make_shared<EventGate>(context.on_event, checked ? command : nullptr, running.cancel);
    running.on_event = [gate](const Json& event) { gate->pass(event); };
    auto job = [command, decoded = std::move(*decoded), running = std::move(running), gate, checked,
                calls = calls_, reply = std::move(reply)] {
        Answer answer = run_guarded(*command, decoded, running);
        if (auto mismatch = gate->close()) answer = *mismatch;
        else if (checked) answer = checked_answer(*command, std::move(answer));
        calls->close(running.call_id, running.cancel);
        reply(answer);
    };
    // Queued now, on the caller's thread, so the queue's order is the order of the calls.
    if (command->queue != nullptr) command->queue->submit(std::move(job));
    else workers_.submit(std::move(job));
}

}  // namespace ombrix
