#include <gtest/gtest.h>

#include "stream_cases.h"

namespace ombrix {
namespace {

using testing::delta;
using testing::expect_stream;
using testing::StreamCase;
using testing::usage;

std::string event(const char* type, const std::string& json) { return std::string("event: ") + type + "\ndata: " + json + "\n\n"; }

const std::string kStart = event("message_start", R"({"type":"message_start","message":{"id":"m","usage":{"input_tokens":25,"output_tokens":1}}})");
const std::string kBlock = event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
const std::string kStop = event("message_stop", R"({"type":"message_stop"})");

std::string text(const std::string& piece) {
    return event("content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + Json(piece).dump() + "}}");
}

TEST(MessagesStream, ReadsTheEventsOfOneMessageWhereverTheBodyIsCut) {
    const StreamCase cases[] = {
        {"whole message",
         kStart + kBlock + event("ping", R"({"type":"ping"})") + text("Bon") + text("jour ✓") +
             event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
             event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":15}})") + kStop,
         {delta("Bon"), delta("jour ✓"), usage(25, 15)},
         "25/15/Bonjour ✓"},
        {"no usage anywhere counts 0",
         event("message_start", R"({"type":"message_start","message":{"id":"m"}})") + text("a") + kStop, {delta("a")}, "0/0/a"},
        {"deltas without text, unknown and malformed events are skipped",
         kStart + event("content_block_delta", R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})") +
             "data: {oops\n\n" + event("mystery", R"({"type":"mystery","text":"no"})") + text("b") + kStop,
         {delta("b")}, "25/1/b"},
        {"an error event mid-stream leaves the answer incomplete",
         kStart + text("half") + event("error", R"({"type":"error","error":{"type":"overloaded_error"}})"),
         {delta("half")}, "Stream ended before the answer was complete"},
        {"no message_stop is an error", kStart + text("a") +
                                            event("message_delta", R"({"type":"message_delta","usage":{"output_tokens":3}})"),
         {delta("a"), usage(25, 3)}, "Stream ended before the answer was complete"},
    };
    for (const auto& c : cases) expect_stream(testing::MakeReader(read_messages_stream), c);
}

}  // namespace
}  // namespace ombrix
