/*
 * Registers the five dispatch commands on the command table. Each runs as a task that turns bus
 * arguments into a hosted or local request, runs it with the call's cancel token or event sink,
 * and turns the outcome into an answer or a failure. Argument lists and result shapes come from
 * helper functions, so the plain and streaming variants of a call share them. The stream commands
 * also declare the shape of the events they send.
 */
#include "core/dispatch/commands.h"

#include "core/dispatch/hosted.h"
#include "core/dispatch/local.h"

namespace ombrix {

namespace {

// A failed call passes its message through unchanged, so the failure sentence, and the kind
// failure_kind reads from its lead-in, reaches the caller intact.
Answer answer_of(Result<DispatchResult> result) {
    if (!result) return fail(result.error());
    return to_json(*result);
}

// Positional: the arguments must stay in AgentRequest's member order, which is channel, prompt,
// maxTokens, signature, publicKey, customBlocklist.
AgentRequest agent_request_of(const Args& args) {
    return AgentRequest{args.string("channel"),
                        args.string("prompt"),
                        args.optional_integer("maxTokens"),
                        args.optional_string("signature"),
                        args.optional_string("publicKey"),
                        args.optional_ports("customBlocklist")};
}

LocalRequest local_request_of(const Args& args) {
    // Positional in LocalRequest's member order; the port is read as an integer and narrowed to
    // the 16-bit port type.
    return LocalRequest{args.string("channel"),
                        static_cast<std::uint16_t>(args.integer("port")),
                        args.string("model"),
                        args.string("prompt"),
                        args.optional_integer("maxTokens"),
                        args.optional_ports("customBlocklist")};
}

// The answer of one model call, as to_json writes it.
Shape dispatch_result() {
    // Keys and their order must match to_json(DispatchResult), since this shape describes that
    // answer.
    return shape::record("DispatchResult", {{"channel", shape::string()},
                                            {"model", shape::string()},
                                            {"promptTokens", shape::number()},
                                            {"completionTokens", shape::number()},
                                            {"totalTokens", shape::number()},
                                            {"text", shape::string()}});
}

// The events of a streaming call, in the order they come: firstToken once before the first delta,
// deltas in text order, usage whenever the server reports it (usually once, near the end).
Shape dispatch_stream_event() {
    // Each event is told apart by its literal type field: delta, usage or firstToken.
    return shape::one_of("DispatchStreamEvent",
                         {shape::record("StreamDelta", {{"type", shape::literal("delta")}, {"text", shape::string()}}),
                          shape::record("StreamUsage", {{"type", shape::literal("usage")},
                                                        {"promptTokens", shape::number()},
                                                        {"completionTokens", shape::number()},
                                                        {"totalTokens", shape::number()}}),
                          shape::record("StreamFirstToken", {{"type", shape::literal("firstToken")}, {"ms", shape::number()}})});
}

// The bus's event callback and cancel token go to the call; StreamControl's other members keep
// their defaults.
StreamControl stream_control(const CallContext& context) { return StreamControl{context.on_event, context.cancel}; }

// Shared by dispatch_agent_request and dispatch_agent_stream, so both commands accept the same
// arguments.
std::vector<ArgSpec> agent_args() {
    return {required("channel", ArgType::String), required("prompt", ArgType::String),
            optional_arg("maxTokens", ArgType::U32), optional_arg("signature", ArgType::String),
            optional_arg("publicKey", ArgType::String), optional_arg("customBlocklist", ArgType::PortList)};
}

// Shared by both local dispatch commands; unload_local_model takes only channel, port and model.
std::vector<ArgSpec> local_args() {
    return {required("channel", ArgType::String), required("port", ArgType::Port), required("model", ArgType::String),
            required("prompt", ArgType::String), optional_arg("maxTokens", ArgType::U32),
            optional_arg("customBlocklist", ArgType::PortList)};
}

}  // namespace

void register_dispatch_commands(CommandTable& table, CredentialStore& store, const ServiceUrls& urls) {
    // The lambdas capture `store` by reference and `urls` by copy. That is why the store must
    // outlive each task while the base addresses need not.
    table.add({"dispatch_agent_request",
               agent_args(),
               RunMode::Task,
               dispatch_result(),
               [&store, urls](const Args& args, const CallContext& context) {
                   // The plain calls pass the cancel token directly; the stream variants get it
                   // inside StreamControl.
                   return answer_of(dispatch_agent_request(agent_request_of(args), store, urls, client_with_egress_policy,
                                                           context.cancel));
               }});
    table.add({"dispatch_local_request",
               local_args(),
               RunMode::Task,
               dispatch_result(),
               [](const Args& args, const CallContext& context) {
                   return answer_of(dispatch_local_request(local_request_of(args), client_with_egress_policy, context.cancel));
               }});
    // The stream commands still answer with the same final DispatchResult as the plain ones; the
    // trailing shape describes the events sent before it.
    table.add({"dispatch_agent_stream",
               agent_args(),
               RunMode::Task,
               dispatch_result(),
               [&store, urls](const Args& args, const CallContext& context) {
                   return answer_of(dispatch_agent_stream(agent_request_of(args), store, urls, stream_control(context)));
               },
               dispatch_stream_event()});
    table.add({"dispatch_local_stream",
               local_args(),
               RunMode::Task,
               dispatch_result(),
               [](const Args& args, const CallContext& context) {
                   return answer_of(dispatch_local_stream(local_request_of(args), stream_control(context)));
               },
               dispatch_stream_event()});
    // Answers false for a channel other than Ollama's without sending anything, and true when the
    // server accepted the unload. No blocklist argument is taken.
    table.add({"unload_local_model",
               {required("channel", ArgType::String), required("port", ArgType::Port), required("model", ArgType::String)},
               RunMode::Task,
               shape::boolean(),
               [](const Args& args, const CallContext&) -> Answer {
                   auto unloaded = unload_local_model(args.string("channel"), static_cast<std::uint16_t>(args.integer("port")),
                                                      args.string("model"));
                   if (!unloaded) return fail(unloaded.error());
                   return Json(*unloaded);
               }});
}

}  // namespace ombrix
