/*
 * Tests read_chat_completions_stream, an incremental reader for server-sent events. It is fed
 * pieces of a body, passes each event it parses (text deltas and usage) to a callback, and its
 * finish() gives the final status. expect_stream from stream_cases.h runs each StreamCase and
 * compares the events it received with an outcome string, which on success reads
 * prompt/completion/text. Sizes are bounded three ways: one event by kMaxStreamEventBytes, the
 * answer text by kMaxAnswerTextBytes and the whole stream by kMaxStreamBytes. Once a bound is
 * passed, every later feed and finish returns that same error.
 */
#include <gtest/gtest.h>

#include "stream_cases.h"

namespace ombrix {
namespace {

using testing::delta;
using testing::expect_stream;
using testing::StreamCase;
using testing::usage;

// Frames one payload as a data line ended by a blank line; the blank line closes the event.
std::string data(const std::string& json) { return "data: " + json + "\n\n"; }
// Json(text).dump() quotes and escapes the text, so any string, including non-ASCII, becomes a
// valid JSON content field.
std::string text_chunk(const std::string& text) {
    return data(R"({"choices":[{"index":0,"delta":{"content":)" + Json(text).dump() + "}}]}");
}

// Usage counts are taken only from non-negative integers: -3 and 2.5 both read as 0, and the usage
// event is still sent as usage(0, 0). A payload that is not an object with a choices array, or a
// content that is not a string, is dropped without ending the stream. Data lines of one event are
// joined before parsing. Each byte that is not valid UTF-8 is replaced on its own, so the two bad
// bytes give two replacements. A byte order mark is dropped only at the very start of the body.
TEST(ChatCompletionsStream, ReadsDeltasUsageAndTheEndMarkerWhereverTheBodyIsCut) {
    const StreamCase cases[] = {
        {"whole answer with usage",
         data(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})") + text_chunk("Hel") +
             text_chunk("lo ✓ 日本") + data(R"({"choices":[],"usage":{"prompt_tokens":11,"completion_tokens":7}})") +
             "data: [DONE]\n\n",
         {delta("Hel"), delta("lo ✓ 日本"), usage(11, 7)},
         "11/7/Hello ✓ 日本"},
        {"a runtime that reports no usage counts 0", text_chunk("a") + text_chunk("b") + "data: [DONE]\n\n",
         {delta("a"), delta("b")}, "0/0/ab"},
        {"counts that are not non-negative integers read as 0",
         text_chunk("x") + data(R"({"choices":[],"usage":{"prompt_tokens":-3,"completion_tokens":2.5}})") + "data: [DONE]",
         {delta("x"), usage(0, 0)}, "0/0/x"},
        {"CR LF line ends, comments, other fields and malformed events are skipped",
         ": keep-alive\r\nevent: chunk\r\nid: 4\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"
         "data: {not json\r\n\r\ndata: 42\r\n\r\ndata: {\"choices\":\"x\"}\r\n\r\n"
         "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\r\n\r\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n",
         {delta("a"), delta("b")}, "0/0/ab"},
        {"data lines of one event are joined", "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"j\"}}]}\n\ndata: [DONE]\n\n",
         {delta("j")}, "0/0/j"},
        {"bytes that are not UTF-8 become U+FFFD", text_chunk("a") + "data: {\"choices\":[{\"delta\":{\"content\":\"b\xff\xc3\"}}]}\n\n" +
                                                       "data: [DONE]\n\n",
         {delta("a"), delta("b\xEF\xBF\xBD\xEF\xBF\xBD")}, "0/0/ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an end without [DONE] is an error after the text so far", text_chunk("partial ") + text_chunk("answer"),
         {delta("partial "), delta("answer")}, "Stream ended before the answer was complete"},
        {"an empty body is an error", "", {}, "Stream ended before the answer was complete"},
        {"nothing after [DONE] counts", text_chunk("a") + "data: [DONE]\n\n" + text_chunk("late"), {delta("a")}, "0/0/a"},
        {"nothing after [DONE] is read, not even a line past the event limit",
         text_chunk("a") + "data: [DONE]\n\n" + std::string(2 * kMaxStreamEventBytes, 'x'), {delta("a")}, "0/0/a"},
        {"CR alone ends lines too", ": keep-alive\rdata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\r"
                                    "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\rdata: [DONE]\r\r",
         {delta("a"), delta("b")}, "0/0/ab"},
        {"CR, LF and CR LF mixed in one body", "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r"
                                               "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n\r\ndata: [DONE]\r",
         {delta("a"), delta("b")}, "0/0/ab"},
        {"a byte order mark before the first event is not part of it", "\xEF\xBB\xBF" + text_chunk("a") + "data: [DONE]\n\n",
         {delta("a")}, "0/0/a"},
        {"a byte order mark later on is text", "\xEF\xBB\xBF" + text_chunk("\xEF\xBB\xBF" "a") + "data: [DONE]\n\n",
         {delta("\xEF\xBB\xBF" "a")}, "0/0/\xEF\xBB\xBF" "a"},
    };
    for (const auto& c : cases) expect_stream(testing::MakeReader(read_chat_completions_stream), c);
}

// The payload is one byte past the event limit. Each body is fed both in 4096-byte pieces and all
// at once, so the limit must trip however the overflow arrives. A line that never ends may only
// fail at finish(). In the third case, 1100 lines of 1006 bytes give 1,106,600 bytes, over
// 1,048,576 only when summed across one event. The earlier delta "a" must still go out.
TEST(ChatCompletionsStream, AnEventLargerThanOneMebibyteIsAnErrorWhetherOrNotItsLineHasEnded) {
    const std::string huge(kMaxStreamEventBytes + 1, 'x');
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"one long line", text_chunk("a") + "data: " + huge + "\n\n"},
        {"a line that never ends", text_chunk("a") + "data: " + huge},
        {"many data lines of one event", text_chunk("a") + [] {
             std::string lines;
             for (int i = 0; i < 1100; ++i) lines += "data: " + std::string(1000, 'y') + "\n";
             return lines;
         }()},
    };
    for (const auto& c : cases) {
        for (const std::size_t size : {std::size_t{4096}, c.body.size()}) {
            std::vector<Json> events;
            auto reader = read_chat_completions_stream([&](const Json& event) { events.push_back(event); });
            Status fed = done();
            // Feeding stops at the first failure, and the error is taken from that feed or else
            // from finish().
            for (std::size_t at = 0; at < c.body.size() && fed; at += size) fed = reader->feed(std::string_view(c.body).substr(at, size));
            const std::string error = fed ? testing::outcome_of(reader->finish()) : fed.error();
            EXPECT_EQ(error, "stream event larger than 1 MiB") << c.name << ", pieces of " << size;
            EXPECT_EQ(Json(events).dump(), Json::array({delta("a")}).dump()) << c.name;
        }
    }
}

