// The streaming dispatch commands through the terminal bus of the real program, against substitute
// servers that stream each dialect with controlled timing, ends and faults. Hosted channels run in
// `ombrix-loopback`, whose providers sit on fixed loopback ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using testing::FakeModelServer;
using testing::FakeResponse;
using testing::ModelApi;
using testing::StreamScript;
using testing::StreamServer;
using testing::Usage;

// Every line the bus writes for request `id` up to and including its answer; lines of other calls
// are left out.
std::vector<Json> lines_until_answer(BusProcess& bus, int id, std::chrono::milliseconds limit = 30s) {
    std::vector<Json> lines;
    for (;;) {
        Json line = bus.next_answer(limit);
        if (line.value("id", Json()) != Json(id)) continue;
        lines.push_back(line);
        if (!line.contains("event")) return lines;
    }
}

std::vector<Json> events_of(const std::vector<Json>& lines) {
    std::vector<Json> events;
    for (const auto& line : lines) {
        if (line.contains("event")) events.push_back(line["event"]);
    }
    return events;
}

// The events with the firstToken time checked and left out, so the rest can be compared as text.
std::string events_text(const std::vector<Json>& lines) {
    Json kept = Json::array();
    bool first_token_before_text = false;
    for (const auto& event : events_of(lines)) {
        if (event["type"] == "firstToken") {
            first_token_before_text = kept.empty() && event["ms"].is_number_unsigned();
            continue;
        }
        kept.push_back(event);
    }
    EXPECT_TRUE(first_token_before_text || kept.empty()) << Json(events_of(lines)).dump();
    return kept.dump();
}

std::string error_of(const Json& answer) { return answer.contains("error") ? answer["error"].get<std::string>() : "(no error) " + answer.dump(); }

Json local(const char* channel, int port, Json extra = Json::object()) {
    Json args{{"channel", channel}, {"port", port}, {"model", "m"}, {"prompt", "Say hello ✓"}};
    args.update(extra);
    return args;
}

constexpr const char* kDeltas = R"([{"type":"delta","text":"Hel"},{"type":"delta","text":"lo ✓"},)"
                                R"({"type":"usage","promptTokens":3,"completionTokens":2,"totalTokens":5}])";

TEST(StreamBus, LocalStreamsGiveEventLinesBeforeTheAnswerThePlainCommandGives) {
    BusProcess bus(OMBRIX_BINARY);
    const struct {
        const char* channel;
        ModelApi api;
        const char* body;
    } runtimes[] = {
        {"ollama", ModelApi::Ollama,
         R"({"messages":[{"content":"Say hello ✓","role":"user"}],"model":"m","options":{"num_predict":200},"stream":true})"},
        {"lmstudio", ModelApi::OpenAiRuntime,
         R"({"max_tokens":200,"messages":[{"content":"Say hello ✓","role":"user"}],"model":"m","stream":true,"stream_options":{"include_usage":true}})"},
    };
    int id = 0;
    for (const auto& runtime : runtimes) {
        StreamServer streaming;
        streaming.answer(dialect_stream(runtime.api, {"Hel", "lo ✓"}, Usage{"3", "2"}, true, 20ms));
        FakeModelServer plain(runtime.api);
        plain.answer(FakeResponse::json(200, testing::success_body(runtime.api, "Hello ✓", Usage{"3", "2"})));

        bus.send(testing::bus_request(++id, "dispatch_local_stream", local(runtime.channel, streaming.port())));
        const auto lines = lines_until_answer(bus, id);
        const Json expected = bus.call(++id, "dispatch_local_request", local(runtime.channel, plain.port()));

        EXPECT_EQ(events_text(lines), kDeltas) << runtime.channel;
        ASSERT_TRUE(lines.back().contains("ok")) << lines.back().dump();
        EXPECT_EQ(lines.back()["ok"].dump(), expected["ok"].dump()) << runtime.channel;
        ASSERT_EQ(streaming.requests().size(), 1u);
        EXPECT_EQ(streaming.requests()[0].body, runtime.body) << runtime.channel;
        EXPECT_EQ(streaming.requests()[0].header("authorization"), std::nullopt);
    }
}

