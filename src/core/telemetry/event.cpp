/*
 * Reads, validates and writes telemetry events. Incoming nlohmann JSON is dumped to text and
 * parsed with simdjson. EventFields walks one object, keeps the first value of each known key and
 * checks its kind, then either builds a TelemetryEvent or writes a log line straight from the
 * parsed values. Both log-line paths share one writer, so key order and number formatting cannot
 * drift apart. A parsed element points into its parser, so callers keep the parser and the text
 * alive until they have finished with the fields.
 */
#include "core/telemetry/event.h"

#include <array>
#include <limits>

#include "core/telemetry/event_reader.h"
#include "core/telemetry/json_text.h"

namespace ombrix {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Float accepts any JSON number. U32 accepts only integers from 0 to 4294967295. Any accepts every
// value.
enum class FieldKind { Text, Float, U32, Any };

struct Field {
    std::string_view key;
    FieldKind kind;
    bool required;
};

// The row order is both the log's key order and the numbering in FieldIndex.
constexpr std::array<Field, 10> kFields{{
    {"id", FieldKind::Text, true},
    {"created_at", FieldKind::Text, true},
    {"session_id", FieldKind::Text, true},
    {"model", FieldKind::Text, true},
    {"event_type", FieldKind::Text, true},
    {"tokens_consumed", FieldKind::Float, true},
    {"cost_usd", FieldKind::Float, true},
    {"rft_level", FieldKind::U32, true},
    {"wandb_mode", FieldKind::Text, true},
    {"metadata", FieldKind::Any, false},
}};

// Positions in kFields.
enum FieldIndex {
    // These must stay in the same order as kFields, because seen_ and values_ are indexed by both.
    kId, kCreatedAt, kSessionId, kModel, kEventType, kTokensConsumed, kCostUsd, kRftLevel, kWandbMode, kMetadata
};

// A linear search over ten keys. −1 marks an unknown key.
int field_index(std::string_view key) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

// How the reader names the value it was given (the same words as the bus's argument errors).
std::string describe(element value) {
    // For example, 5 gives "integer `5`", and a string is shown quoted and escaped by the dump.
    switch (value.type()) {
        case element_type::NULL_VALUE: return "null";
        case element_type::BOOL: return std::string("boolean `") + (value.get_bool().value() ? "true" : "false") + "`";
        case element_type::INT64: return "integer `" + std::to_string(value.get_int64().value()) + "`";
        case element_type::UINT64: return "integer `" + std::to_string(value.get_uint64().value()) + "`";
        case element_type::DOUBLE: return "floating point `" + Json(value.get_double().value()).dump() + "`";
        case element_type::STRING: return "string " + Json(std::string(value.get_string().value())).dump();
        case element_type::ARRAY: return "sequence";
        case element_type::OBJECT: return "map";
    }
    // Reached only for a type the switch does not list.
    return "value";
}

std::optional<std::string> u32_error(element value) {
    const auto too_big_or_negative = [&] { return "invalid value: " + describe(value) + ", expected u32"; };
    switch (value.type()) {
        case element_type::INT64: {
            const auto number = value.get_int64().value();
            if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return too_big_or_negative();
            return std::nullopt;
        }
        case element_type::UINT64:
            if (value.get_uint64().value() > std::numeric_limits<std::uint32_t>::max()) return too_big_or_negative();
            return std::nullopt;
        default: return "invalid type: " + describe(value) + ", expected u32";
    }
}

// No result means the value fits the field's kind.
std::optional<std::string> kind_error(FieldKind kind, element value) {
    switch (kind) {
        case FieldKind::Text:
            if (value.is_string()) return std::nullopt;
            return "invalid type: " + describe(value) + ", expected a string";
        case FieldKind::Float:
            if (value.is_number()) return std::nullopt;
            return "invalid type: " + describe(value) + ", expected f64";
        case FieldKind::U32: return u32_error(value);
        case FieldKind::Any: return std::nullopt;
    }
    return std::nullopt;
}

// Recursive. Object members keep their parsed order, and a repeated key keeps its last value,
// since operator[] overwrites; check, by contrast, counts the first.
Json to_nlohmann(element value) {
    switch (value.type()) {
        case element_type::NULL_VALUE: return nullptr;
        case element_type::BOOL: return value.get_bool().value();
        case element_type::INT64: return value.get_int64().value();
        case element_type::UINT64: return value.get_uint64().value();
        case element_type::DOUBLE: return value.get_double().value();
        case element_type::STRING: return std::string(value.get_string().value());
        case element_type::ARRAY: {
            Json out = Json::array();
            const simdjson::dom::array items = value.get_array().value();
            for (element item : items) out.push_back(to_nlohmann(item));
            return out;
        }
        case element_type::OBJECT: {
            Json out = Json::object();
            const simdjson::dom::object members = value.get_object().value();
            for (auto member : members) out[std::string(member.key)] = to_nlohmann(member.value);
            return out;
        }
    }
    return nullptr;
}

// Bus values arrive as nlohmann JSON; they are re-read as text so that one reader judges every record.
Result<element> reparse(simdjson::dom::parser& parser, const Json& value, std::string& text) {
    try {
        text = value.dump();
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
    auto parsed = parser.parse(text);
    if (parsed.error()) return fail(simdjson::error_message(parsed.error()));
    return parsed.value();
}

}  // namespace

namespace telemetry_detail {

using telemetry_detail::append_json_float;
using telemetry_detail::append_json_string;

// seen_ is reset on every call, so one EventFields can be reused for each item of an array.
// values_ is not reset, but is only read where seen_ is set. The first value of the wrong kind
// stops the check. Missing required fields are reported only after all members are scanned, in
// table order. For example, {"id":5} fails with "invalid type: integer `5`, expected a string at
// key `id`" before any missing field is named.
std::optional<std::string> EventFields::check(element value) {
    if (!value.is_object()) return "invalid type: " + describe(value) + ", expected struct TelemetryEvent";
    seen_ = {};
    const simdjson::dom::object members = value.get_object().value();
    for (auto member : members) {
        const int index = field_index(member.key);
        if (index < 0 || seen_[index]) continue;  // unknown keys are ignored; the first of a repeated key counts
        seen_[index] = true;
        values_[index] = member.value;
        if (auto reason = kind_error(kFields[index].kind, member.value)) {
            return *reason + " at key `" + std::string(kFields[index].key) + "`";
        }
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].required && !seen_[i]) return "missing field `" + std::string(kFields[i].key) + "`";
    }
    return std::nullopt;
}

