#include "core/bus/bus.h"

#include <exception>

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
    if (command->mode == RunMode::Immediate) {
        reply(run_guarded(*command, *decoded, context));
        return;
    }
    workers_.submit([command, decoded = std::move(*decoded), context, reply = std::move(reply)] {
        reply(run_guarded(*command, decoded, context));
    });
}

}  // namespace ombrix