TEST(StreamBus, HostedStreamsSendThePlainCallsHeadersAndAnswerLikeIt) {
    BusProcess bus(OMBRIX_LOOPBACK_BINARY);
    ASSERT_EQ(bus.call(1, "vault_store_key", {{"provider", "anthropic"}, {"key", "sk-ant-stream"}}).dump(), R"({"id":1,"ok":null})");
    ASSERT_EQ(bus.call(2, "vault_store_key", {{"provider", "grok"}, {"key", "xai-stream"}}).dump(), R"({"id":2,"ok":null})");
    const std::string signature(128, 'a');
    const std::string public_key(64, 'b');
    const Json claude{{"channel", "claude"}, {"prompt", "p"}, {"maxTokens", 1000}, {"signature", signature}, {"publicKey", public_key}};
    const Json grok{{"channel", "grok"}, {"prompt", "p"}, {"maxTokens", 7}};

    std::vector<Json> claude_lines, grok_lines;
    {
        StreamServer anthropic(OMBRIX_LOOPBACK_ANTHROPIC_PORT);
        StreamServer xai(OMBRIX_LOOPBACK_XAI_PORT);
        anthropic.answer(dialect_stream(ModelApi::Messages, {"Hel", "lo ✓"}, Usage{"3", "2"}));
        xai.answer(dialect_stream(ModelApi::ChatCompletions, {"Hel", "lo ✓"}, Usage{"3", "2"}));
        bus.send(testing::bus_request(3, "dispatch_agent_stream", claude));
        claude_lines = lines_until_answer(bus, 3);
        bus.send(testing::bus_request(4, "dispatch_agent_stream", grok));
        grok_lines = lines_until_answer(bus, 4);

        const auto sent_claude = anthropic.requests().at(0);
        EXPECT_EQ(sent_claude.path, "/v1/messages");
        EXPECT_EQ(sent_claude.body,
                  R"({"max_tokens":500,"messages":[{"content":"p","role":"user"}],"model":"claude-3-5-sonnet-20241022","stream":true})");
        EXPECT_EQ(sent_claude.header("x-api-key"), "sk-ant-stream");
        EXPECT_EQ(sent_claude.header("anthropic-version"), "2023-06-01");
        EXPECT_EQ(sent_claude.header("X-Agent-Signature"), signature);
        EXPECT_EQ(sent_claude.header("X-Agent-Public-Key"), public_key);
        const auto sent_grok = xai.requests().at(0);
        EXPECT_EQ(sent_grok.body,
                  R"({"max_tokens":7,"messages":[{"content":"p","role":"user"}],"model":"grok-beta","stream":true,"stream_options":{"include_usage":true}})");
        EXPECT_EQ(sent_grok.header("Authorization"), "Bearer xai-stream");
        EXPECT_EQ(sent_grok.header("X-Agent-Signature"), std::nullopt);
    }
    EXPECT_EQ(events_text(claude_lines), kDeltas);
    EXPECT_EQ(events_text(grok_lines), kDeltas);

    // The plain commands, answered by the same words, give the same results.
    FakeModelServer anthropic(ModelApi::Messages, OMBRIX_LOOPBACK_ANTHROPIC_PORT);
    FakeModelServer xai(ModelApi::ChatCompletions, OMBRIX_LOOPBACK_XAI_PORT);
    anthropic.answer(FakeResponse::json(200, testing::success_body(ModelApi::Messages, "Hello ✓", Usage{"3", "2"})));
    xai.answer(FakeResponse::json(200, testing::success_body(ModelApi::ChatCompletions, "Hello ✓", Usage{"3", "2"})));
    EXPECT_EQ(claude_lines.back()["ok"].dump(), bus.call(5, "dispatch_agent_request", claude)["ok"].dump());
    EXPECT_EQ(grok_lines.back()["ok"].dump(), bus.call(6, "dispatch_agent_request", grok)["ok"].dump());
}