// Call only after check returned no result, when every required value is known to have the right
// kind. A null metadata is treated the same as an absent one.
TelemetryEvent EventFields::event() const {
    const auto text = [&](int index) { return std::string(values_[index].get_string().value()); };
    TelemetryEvent event;
    event.id = text(kId);
    event.created_at = text(kCreatedAt);
    event.session_id = text(kSessionId);
    event.model = text(kModel);
    event.event_type = text(kEventType);
    event.tokens_consumed = values_[kTokensConsumed].get_double().value();
    event.cost_usd = values_[kCostUsd].get_double().value();
    event.rft_level = static_cast<std::uint32_t>(values_[kRftLevel].get_uint64().value());
    event.wandb_mode = text(kWandbMode);
    if (seen_[kMetadata] && !values_[kMetadata].is_null()) event.metadata = to_nlohmann(values_[kMetadata]);
    return event;
}

// Metadata is dumped before anything is appended, so a failing dump leaves out unchanged. Keys are
// written in the table's order, and metadata is omitted when absent.
Status append_log_line(std::string& out, const LogLineParts& parts) {
    std::string metadata;
    if (parts.metadata) {
        try {
            metadata = parts.metadata->dump();
        } catch (const Json::exception& error) {
            return fail(error.what());
        }
    }
    out += "{\"id\":";
    append_json_string(out, parts.id);
    out += ",\"created_at\":";
    append_json_string(out, parts.created_at);
    out += ",\"session_id\":";
    append_json_string(out, parts.session_id);
    out += ",\"model\":";
    append_json_string(out, parts.model);
    out += ",\"event_type\":";
    append_json_string(out, parts.event_type);
    out += ",\"tokens_consumed\":";
    append_json_float(out, parts.tokens_consumed);
    out += ",\"cost_usd\":";
    append_json_float(out, parts.cost_usd);
    out += ",\"rft_level\":";
    // The level is written as a plain decimal integer.
    out += std::to_string(parts.rft_level);
    out += ",\"wandb_mode\":";
    append_json_string(out, parts.wandb_mode);
    if (parts.metadata) {
        out += ",\"metadata\":";
        out += metadata;
    }
    out += '}';
    return done();
}

