#pragma once
// Events and raw log files for the telemetry tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/telemetry/event.h"

namespace ombrix::testing {

inline TelemetryEvent make_event(std::string id, std::string model = "claude", std::string type = "token_tick") {
    TelemetryEvent event;
    event.id = std::move(id);
    event.created_at = "2024-05-01T10:00:00Z";
    event.session_id = "session-1";
    event.model = std::move(model);
    event.event_type = std::move(type);
    event.tokens_consumed = 12;
    event.cost_usd = 0.25;
    event.rft_level = 3;
    event.wandb_mode = "LOCAL";
    return event;
}

// A valid log line for `id`, written by hand so that tests do not depend on the writer they check.
inline std::string raw_line(const std::string& id, const std::string& model = "claude") {
    return R"({"id":")" + id + R"(","created_at":"t","session_id":"s","model":")" + model +
           R"(","event_type":"token_tick","tokens_consumed":1,"cost_usd":0.5,"rft_level":2,"wandb_mode":"LOCAL"})";
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> ids_of(const std::vector<TelemetryEvent>& events) {
    std::vector<std::string> ids;
    for (const auto& event : events) ids.push_back(event.id);
    return ids;
}

}  // namespace ombrix::testing
