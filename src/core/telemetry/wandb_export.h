#pragma once
// stream_to_wandb: one batch of events exported as one traced call of the W&B trace service.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/result.h"
#include "core/service_urls.h"
#include "core/telemetry/event.h"
#include "core/vault/credential_store.h"

namespace ombrix {

inline constexpr std::chrono::seconds kWandbRequestTimeout{20};
inline constexpr const char* kWandbKeyProvider = "wandb";

// Bodies sent to the service list every object's keys in ascending byte order: std::map ordering.
using SortedJson = nlohmann::json;

// What a batch adds up to; computed once per export.
struct TraceBatch {
    double total_tokens = 0;
    double total_cost = 0;
    std::uint32_t rft_level = 0;  // the first event's
    std::uint32_t validation_passes = 0;
    std::size_t event_count = 0;
    SortedJson model_breakdown = SortedJson::object();  // model -> {cost_usd, tokens}
    std::vector<std::string> models_active;                // distinct models, first seen first
};

// Only for a non-empty list.
TraceBatch summarise(const std::vector<TelemetryEvent>& events);

// "Basic " and the Base64 of "{key}:".
std::string basic_auth(std::string_view key);
// UTC time `seconds` before `now`, to the second, as "YYYY-MM-DDTHH:MM:SSZ"; the epoch when that
// would fall before it.
std::string iso_secs_ago(std::chrono::system_clock::time_point now, std::uint64_t seconds);
// The session id with every character but ASCII letters, digits, '_' and '-' made '_', then '_' and
// the milliseconds since the epoch.
std::string trace_call_id(std::string_view session_id, std::chrono::system_clock::time_point now);

SortedJson trace_start_body(const TraceBatch& batch, const std::string& session_id, const std::string& call_id,
                            const std::string& project_id, const std::string& started_at);
SortedJson trace_end_body(const TraceBatch& batch, const std::string& call_id, const std::string& ended_at);

// The project id ("{entity}/ombrix-toolbar") on success.
Result<std::string> stream_to_wandb(CredentialStore& store, const ServiceUrls& urls,
                                    const std::vector<TelemetryEvent>& events, const std::string& session_id,
                                    const SystemClock& clock);

}  // namespace ombrix
