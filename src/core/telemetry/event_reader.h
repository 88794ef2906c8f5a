#pragma once
// Reading TelemetryEvent out of parsed JSON. The bus input and the log lines both go through here,
// so a record is judged by the same rules wherever it comes from.
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/telemetry/event.h"

namespace ombrix::telemetry_detail {

// Nothing when the value is a TelemetryEvent, else why not (naming the key).
std::optional<std::string> event_shape_error(simdjson::dom::element value);

// Only for a value that passed event_shape_error.
TelemetryEvent read_checked_event(simdjson::dom::element value);

// The two members the filters of read_telemetry look at; only for a checked value.
struct FilterFields {
    std::string_view model;
    std::string_view event_type;
};
FilterFields read_filter_fields(simdjson::dom::element value);

}  // namespace ombrix::telemetry_detail
