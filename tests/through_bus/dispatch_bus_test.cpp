// The dispatch commands through the terminal bus of the real program. Hosted dispatch runs in
// `ombrix-loopback`, the same program built with the providers' bases on fixed loopback ports,
// where substitute provider servers listen; local dispatch needs no special build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/model_servers.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::answer_for;
using testing::FakeModelServer;
using testing::FakeResponse;
using testing::ModelApi;
using testing::run_terminal_bus;
using testing::Usage;

Json call(int id, const std::string& command, Json args) {
    return {{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}

Json store(int id, const char* provider, const char* key) {
    return call(id, "vault_store_key", {{"provider", provider}, {"key", key}});
}

std::vector<Json> run_loopback_bus(const std::vector<Json>& requests) {
    return run_terminal_bus(requests, {}, OMBRIX_LOOPBACK_BINARY);
}

std::string error_of(const Json& answer) { return answer.contains("error") ? answer["error"].get<std::string>() : "(no error)"; }

// The three providers on the ports the loopback build names.
struct Providers {
    FakeModelServer claude{ModelApi::Messages, OMBRIX_LOOPBACK_ANTHROPIC_PORT};
    FakeModelServer dream{ModelApi::ChatCompletions, OMBRIX_LOOPBACK_OPENAI_PORT};
    FakeModelServer grok{ModelApi::ChatCompletions, OMBRIX_LOOPBACK_XAI_PORT};
};

TEST(DispatchBus, HostedChannelsAnswerThroughTheBusWithTheirRequestsOnTheWire) {
    Providers providers;
    providers.dream.answer(FakeResponse::json(200, testing::success_body(ModelApi::ChatCompletions, "from dream", std::nullopt)));
    const std::string signature(128, 'e');
    const std::string public_key(64, 'f');
    const auto answers = run_loopback_bus({
        store(1, "anthropic", "sk-ant-bus"),
        store(2, "openai", "sk-openai-bus"),
        store(3, "grok", "xai-bus"),
        call(4, "dispatch_agent_request",
             {{"channel", "claude"}, {"prompt", "Compose a haiku ✓"}, {"maxTokens", 1000}, {"signature", signature},
              {"publicKey", public_key}, {"customBlocklist", Json::array({3000})}}),
        call(5, "dispatch_agent_request",
             {{"channel", "dream"}, {"prompt", "p"}, {"maxTokens", nullptr}, {"signature", signature}, {"publicKey", nullptr}}),
        call(6, "dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}, {"maxTokens", 0}, {"extra", true}}),
    });
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answer_for(answers, 4).dump(),
              R"({"id":4,"ok":{"channel":"claude","model":"claude-3-5-sonnet-20241022","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"}})");
    EXPECT_EQ(answer_for(answers, 5).dump(),
              R"({"id":5,"ok":{"channel":"dream","model":"gpt-4o-mini","promptTokens":0,"completionTokens":0,"totalTokens":0,"text":"from dream"}})");
    EXPECT_EQ(answer_for(answers, 6).dump(),
              R"({"id":6,"ok":{"channel":"grok","model":"grok-beta","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"}})");

    const auto claude = providers.claude.chat_requests();
    ASSERT_EQ(claude.size(), 1u);
    EXPECT_EQ(claude[0].body,
              R"({"max_tokens":500,"messages":[{"content":"Compose a haiku ✓","role":"user"}],"model":"claude-3-5-sonnet-20241022"})");
    EXPECT_EQ(claude[0].header("x-api-key"), "sk-ant-bus");
    EXPECT_EQ(claude[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(claude[0].header("X-Agent-Signature"), signature);
    EXPECT_EQ(claude[0].header("X-Agent-Public-Key"), public_key);

    const auto dream = providers.dream.chat_requests();
    ASSERT_EQ(dream.size(), 1u);
    EXPECT_EQ(dream[0].body, R"({"max_tokens":200,"messages":[{"content":"p","role":"user"}],"model":"gpt-4o-mini"})");
    EXPECT_EQ(dream[0].header("Authorization"), "Bearer sk-openai-bus");
    EXPECT_EQ(dream[0].header("X-Agent-Signature"), std::nullopt);

    const auto grok = providers.grok.chat_requests();
    ASSERT_EQ(grok.size(), 1u);
    EXPECT_EQ(grok[0].body, R"({"max_tokens":0,"messages":[{"content":"p","role":"user"}],"model":"grok-beta"})");
    EXPECT_EQ(grok[0].header("Authorization"), "Bearer xai-bus");
}

TEST(DispatchBus, HostedFailuresAndBadArgumentsGiveTheirTextsAndTheBusKeepsAnswering) {
    Providers providers;
    providers.claude.answer(FakeResponse::text(200, "<!doctype html><title>Maintenance</title>"));
    providers.dream.answer(FakeResponse::json(401, R"({"error":{"message":"Incorrect API key provided: sk-openai-bus"}})"));
    providers.grok.redirect_chain(1, "http://127.0.0.1:25/v1/chat/completions");
    FakeModelServer runtime(ModelApi::OpenAiRuntime);
    const auto grok_port = std::to_string(OMBRIX_LOOPBACK_XAI_PORT);

    const auto answers = run_loopback_bus({
        store(1, "anthropic", "sk-ant-bus"),
        store(2, "openai", "sk-openai-bus"),
        store(3, "grok", "xai-bus"),
        call(4, "dispatch_agent_request", {{"channel", "claude"}, {"prompt", "p"}}),
        call(5, "dispatch_agent_request", {{"channel", "dream"}, {"prompt", "p"}}),
        call(6, "dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}}),
        call(7, "dispatch_agent_request", {{"channel", "Grok"}, {"prompt", "p"}}),
        call(8, "dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}, {"customBlocklist", Json::array({OMBRIX_LOOPBACK_XAI_PORT})}}),
        call(9, "dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}, {"maxTokens", -1}}),
        call(10, "dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}, {"maxTokens", 4294967296}}),
        call(11, "dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}, {"maxTokens", "200"}}),
        call(12, "dispatch_agent_request", {{"channel", "grok"}}),
        call(13, "dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}, {"customBlocklist", Json::array({70000})}}),
        call(14, "Dispatch_agent_request", {{"channel", "grok"}, {"prompt", "p"}}),
        call(15, "dispatch_local_request", {{"channel", "vllm"}, {"port", runtime.port()}, {"model", "m"}, {"prompt", "still here"}}),
    });
    ASSERT_EQ(answers.size(), 15u);
    const std::pair<int, std::string> errors[] = {
        {4, "Bad provider response: "},  // the reader's own words follow
        {5, "Provider error: 401"},
        {6, "Blocked by Port Director on redirect: Port 25 is standard blocked"},
        {7, "Unknown channel: Grok"},
        {8, "Blocked by Port Director: Port " + grok_port + " is user-blocked"},
        {9, "invalid args `maxTokens` for command `dispatch_agent_request`: invalid value: integer `-1`, expected u32"},
        {10, "invalid args `maxTokens` for command `dispatch_agent_request`: invalid value: integer `4294967296`, expected u32"},
        {11, "invalid args `maxTokens` for command `dispatch_agent_request`: invalid type: string \"200\", expected u32"},
        {12, "command dispatch_agent_request missing required key prompt"},
        {13, "invalid args `customBlocklist` for command `dispatch_agent_request`: invalid value: integer `70000`, expected u16"},
        {14, "Command Dispatch_agent_request not found"},
    };
    for (const auto& [id, text] : errors) {
        SCOPED_TRACE(id);
        const auto answer = answer_for(answers, id);
        if (id == 4) {
            EXPECT_TRUE(error_of(answer).starts_with(text)) << answer.dump();
            EXPECT_EQ(error_of(answer).find("Maintenance"), std::string::npos);
        } else {
            EXPECT_EQ(error_of(answer), text);
        }
    }
    EXPECT_EQ(answer_for(answers, 15).dump(),
              R"({"id":15,"ok":{"channel":"vllm","model":"m","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"}})");
    // Only the calls that got past their checks reached a provider.
    EXPECT_EQ(providers.grok.requests().size(), 1u);
    EXPECT_EQ(providers.claude.requests().size(), 1u);
    EXPECT_EQ(providers.dream.requests().size(), 1u);
}

TEST(DispatchBus, AHostedChannelWithoutAKeyFailsWithTheVaultsText) {
    Providers providers;
    const auto answers = run_loopback_bus({
        call(1, "vault_delete_key", {{"provider", "openai"}}),
        call(2, "dispatch_agent_request", {{"channel", "dream"}, {"prompt", "p"}}),
    });
    EXPECT_EQ(error_of(answer_for(answers, 2)), "No API key stored for openai");
    EXPECT_TRUE(providers.dream.requests().empty());
}

TEST(DispatchBus, LocalDispatchAndUnloadThroughTheProductsOwnBus) {
    FakeModelServer ollama(ModelApi::Ollama);
    FakeModelServer lmstudio(ModelApi::OpenAiRuntime);
    FakeModelServer broken(ModelApi::OpenAiRuntime);
    broken.answer(FakeResponse::text(200, "<html>Text Generation WebUI</html>"));
    FakeModelServer missing(ModelApi::OpenAiRuntime);
    missing.answer(FakeResponse::json(404, R"({"detail":"Not Found"})"));
    const int dead = testing::unused_loopback_port();
    const auto ollama_port = static_cast<std::uint16_t>(ollama.port());

    const auto answers = run_terminal_bus({
        call(1, "dispatch_local_request",
             {{"channel", "ollama"}, {"port", ollama_port}, {"model", "llama3.2"}, {"prompt", "hi"}, {"maxTokens", 1000}}),
        call(2, "dispatch_local_request", {{"channel", "lmstudio"}, {"port", lmstudio.port()}, {"model", "qwen2.5-7b"}, {"prompt", "hi"}}),
        call(3, "dispatch_local_request", {{"channel", "vllm"}, {"port", 70000}, {"model", "m"}, {"prompt", "hi"}}),
        call(4, "dispatch_local_request", {{"channel", "ollama"}, {"port", "11434"}, {"model", "m"}, {"prompt", "hi"}}),
        call(5, "dispatch_local_request", {{"channel", "vllm"}, {"port", 8888}, {"model", "m"}, {"prompt", "hi"}}),
        call(6, "dispatch_local_request", {{"channel", "vllm"}, {"port", dead}, {"model", "m"}, {"prompt", "hi"}}),
        call(7, "dispatch_local_request", {{"channel", "vllm"}, {"port", broken.port()}, {"model", "m"}, {"prompt", "hi"}}),
        call(8, "dispatch_local_request", {{"channel", "vllm"}, {"port", missing.port()}, {"model", "m"}, {"prompt", "hi"}}),
        call(9, "dispatch_local_request", {{"channel", "ollama"}, {"port", ollama_port}, {"prompt", "hi"}}),
        call(10, "dispatch_local_request",
             {{"channel", "ollama"}, {"port", ollama_port}, {"model", "m"}, {"prompt", "hi"}, {"customBlocklist", Json::array({ollama_port})}}),
        // The unload takes no blocklist: a key of that name is ignored, and the user's list does not apply.
        call(11, "unload_local_model", {{"channel", "ollama"}, {"port", ollama_port}, {"model", "llama3.2"}, {"customBlocklist", Json::array({ollama_port})}}),
        call(12, "unload_local_model", {{"channel", "vllm"}, {"port", 8888}, {"model", "m"}}),
        call(13, "unload_local_model", {{"channel", "ollama"}, {"port", 8888}, {"model", "m"}}),
        call(14, "unload_local_model", {{"channel", "ollama"}, {"port", -1}, {"model", "m"}}),
        call(15, "dispatch_local_request", {{"channel", "lmstudio"}, {"port", lmstudio.port()}, {"model", "after"}, {"prompt", "hi"}}),
    });
    ASSERT_EQ(answers.size(), 15u);
    EXPECT_EQ(answer_for(answers, 1).dump(),
              R"({"id":1,"ok":{"channel":"ollama","model":"llama3.2","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"}})");
    EXPECT_EQ(answer_for(answers, 2).dump(),
              R"({"id":2,"ok":{"channel":"lmstudio","model":"qwen2.5-7b","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"}})");
    const std::pair<int, std::string> errors[] = {
        {3, "invalid args `port` for command `dispatch_local_request`: invalid value: integer `70000`, expected u16"},
        {4, "invalid args `port` for command `dispatch_local_request`: invalid type: string \"11434\", expected u16"},
        {5, "Blocked by Port Director: Port 8888 is high-risk"},
        {6, "Local model unreachable on port " + std::to_string(dead) + ": "},
        {7, "Bad response from local model: "},
        {8, "Local model error: 404"},
        {9, "command dispatch_local_request missing required key model"},
        {10, "Blocked by Port Director: Port " + std::to_string(ollama_port) + " is user-blocked"},
        {13, "Blocked by Port Director: Port 8888 is high-risk"},
        {14, "invalid args `port` for command `unload_local_model`: invalid value: integer `-1`, expected u16"},
    };
    for (const auto& [id, text] : errors) {
        SCOPED_TRACE(id);
        const auto error = error_of(answer_for(answers, id));
        if (text.ends_with(": ")) {
            EXPECT_TRUE(error.starts_with(text) && error.size() > text.size()) << error;
        } else {
            EXPECT_EQ(error, text);
        }
    }
    EXPECT_EQ(answer_for(answers, 11).dump(), R"({"id":11,"ok":true})");
    EXPECT_EQ(answer_for(answers, 12).dump(), R"({"id":12,"ok":false})");
    EXPECT_EQ(answer_for(answers, 15)["ok"]["model"], "after");

    const auto chats = ollama.chat_requests();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].body,
              R"({"messages":[{"content":"hi","role":"user"}],"model":"llama3.2","options":{"num_predict":500},"stream":false})");
    const auto unloads = ollama.requests_to("/api/generate");
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_EQ(unloads[0].body, R"({"keep_alive":0,"model":"llama3.2"})");
    // Tasks run side by side, so the two calls to this runtime may arrive in either order.
    std::vector<std::string> bodies;
    for (const auto& request : lmstudio.chat_requests()) bodies.push_back(request.body);
    EXPECT_THAT(bodies, ::testing::UnorderedElementsAre(
                            R"({"max_tokens":200,"messages":[{"content":"hi","role":"user"}],"model":"qwen2.5-7b"})",
                            R"({"max_tokens":200,"messages":[{"content":"hi","role":"user"}],"model":"after"})"));
}

}  // namespace
}  // namespace ombrix
