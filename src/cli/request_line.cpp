#include "cli/request_line.h"

#include <string>

namespace ombrix {

Result<RequestLine> parse_request_line(std::string_view text) {
    Json request;
    try {
        request = Json::parse(text);
    } catch (const Json::parse_error& error) {
        // Only the position: the reader's own message quotes the text it choked on, which may be a key.
        return fail("Invalid request: not valid JSON at byte " + std::to_string(error.byte));
    }
    if (!request.is_object()) return fail("Invalid request: expected a JSON object");
    auto command = request.find("cmd");
    if (command == request.end() || !command->is_string()) return fail("Invalid request: \"cmd\" must be a string");
    RequestLine line;
    line.id = request.value("id", Json(nullptr));
    line.command = command->get<std::string>();
    line.args = request.value("args", Json::object());
    return line;
}

}  // namespace ombrix
