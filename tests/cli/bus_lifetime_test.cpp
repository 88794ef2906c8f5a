// How long `ombrix bus` serves: the end of its input means no more requests, and every call, streams
// included, still answers before the program ends; a reader of its output that has gone cancels what
// runs, and the program ends normally rather than by SIGPIPE.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/model_servers.h"
#include "fakes/stream_server.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::BusProcess;
using testing::dialect_stream;
using testing::ModelApi;
using testing::StreamScript;
using testing::StreamServer;
using testing::Usage;

Json local_stream(int port, const char* prompt) {
    return Json{{"channel", "ollama"}, {"port", port}, {"model", "m"}, {"prompt", prompt}};
}

std::vector<std::string> pieces(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("p" + std::to_string(i) + " ");
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += part;
    return text;
}

// As `printf '...' | ombrix bus` does: the whole input is there and ends before any answer comes.
TEST(BusLifetime, AfterTheEndOfInputEveryCallStreamsIncludedAnswersBeforeTheProgramEnds) {
    StreamServer slow;
    const auto words = pieces(12);
    const auto script = dialect_stream(ModelApi::Ollama, words, Usage{"3", "12"}, true, 40ms);
    slow.answer(script);
    const std::vector<std::string> requests = {
        testing::bus_request(1, "dispatch_local_stream", local_stream(slow.port(), "first")).dump(),
        testing::bus_request(2, "default_blocked_ports").dump(),
        testing::bus_request(3, "dispatch_local_stream", local_stream(slow.port(), "second")).dump(),
    };
    std::vector<std::string> output;
    ASSERT_NO_THROW(output = testing::run_terminal_bus_lines(requests));  // throws unless it exits with 0

    for (const int id : {1, 3}) {
        std::string text;
        std::optional<Json> answer;
        for (const auto& line : output) {
            const Json parsed = Json::parse(line);
            if (parsed["id"] != id) continue;
            EXPECT_FALSE(answer) << "a line after the answer of " << id << ": " << line;
            if (parsed.contains("event") && parsed["event"]["type"] == "delta") text += parsed["event"]["text"].get<std::string>();
            else if (!parsed.contains("event")) answer = parsed;
        }
        ASSERT_TRUE(answer) << "no answer to " << id;
        ASSERT_TRUE(answer->contains("ok")) << answer->dump();
        EXPECT_EQ((*answer)["ok"]["text"], joined(words)) << id;
        EXPECT_EQ(text, joined(words)) << id;
    }
    std::vector<Json> parsed;
    for (const auto& line : output) parsed.push_back(Json::parse(line));
    EXPECT_TRUE(testing::answer_for(parsed, 2).contains("ok"));
    EXPECT_EQ(slow.written().size(), 2 * script.pieces.size()) << "both streams ran to their last piece";
}

TEST(BusLifetime, ClosingTheInputWhileAStreamRunsLetsItFinish) {
    StreamServer runtime;
    const auto words = pieces(8);
    runtime.answer(dialect_stream(ModelApi::Ollama, words, Usage{"1", "8"}, true, 50ms));
    BusProcess bus(OMBRIX_BINARY);
    bus.send(testing::bus_request(1, "dispatch_local_stream", local_stream(runtime.port(), "p")));
    for (Json line = bus.next_answer(); !line.contains("event") || line["event"]["type"] != "delta";) line = bus.next_answer();
    bus.close_input();

    Json line;
    do line = bus.next_answer(10s);
    while (line.contains("event"));
    ASSERT_TRUE(line.contains("ok")) << line.dump();
    EXPECT_EQ(line["ok"]["text"], joined(words));
    const int status = bus.wait_for_exit(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(runtime.wait_for_close(0ms)) << "the stream was cut";
}

// Whether the reader goes while the call is silent (the server has not written for a while) or while
// it writes events, the call is cancelled, the server sees its connection closed, and the program ends
// with status 1 of its own accord, input still open.
TEST(BusLifetime, AReaderThatHasGoneCancelsRunningCallsAndTheProgramEndsNormally) {
    const struct {
        const char* name;
        StreamScript script;
    } cases[] = {
        {"a silent stream", [] {
             auto hanging = dialect_stream(ModelApi::Ollama, {"first "}, std::nullopt, false);
             hanging.end = StreamScript::End::Hang;
             return hanging;
         }()},
        {"a stream that keeps writing", dialect_stream(ModelApi::Ollama, pieces(400), Usage{"1", "400"}, true, 20ms)},
    };
    for (const auto& c : cases) {
        StreamServer runtime;
        runtime.answer(c.script);
        BusProcess bus(OMBRIX_BINARY);
        bus.send(testing::bus_request(1, "dispatch_local_stream", local_stream(runtime.port(), "p")));
        for (Json line = bus.next_answer(); !line.contains("event") || line["event"]["type"] != "delta";) line = bus.next_answer();
        bus.close_output();

        EXPECT_TRUE(runtime.wait_for_close(10s)) << c.name << ": the server never saw the connection close";
        int status = -1;
        ASSERT_NO_THROW(status = bus.wait_for_exit(10s)) << c.name;
        EXPECT_FALSE(WIFSIGNALED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": wait status " << status;
    }
}

TEST(BusLifetime, ALineOverTheLimitIsAnsweredWithAnErrorAndTheNextOneStillCounts) {
    const std::string huge = R"({"id":1,"cmd":"default_blocked_ports","args":{"x":")" + std::string(64u << 20, 'a') + R"("}})";
    std::vector<std::string> output;
    ASSERT_NO_THROW(output = testing::run_terminal_bus_lines({huge, testing::bus_request(2, "default_blocked_ports").dump()}));
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[0], R"({"id":null,"error":"Invalid request: line longer than 67108864 bytes"})");
    EXPECT_TRUE(Json::parse(output[1]).contains("ok")) << output[1];
}

}  // namespace
}  // namespace ombrix