// A server that never stops: the answer's text and the stream's bytes are both bounded, and what came
// before the bound has gone out as events.
TEST(ChatCompletionsStream, AnAnswerOrAStreamPastItsLimitIsAnError) {
    // Half a MiB of text per delta: 4 MiB / 512 KiB = 8 deltas go out, and the ninth would pass
    // kMaxAnswerTextBytes.
    const std::string half_mib(512 * 1024, 't');
    const struct {
        const char* name;
        std::string piece;  // fed again and again
        std::string error;
        std::size_t deltas;  // sent before the error
    } cases[] = {
        {"text past 4 MiB", text_chunk(half_mib), "answer larger than 4 MiB", kMaxAnswerTextBytes / half_mib.size()},
        {"keep-alive comments past 16 MiB", ": " + std::string(1022, 'k') + "\n", "stream larger than 16 MiB", 0},
    };
    for (const auto& c : cases) {
        std::size_t deltas = 0;
        auto reader = read_chat_completions_stream([&](const Json& event) { deltas += event["type"] == "delta"; });
        Status fed = done();
        std::size_t sent = 0;
        // Feeding stops at the first error but never goes more than one piece past
        // kMaxStreamBytes, so a reader that never trips ends the loop and fails the ASSERT instead
        // of running on. Each comment piece is 1025 bytes and never forms an event, so only the
        // stream bound can stop it and no delta is counted.
        while (fed && sent <= kMaxStreamBytes + c.piece.size()) {
            fed = reader->feed(c.piece);
            sent += c.piece.size();
        }
        ASSERT_FALSE(fed) << c.name;
        EXPECT_EQ(fed.error(), c.error) << c.name;
        EXPECT_EQ(deltas, c.deltas) << c.name;
        // Even a well-formed chunk is refused with the same error once the limit is passed, and
        // finish() repeats it.
        EXPECT_EQ(reader->feed(text_chunk("more")).error(), c.error) << c.name << ": nothing is taken after the limit";
        EXPECT_EQ(testing::outcome_of(reader->finish()), c.error) << c.name;
    }
}

}  // namespace
}  // namespace ombrix