TEST(StreamBus, FailuresGiveThePlainCallsTextsAndACutStreamKeepsItsTextInTheEvents) {
    BusProcess bus(OMBRIX_LOOPBACK_BINARY);
    ASSERT_TRUE(bus.call(1, "vault_store_key", {{"provider", "grok"}, {"key", "xai-stream"}}).contains("ok"));
    StreamServer xai(OMBRIX_LOOPBACK_XAI_PORT);
    StreamServer runtime;
    const auto port = std::to_string(runtime.port());
    const auto xai_port = std::to_string(OMBRIX_LOOPBACK_XAI_PORT);
    const Json grok{{"channel", "grok"}, {"prompt", "p"}};

    struct Case {
        const char* name;
        StreamServer& server;
        StreamScript script;
        const char* command;
        Json args;
        std::string error;
        std::string events;  // without firstToken
        std::size_t requests;
    };
    auto script = [](int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
        StreamScript s;
        s.status = status;
        s.headers = std::move(headers);
        s.pieces = {{R"({"error":{"message":"Incorrect API key provided: xai-stream"}})", 0ms}};
        return s;
    };
    auto dropped = dialect_stream(ModelApi::Ollama, {"a", "b"}, std::nullopt, false);
    dropped.end = StreamScript::End::Drop;
    Case cases[] = {
        {"error status before the first byte", xai, script(401), "dispatch_agent_stream", grok, "Provider error: 401", "[]", 1},
        {"local error status", runtime, script(404), "dispatch_local_stream", local("vllm", runtime.port()), "Local model error: 404", "[]", 1},
        {"a stream without its last event", runtime, dialect_stream(ModelApi::OpenAiRuntime, {"par", "tial"}, Usage{"1", "2"}, false),
         "dispatch_local_stream", local("vllm", runtime.port()), "Stream ended before the answer was complete",
         R"([{"type":"delta","text":"par"},{"type":"delta","text":"tial"},{"type":"usage","promptTokens":1,"completionTokens":2,"totalTokens":3}])", 1},
        {"a connection dropped mid-body", runtime, dropped, "dispatch_local_stream", local("ollama", runtime.port()),
         "Local model unreachable on port " + port + ": transfer closed with outstanding read data remaining",
         R"([{"type":"delta","text":"a"},{"type":"delta","text":"b"}])", 1},
        {"the first hop on a user-blocked port", xai, dialect_stream(ModelApi::ChatCompletions, {"x"}, std::nullopt),
         "dispatch_agent_stream", Json{{"channel", "grok"}, {"prompt", "p"}, {"customBlocklist", {OMBRIX_LOOPBACK_XAI_PORT}}},
         "Blocked by Port Director: Port " + xai_port + " is user-blocked", "[]", 0},
        {"a local port on the built-in list", runtime, dialect_stream(ModelApi::Ollama, {"x"}, std::nullopt), "dispatch_local_stream",
         local("ollama", 8888), "Blocked by Port Director: Port 8888 is high-risk", "[]", 0},
        {"a redirect to a blocked port", xai, script(307, {{"Location", "http://127.0.0.1:25/v1/chat/completions"}}),
         "dispatch_agent_stream", grok, "Blocked by Port Director on redirect: Port 25 is standard blocked", "[]", 1},
        {"a local redirect to a blocked port", runtime, script(307, {{"Location", "http://127.0.0.1:25/"}}), "dispatch_local_stream",
         local("vllm", runtime.port()),
         "Local model unreachable on port " + port + ": Blocked by Port Director on redirect: Port 25 is standard blocked", "[]", 1},
    };
    int id = 10;
    for (auto& c : cases) {
        const auto before = c.server.requests().size();
        c.server.answer(c.script);
        bus.send(testing::bus_request(++id, c.command, c.args));
        const auto lines = lines_until_answer(bus, id);
        EXPECT_EQ(error_of(lines.back()), c.error) << c.name;
        EXPECT_EQ(events_text(lines), c.events) << c.name;
        EXPECT_EQ(c.server.requests().size() - before, c.requests) << c.name;
    }
}

TEST(StreamBus, CancelClosesTheServersConnectionAndTheCallAnswersCancelled) {
    BusProcess bus(OMBRIX_BINARY);
    StreamServer runtime;
    auto slow = dialect_stream(ModelApi::Ollama, std::vector<std::string>(200, "tick "), std::nullopt, true, 50ms);
    slow.end = StreamScript::End::Hang;
    runtime.answer(slow);

    bus.send(testing::bus_request(7, "dispatch_local_stream", local("ollama", runtime.port())));
    // Wait until text flows, so the cancel meets a transfer that is waiting on the server.
    for (Json line = bus.next_answer(); !(line.contains("event") && line["event"]["type"] == "delta");) line = bus.next_answer();
    bus.send(testing::bus_request(8, "cancel_call", {{"id", 7}}));

    std::optional<Json> cancel_answer;
    std::vector<Json> lines;
    while (!cancel_answer || lines.empty() || lines.back().contains("event")) {
        Json line = bus.next_answer(10s);
        if (line["id"] == 8) cancel_answer = line;
        else lines.push_back(line);
    }
    EXPECT_EQ(cancel_answer->dump(), R"({"id":8,"ok":null})");
    EXPECT_EQ(error_of(lines.back()), "Cancelled");
    EXPECT_TRUE(runtime.wait_for_close(10s)) << "the server never saw the connection close";
    EXPECT_LT(runtime.written().size(), 200u);

    // The finished call and a call that never was: null, and nothing else happens.
    EXPECT_EQ(bus.call(9, "cancel_call", {{"id", 7}}).dump(), R"({"id":9,"ok":null})");
    EXPECT_EQ(bus.call(10, "cancel_call", {{"id", "no such call"}}).dump(), R"({"id":10,"ok":null})");
    EXPECT_EQ(error_of(bus.call(11, "cancel_call", {{"id", Json::array()}})),
              "invalid args `id` for command `cancel_call`: invalid type: sequence, expected a number or a string");
}

}  // namespace
}  // namespace ombrix
