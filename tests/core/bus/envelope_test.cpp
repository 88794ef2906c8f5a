// The bus's framing: request text from outside is read without ever crashing, quoting it or
// recursing without bound, and every answer can be written, whatever bytes it carries.
#include "core/bus/envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

// Builds `depth` nested empty arrays, for example nested(3) is "[[[]]]", to test the nesting
// limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each refused line must give an error that starts with the listed text and never contains the
// line's own bytes.
TEST(Envelope, RequestLinesTheReaderRefusesGetTheirReasonWithoutTheirBytes) {
    struct Case {
        std::string line;
        std::string error;  // what the error starts with
    } cases[] = {
        {R"({"id":1e400,"cmd":"default_blocked_ports","args":{}})", "Invalid request: number out of range"},
        {R"({"id":1,"cmd":"probe_local_port","args":{"port":-1e400}})", "Invalid request: number out of range"},
        {R"({"id":)" + nested(100000) + R"(,"cmd":"x"})", "Invalid request: nesting deeper than 256 levels"},
        {R"({"id":1,"cmd":"x","ignored":)" + nested(100000) + "}", "Invalid request: nesting deeper than 256 levels"},
        {R"({"id":1,"cmd":"x","args":{"events":[{"metadata":)" + nested(300) + "}]}}",
         "Invalid request: nesting deeper than 256 levels"},
        {"{\"id\":1,\"cmd\":\"x\",\"args\":{\"key\":\"SECRET caf\xE9\"}}", "Invalid request: parse error"},
        {R"({"id":1,"cmd":"x","args":{"key":"SECRET-TAIL)", "Invalid request: parse error"},
        {R"(["cmd"])", "Invalid request: expected a JSON object"},
        {R"({"id":1,"args":{}})", "Invalid request: \"cmd\" must be a string"},
        {R"({"id":1,"cmd":null})", "Invalid request: \"cmd\" must be a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        auto request = read_request_line(c.line);
        ASSERT_FALSE(request.ok());
        EXPECT_TRUE(request.error().starts_with(c.error)) << request.error();
        // "SECRET" appears only in the bad input, so finding it would mean the error quoted the
        // request.
        EXPECT_EQ(request.error().find("SECRET"), std::string::npos) << request.error();
        // The error is sent with a null id, since the request could not be read. The reply must
        // still be valid JSON.
        EXPECT_TRUE(Json::accept(reply_line(nullptr, Failure{request.error()})));
    }
}

TEST(Envelope, NestingUpToTheLimitIsReadAndStringsDoNotCountAsNesting) {
    // The outer object plus 255 arrays makes 256 levels, the limit itself, which is still read.
    auto deep = read_request_line(R"({"id":)" + nested(255) + R"(,"cmd":"x"})");  // 1 + 255 levels
    ASSERT_TRUE(deep.ok()) << deep.error();
    // A thousand `[` inside a string, plus an escaped quote, do not count toward nesting.
    auto bracket_text = read_request_line(R"({"id":")" + std::string(1000, '[') + R"(\"[","cmd":"x"})");
    ASSERT_TRUE(bracket_text.ok()) << bracket_text.error();
    EXPECT_EQ(bracket_text->command, "x");
}

// When `args` is absent it reads as an empty object. A string id is kept as given, and a missing
// id reads as null.
TEST(Envelope, ALineWithoutArgsHasAnEmptyObjectAndKeepsItsId) {
    auto line = read_request_line(R"({"id":"a-7","cmd":"default_blocked_ports"})");
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line->id, "a-7");
    EXPECT_EQ(line->args, Json::object());
    auto no_id = read_request_line(R"({"cmd":"x","args":{"k":1}})");
    ASSERT_TRUE(no_id.ok());
    EXPECT_TRUE(no_id->id.is_null());
}

TEST(Envelope, ThePagesArgumentTextFailsAsALinesArgsWould) {
    // Only the fixed 29-character prefix is compared, so the reader's detail after it is left
    // open.
    EXPECT_EQ(read_args_text("{").error().substr(0, 29), "Invalid request: parse error ");
    EXPECT_EQ(read_args_text(nested(100000)).error(), "Invalid request: nesting deeper than 256 levels");
    EXPECT_EQ(*read_args_text(R"({"port":1})"), Json({{"port", 1}}));
}

// The invalid byte 0xE9 is written as U+FFFD (EF BF BD) in both error and ok replies, and the id
// is kept.
TEST(Envelope, AnswersWithBytesThatAreNotUtf8AreStillWrittenAsJson) {
    const std::string bad = "caf\xE9";
    const auto error_line = Json::parse(reply_line(3, Failure{"Bad response: " + bad}));
    EXPECT_EQ(error_line["id"], 3);
    EXPECT_EQ(error_line["error"], "Bad response: caf\xEF\xBF\xBD");
    const auto ok_line = Json::parse(reply_line("x", Answer(Json{{"text", bad}})));
    EXPECT_EQ(ok_line["ok"]["text"], "caf\xEF\xBF\xBD");
    // `reply_envelope` without an id writes only the `ok` member.
    EXPECT_EQ(to_json_text(reply_envelope(Answer(Json(bad)))), "{\"ok\":\"caf\xEF\xBF\xBD\"}");
}

// Members are written in the order they were given ("type" before "ms"), and ✓ is written as raw
// UTF-8, not escaped.
TEST(Envelope, EventsAreFramedAsLinesAndBatchedAsOneArrayOfThem) {
    const Json delta = {{"type", "delta"}, {"text", "Hel\"lo ✓"}};
    const Json first = {{"type", "firstToken"}, {"ms", 41}};
    EXPECT_EQ(event_line(7, delta), R"({"id":7,"event":{"type":"delta","text":"Hel\"lo ✓"}})");
    EXPECT_EQ(event_line("a", first), R"({"id":"a","event":{"type":"firstToken","ms":41}})");
    // The page bridge's batch: exactly these bytes reach the page's shim.
    EXPECT_EQ(event_batch({event_line(7, first), event_line(8, delta)}),
              R"([{"id":7,"event":{"type":"firstToken","ms":41}},{"id":8,"event":{"type":"delta","text":"Hel\"lo ✓"}}])");
    // An empty batch is still a JSON array.
    EXPECT_EQ(event_batch({}), "[]");
}

}  // namespace
}  // namespace ombrix
