#pragma once
// One request of the terminal bus: {"id": any, "cmd": "name", "args": {...}}.
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace ombrix {

struct RequestLine {
    Json id;
    std::string command;
    Json args;
};

Result<RequestLine> parse_request_line(std::string_view text);

}  // namespace ombrix
