/*
 * Registers the telemetry commands on the command bus: five over the local log in the data
 * directory and two exports. Events are checked twice. The argument validators run
 * events_from_json or event_from_json only to obtain an error text, and each handler then parses
 * again to get TelemetryEvent values. Each handler turns a failing Status or Result into a Failure
 * answer, and a success into JSON null or the returned value. The log object is built once here
 * and copied into every handler that uses it, while the credential store is captured by reference.
 */
#include "core/telemetry/commands.h"

#include "core/telemetry/event.h"
#include "core/telemetry/log.h"
#include "core/telemetry/siem_webhook.h"
#include "core/telemetry/wandb_export.h"

namespace ombrix {

namespace {

// The validator for the events argument: no result when the value reads as a list of events,
// otherwise the reader's message, such as "event 2: missing field `model`".
std::optional<std::string> events_shape(const Json& value) {
    auto events = events_from_json(value);
    if (events) return std::nullopt;
    return events.error();
}

// The same as events_shape, for a single event.
std::optional<std::string> event_shape(const Json& value) {
    auto event = event_from_json(value);
    if (event) return std::nullopt;
    return event.error();
}

// One logged event, keys in the log's order, as to_json writes it.
Shape telemetry_event() {
    // The field names and kinds here must match the reader's table in event.cpp, since both
    // describe the same record.
    return shape::record("TelemetryEvent", {{"id", shape::string()},
                                            {"created_at", shape::string()},
                                            {"session_id", shape::string()},
                                            {"model", shape::string()},
                                            {"event_type", shape::string()},
                                            {"tokens_consumed", shape::number()},
                                            {"cost_usd", shape::number()},
                                            {"rft_level", shape::number()},
                                            {"wandb_mode", shape::string()},
                                            {"metadata", shape::any(), true}});
}

// Maps success to JSON null, the answer the null-shaped commands declare.
Answer null_or_failure(const Status& status) {
    if (!status) return Failure{status.error()};
    return Json(nullptr);
}

}  // namespace

void register_telemetry_commands(CommandTable& table, const AppPaths& paths, const ServiceUrls& urls,
                                 CredentialStore& store) {
    // Built once, then copied by value into each handler below.
    const TelemetryLog log(paths.data_dir);

    table.add({"append_telemetry", {record("events", shape::list(telemetry_event()), events_shape)}, RunMode::Task,
               shape::null(),
               [log](const Args& args, const CallContext&) -> Answer {
                   // The arguments are parsed again because the validator kept only the error
                   // text, not the events.
                   auto events = events_from_json(args.json("events"));
                   if (!events) return Failure{events.error()};
                   return null_or_failure(log.append(*events));
               }});

    table.add({"read_telemetry",
               {required("offset", ArgType::Count), required("limit", ArgType::Count),
                optional_arg("modelFilter", ArgType::String), optional_arg("category", ArgType::String)},
               RunMode::Task,
               shape::record("TelemetryPage", {{"rows", shape::list(telemetry_event())}, {"total", shape::number()}}),
               [log](const Args& args, const CallContext&) -> Answer {
                   // The aggregate fills offset, limit, model filter and category, in that order.
                   TelemetryQuery query{args.integer("offset"), args.integer("limit"),
                                        args.optional_string("modelFilter"), args.optional_string("category")};
                   auto page = log.read_page(query);
                   if (!page) return Failure{page.error()};
                   // Rows are written with to_json, which puts keys in the log's order.
                   return to_json(*page);
               }});

    table.add({"delete_telemetry_event", {required("id", ArgType::String)}, RunMode::Task, shape::null(),
               [log](const Args& args, const CallContext&) -> Answer {
                   return null_or_failure(log.delete_event(args.string("id")));
               }});

    table.add({"clear_telemetry", {}, RunMode::Task, shape::null(),
               [log](const Args&, const CallContext&) -> Answer { return null_or_failure(log.clear()); }});

    table.add({"telemetry_file_path", {}, RunMode::Task, shape::string(),
               [log](const Args&, const CallContext&) -> Answer {
                   // A failure to produce the path is passed on as this command's failure.
                   auto path = log.file_path_text();
                   if (!path) return Failure{path.error()};
                   return Json(*path);
               }});

    table.add({"stream_to_wandb",
               {record("events", shape::list(telemetry_event()), events_shape), required("sessionId", ArgType::String)},
               RunMode::Task,
               shape::string(),
               [&store, urls](const Args& args, const CallContext&) -> Answer {
                   auto events = events_from_json(args.json("events"));
                   if (!events) return Failure{events.error()};
                   auto project = stream_to_wandb(store, urls, *events, args.string("sessionId"),
                                                  [] { return std::chrono::system_clock::now(); });
                   if (!project) return Failure{project.error()};
                   return Json(*project);
               }});

    // The destination URL comes from the caller on every call, alongside one event.
    table.add({"post_siem_event", {required("url", ArgType::String), record("event", telemetry_event(), event_shape)},
               RunMode::Task, shape::null(),
               [&store](const Args& args, const CallContext&) -> Answer {
                   // Parsed again, as in append_telemetry, before being posted with the stored
                   // credentials.
                   auto event = event_from_json(args.json("event"));
                   if (!event) return Failure{event.error()};
                   return null_or_failure(post_siem_event(store, args.string("url"), *event));
               }});
}

}  // namespace ombrix