// Builds the line from the parsed values without constructing a TelemetryEvent. As in event(), a
// null metadata is left out of the line.
Status EventFields::append_log_line(std::string& out) const {
    const auto text = [&](int index) { return values_[index].get_string().value(); };
    std::optional<Json> metadata;
    if (seen_[kMetadata] && !values_[kMetadata].is_null()) metadata = to_nlohmann(values_[kMetadata]);
    return telemetry_detail::append_log_line(
        out, {text(kId), text(kCreatedAt), text(kSessionId), text(kModel), text(kEventType),
              values_[kTokensConsumed].get_double().value(), values_[kCostUsd].get_double().value(),
              static_cast<std::uint32_t>(values_[kRftLevel].get_uint64().value()), text(kWandbMode),
              metadata ? &*metadata : nullptr});
}

// This accessor, and the two after it, view text inside the parser and are valid only while the
// parser lives and after a successful check.
std::string_view EventFields::id() const { return values_[kId].get_string().value(); }

std::string_view EventFields::model() const { return values_[kModel].get_string().value(); }

std::string_view EventFields::event_type() const { return values_[kEventType].get_string().value(); }

}  // namespace telemetry_detail

// The keys are inserted in the log's order. Metadata is omitted when absent.
Json to_json(const TelemetryEvent& event) {
    Json out = Json::object();
    out["id"] = event.id;
    out["created_at"] = event.created_at;
    out["session_id"] = event.session_id;
    out["model"] = event.model;
    out["event_type"] = event.event_type;
    out["tokens_consumed"] = event.tokens_consumed;
    out["cost_usd"] = event.cost_usd;
    out["rft_level"] = event.rft_level;
    out["wandb_mode"] = event.wandb_mode;
    if (event.metadata) out["metadata"] = *event.metadata;
    return out;
}

// The same fields, inserted in alphabetical key order.
Json to_alphabetical_json(const TelemetryEvent& event) {
    Json out = Json::object();
    out["cost_usd"] = event.cost_usd;
    out["created_at"] = event.created_at;
    out["event_type"] = event.event_type;
    out["id"] = event.id;
    if (event.metadata) out["metadata"] = *event.metadata;
    out["model"] = event.model;
    out["rft_level"] = event.rft_level;
    out["session_id"] = event.session_id;
    out["tokens_consumed"] = event.tokens_consumed;
    out["wandb_mode"] = event.wandb_mode;
    return out;
}

Status append_log_line(std::string& out, const TelemetryEvent& event) {
    return telemetry_detail::append_log_line(
        out, {event.id, event.created_at, event.session_id, event.model, event.event_type, event.tokens_consumed,
              event.cost_usd, event.rft_level, event.wandb_mode, event.metadata ? &*event.metadata : nullptr});
}

// The error from writing the metadata is passed on.
Result<std::string> to_log_line(const TelemetryEvent& event) {
    std::string line;
    auto written = append_log_line(line, event);
    if (!written) return Failure{written.error()};
    return line;
}

// The parser and the text stay local until fields.event() has copied everything out of them.
Result<TelemetryEvent> event_from_json(const Json& value) {
    simdjson::dom::parser parser;
    std::string text;
    auto parsed = reparse(parser, value, text);
    if (!parsed) return Failure{parsed.error()};
    telemetry_detail::EventFields fields;
    if (auto reason = fields.check(*parsed)) return fail(*reason);
    return fields.event();
}

// The first bad item stops the read and is named by its index from 0. An empty array gives an
// empty list.
Result<std::vector<TelemetryEvent>> events_from_json(const Json& value) {
    simdjson::dom::parser parser;
    std::string text;
    auto parsed = reparse(parser, value, text);
    if (!parsed) return Failure{parsed.error()};
    if (!parsed->is_array()) return fail("invalid type: " + describe(*parsed) + ", expected a sequence");
    std::vector<TelemetryEvent> events;
    std::size_t index = 0;
    const simdjson::dom::array items = parsed->get_array().value();
    telemetry_detail::EventFields fields;
    for (element item : items) {
        if (auto reason = fields.check(item)) return fail("event " + std::to_string(index) + ": " + *reason);
        events.push_back(fields.event());
        ++index;
    }
    return events;
}

// total is copied from the page as given; it is not the number of rows.
Json to_json(const TelemetryPage& page) {
    Json rows = Json::array();
    for (const auto& event : page.rows) rows.push_back(to_json(event));
    Json out = Json::object();
    out["rows"] = std::move(rows);
    out["total"] = page.total;
    return out;
}

}  // namespace ombrix
