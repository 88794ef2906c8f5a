/*
 * Parses request text into a command name, an id and arguments, and renders answers and events as
 * JSON text. Every parse failure is prefixed "Invalid request: ".
 */
#include "core/bus/envelope.h"

namespace ombrix {

namespace {
Failure invalid_request(const std::string& why) { return fail("Invalid request: " + why); }
}  // namespace

Result<RequestLine> read_request_line(std::string_view text) {
    auto request = read_json(text);
    if (!request) return invalid_request(request.error());
    if (!request->is_object()) return invalid_request("expected a JSON object");
    auto command = request->find("cmd");
    if (command == request->end() || !command->is_string()) return invalid_request("\"cmd\" must be a string");
    RequestLine line;
    line.command = command->get<std::string>();
    // A missing id stays null. Missing args become an empty object, so decoding reports a missing
    // key rather than a bad object.
    if (auto id = request->find("id"); id != request->end()) line.id = std::move(*id);
    if (auto args = request->find("args"); args != request->end()) line.args = std::move(*args);
    else line.args = Json::object();
    return line;
}

// No object check is made here. decode_args treats a non-object as having no keys.
Result<Json> read_args_text(std::string_view text) {
    auto args = read_json(text);
    if (!args) return invalid_request(args.error());
    return std::move(*args);
}

Json reply_envelope(const Answer& answer) {
    if (answer.ok()) return Json{{"ok", answer.value()}};
    return Json{{"error", answer.error()}};
}

std::string reply_line(const Json& id, const Answer& answer) {
    Json line = {{"id", id}};
    if (answer.ok()) line["ok"] = answer.value();
    else line["error"] = answer.error();
    return to_json_text(line);
}

std::string event_line(const Json& id, const Json& event) { return to_json_text(Json{{"id", id}, {"event", event}}); }

// A comma goes before every line but the first, so an empty list gives "[]".
std::string event_batch(const std::vector<std::string>& event_lines) {
    std::string batch = "[";
    for (const auto& line : event_lines) {
        if (batch.size() > 1) batch += ',';
        batch += line;
    }
    return batch + ']';
}

}  // namespace ombrix
