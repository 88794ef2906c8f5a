#pragma once
// The one record of the telemetry log, also the input of the W&B and SIEM exports.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace ombrix {

struct TelemetryEvent {
    std::string id;
    std::string created_at;  // as the console wrote it; never parsed here
    std::string session_id;
    std::string model;
    std::string event_type;
    double tokens_consumed = 0;
    double cost_usd = 0;
    std::uint32_t rft_level = 0;
    std::string wandb_mode;
    std::optional<Json> metadata;  // never holds JSON null: null means none
};

// Keys in the log's fixed order; metadata left out when there is none. The two floats always keep a
// fraction or an exponent, since they are stored as doubles.
Json to_json(const TelemetryEvent& event);
// The same members with their keys in ascending byte order (metadata itself unchanged).
Json to_alphabetical_json(const TelemetryEvent& event);
// One line of the log file without its line feed (the compact form of to_json), or the writer's own
// message. append_log_line adds it to `out`, for building a whole file without a copy per line.
Result<std::string> to_log_line(const TelemetryEvent& event);
Status append_log_line(std::string& out, const TelemetryEvent& event);

// Reads a value sent over the bus. The failure names the bad or missing key in the reader's words.
Result<TelemetryEvent> event_from_json(const Json& value);
// The same for a list; the failure also says which item.
Result<std::vector<TelemetryEvent>> events_from_json(const Json& value);

// A page of read_telemetry: the rows asked for and how many events passed the filters.
struct TelemetryPage {
    std::vector<TelemetryEvent> rows;
    std::size_t total = 0;
};

Json to_json(const TelemetryPage& page);

}  // namespace ombrix
