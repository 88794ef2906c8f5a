/*
 * Checks `shape_mismatch`, which returns nothing when a value fits its Shape, and otherwise the
 * first departure as a path and a problem text. The path joins member names with dots, list
 * indexes as `[i]` and map keys as `["key"]`, and it is empty for the value itself. The helpers
 * build nested records, lists, maps and a union tagged by a literal `type`, and they vary one
 * member at a time.
 */
#include "core/bus/shape.h"

#include <gtest/gtest.h>

#include <limits>

namespace ombrix {
namespace {

// `meta` and `note` are optional (third field true), so they may be absent. `text` is nullable, so
// it must be present but may be null.
Shape answer_record() {
    return shape::record("Answer", {{"channel", shape::string()},
                                    {"text", shape::nullable(shape::string())},
                                    {"latencyMs", shape::number()},
                                    {"meta", shape::any(), true},
                                    {"note", shape::string(), true}});
}

// A Page holds a list of Runs, each with a list of Answers, so a bad answer's path is three levels
// deep.
Shape page_record() {
    return shape::record("Page", {{"total", shape::number()},
                                  {"runs", shape::list(shape::record("Run", {{"id", shape::string()},
                                                                             {"answers", shape::list(answer_record())}}))},
                                  {"values", shape::map(shape::boolean())}});
}

// The union picks its member by the literal `type` value.
Shape stream_event() {
    return shape::one_of("Event", {shape::record("Delta", {{"type", shape::literal("delta")}, {"text", shape::string()}}),
                                   shape::record("Usage", {{"type", shape::literal("usage")}, {"total", shape::number()}})});
}

// Omits both optional members. Any `latency` other than a finite number makes the answer fail its
// record.
Json answer(Json latency = 3) {
    return Json{{"channel", "grok"}, {"text", nullptr}, {"latencyMs", std::move(latency)}};
}

// The second answer sits at index 1 of `runs[0].answers`, which gives paths like
// `runs[0].answers[1].latencyMs`.
Json page(Json second_answer) {
    return Json{{"total", 1},
                {"runs", Json::array({Json{{"id", "1"}, {"answers", Json::array({answer(), std::move(second_answer)})}}})},
                {"values", Json::object()}};
}

// Integers up to 18446744073709551615 and fractions all count as numbers, and a map accepts any
// key, even an empty one.
TEST(ShapeMismatch, ValuesThatFitTheirShapeExactlyPass) {
    struct Case {
        const char* name;
        Shape shape;
        Json value;
    } cases[] = {
        {"null", shape::null(), nullptr},
        {"integer and float numbers", shape::list(shape::number()), Json::array({1, -2, 18446744073709551615ULL, 0.5})},
        {"nullable given null", shape::nullable(shape::string()), nullptr},
        {"nullable given a value", shape::nullable(shape::string()), "x"},
        {"optional members absent", answer_record(), answer()},
        {"optional members present", answer_record(), [] {
             Json a = answer();
             a["meta"] = Json::array({nullptr, Json::object()});
             a["note"] = "n";
             return a;
         }()},
        {"nested lists of records", page_record(), page(answer(7))},
        {"a map's free keys", shape::map(shape::boolean()), Json{{"ombrix.save-history", true}, {"", false}}},
        {"each member of a union by its tag", shape::list(stream_event()),
         Json::array({Json{{"type", "delta"}, {"text", "hi"}}, Json{{"type", "usage"}, {"total", 5}}})},
        {"any value", shape::any(), Json{{"deep", Json::array({1, "x", nullptr})}}},
    };
    for (const auto& c : cases) {
        const auto mismatch = shape_mismatch(c.shape, c.value);
        EXPECT_FALSE(mismatch) << c.name << ": at " << mismatch->path << ": " << mismatch->problem;
    }
}

// Each case changes one thing in an otherwise fitting value, so the listed path is the only
// departure.
TEST(ShapeMismatch, TheFirstDepartureIsNamedByItsPathAndWhatWasExpected) {
    struct Case {
        const char* name;
        Shape shape;
        Json value;
        const char* path;
        const char* problem;
    } cases[] = {
        {"a deep member of the wrong type", page_record(), page(answer("3")), "runs[0].answers[1].latencyMs",
         "expected a number, got a string"},
        {"a required member missing", page_record(), page(Json{{"channel", "grok"}, {"text", "t"}}),
         "runs[0].answers[1].latencyMs", "missing, expected a number"},
        {"a member the record does not declare", page_record(),
         page([] {
             Json a = answer();
             a["extra"] = 1;
             return a;
         }()),
         "runs[0].answers[1].extra", "not a member of record Answer"},
        {"null for an optional member that is not nullable", answer_record(),
         [] {
             Json a = answer();
             // Optional means the member may be absent, not that it may be null: `note` is not
             // nullable.
             a["note"] = nullptr;
             return a;
         }(),
         "note", "expected a string, got null"},
        {"a number that would be written as null", answer_record(),
         answer(std::numeric_limits<double>::quiet_NaN()), "latencyMs", "expected a number, got a number that is not finite"},
        {"an infinite number", answer_record(), answer(std::numeric_limits<double>::infinity()), "latencyMs",
         "expected a number, got a number that is not finite"},
        {"a nullable's value of the wrong type", answer_record(),
         [] {
             Json a = answer();
             a["text"] = 5;
             return a;
         }(),
         "text", "expected a string or null, got a number"},
        {"the value itself", page_record(), Json::array(), "", "expected record Page, got a list"},
        {"a map's value, under a key that is no identifier", page_record(),
         [] {
             // A key with a dot and a dash is written in the `["key"]` form and not joined with a
             // dot.
             Json p = page(answer());
             p["values"]["ombrix.save-history"] = "false";
             return p;
         }(),
         "values[\"ombrix.save-history\"]", "expected a boolean, got a string"},
        {"a union member's field", shape::list(stream_event()), Json::array({Json{{"type", "usage"}, {"total", "5"}}}),
         "[0].total", "expected a number, got a string"},
        {"a union tag no member has", stream_event(), Json{{"type", "deltas"}, {"text", "hi"}}, "",
         "expected one of Delta, Usage, got an object"},
        {"a literal of another value", shape::literal("delta"), "usage", "", "expected \"delta\", got a string"},
        {"null where null was declared not", shape::list(shape::string()), Json::array({"a", nullptr}), "[1]",
         "expected a string, got null"},
        {"a value where null was declared", shape::null(), false, "", "expected null, got a boolean"},
    };
    for (const auto& c : cases) {
        const auto mismatch = shape_mismatch(c.shape, c.value);
        ASSERT_TRUE(mismatch) << c.name;
        EXPECT_EQ(mismatch->path, c.path) << c.name;
        EXPECT_EQ(mismatch->problem, c.problem) << c.name;
    }
}

}  // namespace
}  // namespace ombrix
