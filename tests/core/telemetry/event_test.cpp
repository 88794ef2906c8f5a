/*
 * Pins down how telemetry events are read from JSON and written back. event_from_json and
 * events_from_json turn JSON values into TelemetryEvent records, or into error text naming the
 * offending key or list position. to_log_line, to_json and to_alphabetical_json write a record
 * back, and the log line must match the compact to_json dump byte for byte. valid_event_json is
 * the base that every case edits through with and without.
 */
#include "core/telemetry/event.h"

#include <gtest/gtest.h>

#include "telemetry_fixtures.h"

namespace ombrix {
namespace {

Json valid_event_json() {
    return Json::parse(R"({"id":"e1","created_at":"2024-05-01T10:00:00Z","session_id":"s","model":"claude",
        "event_type":"token_tick","tokens_consumed":12,"cost_usd":0.5,"rft_level":3,"wandb_mode":"LIVE"})");
}

// Copies the valid event with one key replaced, so each case differs from a good event in a single
// place.
Json with(const char* key, Json value) {
    Json event = valid_event_json();
    event[key] = std::move(value);
    return event;
}

Json without(const char* key) {
    Json event = valid_event_json();
    event.erase(key);
    return event;
}

TEST(TelemetryEventShape, RejectsValuesThatAreNotEventsNamingTheKey) {
    struct Case {
        Json value;
        std::string reason;
    } cases[] = {
        {without("session_id"), "missing field `session_id`"},
        {without("wandb_mode"), "missing field `wandb_mode`"},
        {with("rft_level", 1.5), "invalid type: floating point `1.5`, expected u32 at key `rft_level`"},
        {with("rft_level", -1), "invalid value: integer `-1`, expected u32 at key `rft_level`"},
        {with("rft_level", 4294967296ULL), "invalid value: integer `4294967296`, expected u32 at key `rft_level`"},
        {with("rft_level", "3"), "invalid type: string \"3\", expected u32 at key `rft_level`"},
        {with("tokens_consumed", "12"), "invalid type: string \"12\", expected f64 at key `tokens_consumed`"},
        {with("cost_usd", nullptr), "invalid type: null, expected f64 at key `cost_usd`"},
        {with("model", 7), "invalid type: integer `7`, expected a string at key `model`"},
        {with("id", Json::array()), "invalid type: sequence, expected a string at key `id`"},
        {Json("event"), "invalid type: string \"event\", expected struct TelemetryEvent"},
        {Json::array(), "invalid type: sequence, expected struct TelemetryEvent"},
    };
    // Each bad value must fail. Its error must say what was found, what was expected and, for a
    // field, which key. 4294967296 is one past the largest u32.
    for (const auto& c : cases) {
        auto event = event_from_json(c.value);
        ASSERT_FALSE(event.ok()) << c.value.dump();
        EXPECT_EQ(event.error(), c.reason) << c.value.dump();
    }
}

// Integers are taken for the f64 fields, and the level accepts both ends of the u32 range, 0 and
// 4294967295. Untouched fields keep the base values 12 and 3.
TEST(TelemetryEventShape, AcceptsAnyNumberForTheFloatsAndTheWholeU32RangeForTheLevel) {
    struct Case {
        Json value;
        double tokens;
        std::uint32_t level;
    } cases[] = {
        {with("tokens_consumed", 7), 7, 3},
        {with("tokens_consumed", -2.5), -2.5, 3},
        {with("tokens_consumed", 1e300), 1e300, 3},
        {with("rft_level", 0), 12, 0},
        {with("rft_level", 4294967295ULL), 12, 4294967295U},
    };
    for (const auto& c : cases) {
        auto event = event_from_json(c.value);
        ASSERT_TRUE(event.ok()) << c.value.dump() << ": " << event.error();
        EXPECT_EQ(event->tokens_consumed, c.tokens);
        EXPECT_EQ(event->rft_level, c.level);
    }
}

TEST(TelemetryEventShape, OneBadEventRejectsTheListAndSaysWhichOne) {
    Json list = Json::array({valid_event_json(), valid_event_json(), without("session_id")});
    auto events = events_from_json(list);
    ASSERT_FALSE(events.ok());
    // The index counts from zero: the third element is event 2.
    EXPECT_EQ(events.error(), "event 2: missing field `session_id`");

    auto not_a_list = events_from_json(valid_event_json());
    ASSERT_FALSE(not_a_list.ok());
    // A single event is an object, not a list, so the whole call fails.
    EXPECT_EQ(not_a_list.error(), "invalid type: map, expected a sequence");
}

TEST(TelemetryEventForm, WritesTheFixedKeyOrderWithFloatsAsFloatsAndDropsUnknownKeysAndNullMetadata) {
    Json input = valid_event_json();
    input["metadata"] = nullptr;
    input["extra"] = "ignored";
    auto event = event_from_json(input);
    ASSERT_TRUE(event.ok());
    EXPECT_FALSE(event->metadata.has_value());
    // The base's integer 12 comes back as 12.0, the unknown key is gone, and the null metadata is
    // not written at all.
    EXPECT_EQ(*to_log_line(*event),
              R"({"id":"e1","created_at":"2024-05-01T10:00:00Z","session_id":"s","model":"claude",)"
              R"("event_type":"token_tick","tokens_consumed":12.0,"cost_usd":0.5,"rft_level":3,"wandb_mode":"LIVE"})");
}

TEST(TelemetryEventForm, MetadataComesBackUnchangedIncludingItsKeyOrder) {
    const char* metadata = R"({"z":1,"a":[true,null,"x",{"k":-3,"b":2.5}],"m":{}})";
    auto event = event_from_json(with("metadata", Json::parse(metadata)));
    ASSERT_TRUE(event.ok());
    ASSERT_TRUE(event->metadata.has_value());
    // The object's key order must survive, z before a, so the stored metadata keeps insertion
    // order.
    EXPECT_EQ(event->metadata->dump(), metadata);
    const auto line = *to_log_line(*event);
    // Metadata, when present, follows wandb_mode as the last key of the line.
    EXPECT_NE(line.find(std::string(R"("wandb_mode":"LIVE","metadata":)") + metadata + "}"), std::string::npos) << line;
}

TEST(TelemetryEventForm, FloatsRoundTripInTheShortestForm) {
    for (double value : {12.0, 0.1, 0.123456789, 1e-7, 1e21, -0.5, 5e-324}) {
        auto event = testing::make_event("f");
        event.cost_usd = value;
        const Json line = Json::parse(*to_log_line(event));
        // Even 12.0 must be written as a float, and parsing the line back must give the identical
        // double, from 5e-324 up to 1e21.
        EXPECT_TRUE(line["cost_usd"].is_number_float()) << value;
        EXPECT_EQ(line["cost_usd"].get<double>(), value);
    }
}

TEST(TelemetryEventForm, TheLogLineIsExactlyTheCompactDumpOfTheRecord) {
    // The log's lines are written by hand for speed; they must not drift from the JSON writer's form.
    auto event = testing::make_event("quote\" backslash\\ slash/ tab\t nl\n cr\r bs\b ff\f nul");
    // An embedded NUL in the id, control bytes and non-ASCII text in the model, and an empty
    // session all have to be escaped exactly as the JSON writer does.
    event.id.push_back('\0');
    event.model = "\x01\x1f\x7f ünïcødé 🙂";
    event.session_id = "";
    event.metadata = Json::parse(R"({"note":"line\nbreak","n":[1,-2,3.5,1e300]})");
    // The values cover signed zero, tiny and huge magnitudes, and both sides of 1e15 and 1e16, so
    // number formatting is compared across many forms.
    for (double value : {0.0, -0.0, 12.0, 0.1, 1e-7, 1e15, 1e16, 123456789.123, -1.5e-300}) {
        event.tokens_consumed = value;
        EXPECT_EQ(*to_log_line(event), to_json(event).dump()) << value;
    }
}

TEST(TelemetryEventForm, TheAlphabeticalFormListsKeysInByteOrder) {
    auto event = testing::make_event("e1");
    event.metadata = Json::parse(R"({"z":1,"a":2})");
    // Only the top-level keys are sorted. The metadata object keeps its own order, z before a.
    EXPECT_EQ(to_alphabetical_json(event).dump(),
              R"({"cost_usd":0.25,"created_at":"2024-05-01T10:00:00Z","event_type":"token_tick","id":"e1",)"
              R"("metadata":{"z":1,"a":2},"model":"claude","rft_level":3,"session_id":"session-1",)"
              R"("tokens_consumed":12.0,"wandb_mode":"LOCAL"})");
}

}  // namespace
}  // namespace ombrix
