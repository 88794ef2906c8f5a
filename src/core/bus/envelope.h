#pragma once
// The bus's framing, the same for the page bridge and the terminal bus: how a request's JSON text
// is read and how an answer and an event are written. Kept in one place so the two front ends cannot
// disagree.
#include <string>
#include <string_view>
#include <vector>

#include "core/bus/command.h"
#include "core/json.h"
#include "core/result.h"

namespace ombrix {

// One request of the terminal bus: {"id": any, "cmd": "name", "args": {...}}.
struct RequestLine {
    Json id;
    std::string command;
    Json args;
};

// Failures read "Invalid request: {why}".
Result<RequestLine> read_request_line(std::string_view text);

// The page sends the name and the argument object apart; the object's text is read as a line's
// "args" would be, with the same failures.
Result<Json> read_args_text(std::string_view text);

// {"ok": value} or {"error": text}.
Json reply_envelope(const Answer& answer);
// The envelope with the request's id first, as one line of text that can always be written.
std::string reply_line(const Json& id, const Answer& answer);
// One progress event of a running call: {"id": id, "event": {...}}, as one line of text.
std::string event_line(const Json& id, const Json& event);
// Events handed over together, as the page bridge does once a frame: a JSON array of event_line texts,
// in the order given.
std::string event_batch(const std::vector<std::string>& event_lines);

}  // namespace ombrix
