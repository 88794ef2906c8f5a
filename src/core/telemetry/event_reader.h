#pragma once
// Reading TelemetryEvent out of parsed JSON. The bus input and the log lines both go through here,
// so a record is judged by the same rules wherever it comes from.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/telemetry/event.h"

namespace ombrix::telemetry_detail {

// The values of the ten known keys of one record, found in a single walk over its members.
// Valid only while the parse they come from is.
// What one log line is written from; the views must outlive the call.
struct LogLineParts {
    std::string_view id, created_at, session_id, model, event_type;
    double tokens_consumed = 0;
    double cost_usd = 0;
    std::uint32_t rft_level = 0;
    std::string_view wandb_mode;
    const Json* metadata = nullptr;  // null when there is none
};

// The one writer of the log's line form.
Status append_log_line(std::string& out, const LogLineParts& parts);

class EventFields {
public:
    // Nothing when `value` is a TelemetryEvent, else why not in the reader's words, naming the key.
    std::optional<std::string> check(simdjson::dom::element value);

    // Only after check() found nothing wrong.
    TelemetryEvent event() const;
    std::string_view id() const;
    std::string_view model() const;
    std::string_view event_type() const;
    // The record's canonical log line (without its line feed), written without building the event.
    Status append_log_line(std::string& out) const;

private:
    std::array<simdjson::dom::element, 10> values_{};
    std::array<bool, 10> seen_{};
};

}  // namespace ombrix::telemetry_detail
