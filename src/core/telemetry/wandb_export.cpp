/*
 * Exports a batch of telemetry events as one traced call. stream_to_wandb reads the key from the
 * vault and asks the REST service for the user record, from which it builds the project id. It
 * then sums the events with summarise and posts a call start and a call end to the trace service.
 * Both bodies share the id from trace_call_id, and their keys come out in byte order because
 * SortedJson orders object keys. Time stamps are formatted from whole seconds through
 * civil_from_days. Any failure before the start post succeeds stops the export; the end post's
 * outcome is ignored.
 */
#include "core/telemetry/wandb_export.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/vault/vault.h"

namespace ombrix {

namespace {

constexpr const char* kOpName = "ombrix:session_batch";
constexpr const char* kNoKey = "No W&B key in your vault \xE2\x80\x94 add one in Profile to stream LIVE.";

std::int64_t whole_seconds_since_epoch(std::chrono::system_clock::time_point now) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A clock before the epoch clamps to 0 seconds.
    return std::max<std::int64_t>(since, 0);
}

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

// Proleptic Gregorian date of a day count from 1970-01-01 (days >= 0).
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;  // shift the epoch to 0000-03-01, so leap days fall at the end of each year
    // An era is 400 years of 146097 days. With days ≥ 0 the division truncates correctly: day 0
    // becomes 719468, giving era 4 and day_of_era 135080.
    const std::int64_t era = days / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Corrects for leap days at the 4-, 100- and 400-year marks. For 135080 this gives (135080 −
    // 92 + 3 − 0) / 365 = 369, and day_of_year 306.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March. Day 306 gives shifted_month 10 and day 1, which maps to month 1 and
    // year 369 + 1600 + 1 = 1970: 1970-01-01.
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// 0.123456789 becomes 0.12345679.
double round_to_8_places(double value) { return std::round(value * 100'000'000.0) / 100'000'000.0; }

std::string joined(const std::string& base, const char* path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + path;
}

// The user record's owner name: the first of these keys that holds a string.
std::string entity_of(const Json& user) {
    // A record that is not an object, or has none of the keys holding a string, gives "unknown".
    if (user.is_object()) {
        for (const char* key : {"entity", "username", "name"}) {
            auto found = user.find(key);
            if (found != user.end() && found->is_string()) return found->get<std::string>();
        }
    }
    return "unknown";
}

}  // namespace

TraceBatch summarise(const std::vector<TelemetryEvent>& events) {
    TraceBatch batch;
    batch.event_count = events.size();
    // front() needs a non-empty list; stream_to_wandb rejects an empty one before calling.
    batch.rft_level = events.front().rft_level;
    // Level 5 gives 3 passes; level 2 or lower gives 0.
    batch.validation_passes = batch.rft_level > 2 ? batch.rft_level - 2 : 0;
    for (const auto& event : events) {
        batch.total_tokens += event.tokens_consumed;
        batch.total_cost += event.cost_usd;
        auto& entry = batch.model_breakdown[event.model];
        // operator[] creates a null entry the first time a model appears, which is when it joins
        // models_active in first-seen order.
        if (entry.is_null()) {
            entry = {{"cost_usd", 0.0}, {"tokens", 0.0}};
            batch.models_active.push_back(event.model);
        }
        entry["cost_usd"] = entry["cost_usd"].get<double>() + event.cost_usd;
        entry["tokens"] = entry["tokens"].get<double>() + event.tokens_consumed;
    }
    return batch;
}

std::string basic_auth(std::string_view key) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string plain = std::string(key) + ":";
    std::string encoded;
    // Each 3 input bytes become 4 characters, with '=' for missing bytes: key "ab" ("ab:") needs
    // no padding, and key "a" ("a:") ends in one '='.
    for (std::size_t i = 0; i < plain.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(plain[i]) << 16;
        if (i + 1 < plain.size()) group |= static_cast<unsigned char>(plain[i + 1]) << 8;
        if (i + 2 < plain.size()) group |= static_cast<unsigned char>(plain[i + 2]);
        encoded += kAlphabet[(group >> 18) & 63];
        encoded += kAlphabet[(group >> 12) & 63];
        encoded += i + 1 < plain.size() ? kAlphabet[(group >> 6) & 63] : '=';
        encoded += i + 2 < plain.size() ? kAlphabet[group & 63] : '=';
    }
    return "Basic " + encoded;
}

std::string iso_secs_ago(std::chrono::system_clock::time_point now, std::uint64_t seconds) {
    const auto since_epoch = static_cast<std::uint64_t>(whole_seconds_since_epoch(now));
    // Asking for more seconds than have passed since the epoch yields the epoch itself.
    const std::uint64_t at = seconds > since_epoch ? 0 : since_epoch - seconds;
    const auto date = civil_from_days(static_cast<std::int64_t>(at / 86400));
    const std::uint64_t in_day = at % 86400;
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                  static_cast<unsigned>(in_day % 60));
    return text;
}

