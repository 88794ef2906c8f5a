#pragma once
// Reading the log's lines: which lines may hold a record, and a reader that turns one into a record.
#include <string_view>

#include <simdjson.h>

#include "core/telemetry/event_reader.h"

namespace ombrix::telemetry_detail {

inline bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Calls `visit` with each line that may hold a record: line feeds end lines, one carriage return
// before a line feed is dropped, blank lines are skipped, and so is a last line without its line feed
// (an append that was cut short, or one still being written).
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_blank(line)) visit(line);
        start = end + 1;
    }
}

class LineReader {
public:
    // The line's record, or null when the line is not one (bad JSON, bad UTF-8, bad shape); valid
    // until the next call. `line` must be followed in memory by simdjson's padding, as lines of a
    // PaddedText are.
    const EventFields* record(std::string_view line) {
        auto parsed = parser_.parse(line.data(), line.size(), false);
        if (parsed.error()) return nullptr;
        if (fields_.check(parsed.value())) return nullptr;
        return &fields_;
    }

private:
    simdjson::dom::parser parser_;
    EventFields fields_;
};

}  // namespace ombrix::telemetry_detail