std::string trace_call_id(std::string_view session_id, std::chrono::system_clock::time_point now) {
    std::string id;
    // Character by character as Unicode text: a non-ASCII character (several bytes) becomes one '_'.
    for (std::size_t i = 0; i < session_id.size(); ++i) {
        const auto byte = static_cast<unsigned char>(session_id[i]);
        // Continuation bytes are skipped, so only a character's lead byte emits a '_': "aé-1"
        // becomes "a_-1".
        if (byte >= 0x80 && byte < 0xC0) continue;  // continuation byte of a character already replaced
        // The byte < 0x80 test keeps only ASCII letters and digits, whatever the locale's isalnum
        // says about higher bytes.
        const bool keep = std::isalnum(byte) != 0 && byte < 0x80;
        id += keep || byte == '_' || byte == '-' ? static_cast<char>(byte) : '_';
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Session "s1" at 1234 ms past the epoch gives "s1_1234"; a time before the epoch gives 0.
    return id + "_" + std::to_string(std::max<std::int64_t>(millis, 0));
}

SortedJson trace_start_body(const TraceBatch& batch, const std::string& session_id, const std::string& call_id,
                            const std::string& project_id, const std::string& started_at) {
    // Each initializer pair becomes an object member, and the map orders them by key.
    SortedJson inputs = {
        {"event_count", batch.event_count},         {"model_breakdown", batch.model_breakdown},
        {"models_active", batch.models_active},     {"rft_level", batch.rft_level},
        {"session_id", session_id},                 {"validation_passes", batch.validation_passes},
    };
    return {{"start",
             {{"id", call_id}, {"inputs", inputs}, {"op_name", kOpName}, {"project_id", project_id},
              {"started_at", started_at}}}};
}

SortedJson trace_end_body(const TraceBatch& batch, const std::string& call_id, const std::string& ended_at) {
    SortedJson output = {
        {"model_breakdown", batch.model_breakdown},
        {"rft_level", batch.rft_level},
        {"total_cost_usd", round_to_8_places(batch.total_cost)},
        {"total_tokens", batch.total_tokens},
        {"validation_passes", batch.validation_passes},
    };
    SortedJson summary = {{"usage", {{"total_tokens", batch.total_tokens}}}, {"weave", {{"status", "success"}}}};
    return {{"end", {{"ended_at", ended_at}, {"id", call_id}, {"output", output}, {"summary", summary}}}};
}

Result<std::string> stream_to_wandb(CredentialStore& store, const ServiceUrls& urls,
                                    const std::vector<TelemetryEvent>& events, const std::string& session_id,
                                    const SystemClock& clock) {
    // summarise needs at least one event.
    if (events.empty()) return fail("nothing to send");
    auto key = read_key(store, kWandbKeyProvider);
    // Any failure to read the key gives the same message.
    if (!key) return fail(kNoKey);
    const HttpHeader authorization{"Authorization", basic_auth(*key)};

    HttpClientOptions options;
    options.total_timeout = kWandbRequestTimeout;
    auto client = make_http_client(options);
    if (!client) return Failure{client.error()};

    auto user_request = HttpRequest::get(joined(urls.wandb_rest, "/api/v1/users/me"));
    user_request.headers.push_back(authorization);
    auto user = client->send(user_request);
    if (!user) {
        if (user.failure().kind == HttpErrorKind::Refused) return fail(user.error());
        return fail("Could not reach W&B: " + user.error());
    }
    // A reachable service that answers with a non-success status is reported as rejecting the key.
    if (!user->success()) return fail("W&B rejected the key (" + std::to_string(user->status) + ")");
    auto record = read_json(user->body);
    if (!record) return fail("error decoding response body: " + record.error());
    // The entity from the user record plus a fixed project name forms the id that the start body
    // names.
    const std::string project_id = entity_of(*record) + "/ombrix-toolbar";

    const auto batch = summarise(events);
    const auto call_id = trace_call_id(session_id, clock());
    // The call is given a fixed 5-second span ending at the current clock reading.
    const auto started_at = iso_secs_ago(clock(), 5);
    const auto ended_at = iso_secs_ago(clock(), 0);

    auto start_request =
        HttpRequest::post_json(joined(urls.wandb_trace, "/call/start"),
                               trace_start_body(batch, session_id, call_id, project_id, started_at).dump(-1, ' ', false, SortedJson::error_handler_t::replace));
    start_request.headers.push_back(authorization);
    auto started = client->send(start_request);
    if (!started) {
        if (started.failure().kind == HttpErrorKind::Refused) return fail(started.error());
        return fail("W&B trace start failed: " + started.error());
    }
    if (!started->success()) return fail("W&B trace start rejected (" + std::to_string(started->status) + ")");

    auto end_request = HttpRequest::post_json(joined(urls.wandb_trace, "/call/end"),
                                              trace_end_body(batch, call_id, ended_at).dump(-1, ' ', false, SortedJson::error_handler_t::replace));
    end_request.headers.push_back(authorization);
    (void)client->send(end_request);  // closing is best effort: the call was recorded when it opened
    // The project id is returned even when the end post failed.
    return project_id;
}

}  // namespace ombrix
