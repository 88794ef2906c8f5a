// Local runtime dispatch and the Ollama unload against substitute runtimes over loopback.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/local.h"
#include "dispatch_support.h"
#include "fakes/model_servers.h"

namespace ombrix {
namespace {

using testing::FakeModelServer;
using testing::FakeResponse;
using testing::ModelApi;
using testing::Usage;
using namespace std::chrono_literals;

// The defaults, model "llama3.2" and prompt "Say hi" with no max_tokens, are the values the
// expected request bodies below are written for.
LocalRequest ask(std::string channel, int port, std::string model = "llama3.2", std::string prompt = "Say hi") {
    LocalRequest request;
    request.channel = std::move(channel);
    request.port = static_cast<std::uint16_t>(port);
    request.model = std::move(model);
    request.prompt = std::move(prompt);
    return request;
}

// A fresh pair of fake servers per test, one speaking /api/chat and one /v1/chat/completions, so
// each test's request record starts empty.
class LocalDispatch : public ::testing::Test {
protected:
    FakeModelServer ollama_{ModelApi::Ollama};
    FakeModelServer runtime_{ModelApi::OpenAiRuntime};
};

// Only the channel "ollama" posts to /api/chat, with "options.num_predict" and "stream":false.
// Every other channel posts a /v1/chat/completions body with "max_tokens". The expected bodies
// list keys in sorted order. The answer echoes channel and model, and totalTokens is 11 + 7 = 18
// from the fakes' counts. No credential, signature or User-Agent header may go to a local runtime.
TEST_F(LocalDispatch, OllamaGetsItsOwnChatAndEveryOtherChannelTheOpenAiCompatibleOne) {
    struct Case {
        const char* channel;
        FakeModelServer& server;
        const char* path;
        const char* body;
        const char* answer;
    };
    const Case cases[] = {
        {"ollama", ollama_, "/api/chat",
         R"({"messages":[{"content":"Say hi","role":"user"}],"model":"llama3.2","options":{"num_predict":200},"stream":false})",
         R"({"channel":"ollama","model":"llama3.2","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"})"},
        {"lmstudio", runtime_, "/v1/chat/completions",
         R"({"max_tokens":200,"messages":[{"content":"Say hi","role":"user"}],"model":"llama3.2"})",
         R"({"channel":"lmstudio","model":"llama3.2","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"})"},
        {"vllm", runtime_, "/v1/chat/completions",
         R"({"max_tokens":200,"messages":[{"content":"Say hi","role":"user"}],"model":"llama3.2"})",
         R"({"channel":"vllm","model":"llama3.2","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"})"},
        {"Ollama", runtime_, "/v1/chat/completions",  // only the exact key picks Ollama's API
         R"({"max_tokens":200,"messages":[{"content":"Say hi","role":"user"}],"model":"llama3.2"})",
         R"({"channel":"Ollama","model":"llama3.2","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        const auto before = c.server.requests().size();
        auto result = dispatch_local_request(ask(c.channel, c.server.port()));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(to_json(*result).dump(), c.answer);
        const auto received = c.server.requests();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().method, "POST");
        EXPECT_EQ(received.back().path, c.path);
        EXPECT_EQ(received.back().body, c.body);
        EXPECT_EQ(received.back().header("Content-Type"), "application/json");
        for (const char* name : {"Authorization", "x-api-key", "X-Agent-Signature", "X-Agent-Public-Key", "User-Agent"}) {
            EXPECT_EQ(received.back().header(name), std::nullopt) << name;
        }
    }
}

// The token rule traced: absent sends 200, 400 stays 400, 700 and 1000 are capped at 500, and 0 is
// sent as 0 rather than the default. Each value goes to num_predict for the /api/chat server and
// to max_tokens for the other.
TEST_F(LocalDispatch, AppliesTheTokenRuleToNumPredictAndMaxTokens) {
    const std::pair<std::optional<std::uint64_t>, int> cases[] = {
        {std::nullopt, 200}, {400, 400}, {700, 500}, {1000, 500}, {0, 0},
    };
    for (const auto& [asked, sent] : cases) {
        SCOPED_TRACE(asked ? std::to_string(*asked) : "absent");
        auto to_ollama = ask("ollama", ollama_.port());
        to_ollama.max_tokens = asked;
        ASSERT_TRUE(dispatch_local_request(to_ollama).ok());
        EXPECT_EQ(Json::parse(ollama_.chat_requests().back().body).at("options").at("num_predict"), sent);

        auto to_runtime = ask("vllm", runtime_.port());
        to_runtime.max_tokens = asked;
        ASSERT_TRUE(dispatch_local_request(to_runtime).ok());
        EXPECT_EQ(Json::parse(runtime_.chat_requests().back().body).at("max_tokens"), sent);
    }
}

// A count that is missing, negative, fractional or a string reads as 0, and the total is prompt +
// completion: 3 + 1 = 4, and 0 + 9 = 9. A missing message, non-string content or empty choices
// gives empty text, not an error.
TEST_F(LocalDispatch, ReadsOllamaAndOpenAiCompatibleAnswers) {
    struct Case {
        const char* what;
        FakeModelServer& server;
        const char* channel;
        std::string body;
        std::uint64_t prompt, completion, total;
        const char* text;
    };
    const Case cases[] = {
        {"ollama without prompt_eval_count", ollama_, "ollama", R"({"message":{"role":"assistant","content":"Hi"},"eval_count":9})", 0, 9, 9, "Hi"},
        {"ollama without counts", ollama_, "ollama", testing::success_body(ModelApi::Ollama, "Hi", std::nullopt), 0, 0, 0, "Hi"},
        {"ollama with negative and fractional counts", ollama_, "ollama",
         testing::success_body(ModelApi::Ollama, "Hi", Usage{"-4", "2.5"}), 0, 0, 0, "Hi"},
        {"ollama without message", ollama_, "ollama", R"({"done":true,"prompt_eval_count":3,"eval_count":1})", 3, 1, 4, ""},
        {"ollama content not a string", ollama_, "ollama", R"({"message":{"content":42}})", 0, 0, 0, ""},
        {"runtime with empty choices", runtime_, "lmstudio", R"({"choices":[],"usage":{"prompt_tokens":2,"completion_tokens":3}})", 2, 3, 5, ""},
        {"runtime without usage", runtime_, "lmstudio", testing::success_body(ModelApi::OpenAiRuntime, "Yo", std::nullopt), 0, 0, 0, "Yo"},
        {"runtime with string counts", runtime_, "lmstudio", testing::success_body(ModelApi::OpenAiRuntime, "Yo", Usage{"\"2\"", "3"}), 0, 3, 3, "Yo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the answer the server gives to the next chat request.
        c.server.answer(FakeResponse::json(200, c.body));
        auto result = dispatch_local_request(ask(c.channel, c.server.port()));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->prompt_tokens, c.prompt);
        EXPECT_EQ(result->completion_tokens, c.completion);
        EXPECT_EQ(result->total_tokens, c.total);
        EXPECT_EQ(result->text, c.text);
    }
}

// The blocklist refuses 8888 as high-risk, 22 as standard blocked, and a port listed in
// custom_blocklist as user-blocked, for both dialects. The third case blocks the live server's own
// port, so its empty record proves nothing was sent.
TEST_F(LocalDispatch, RefusesBlockedPortsBeforeSendingAnything) {
    struct Case {
        int port;
        std::vector<std::uint16_t> blocklist;
        std::string error;
    };
    const Case cases[] = {
        {8888, {}, "Blocked by Port Director: Port 8888 is high-risk"},
        {22, {}, "Blocked by Port Director: Port 22 is standard blocked"},
        {ollama_.port(), {static_cast<std::uint16_t>(ollama_.port())},
         "Blocked by Port Director: Port " + std::to_string(ollama_.port()) + " is user-blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        for (const char* channel : {"ollama", "lmstudio"}) {
            auto request = ask(channel, c.port);
            request.custom_blocklist = c.blocklist;
            auto result = dispatch_local_request(request);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.error) << channel;
        }
    }
    EXPECT_TRUE(ollama_.requests().empty());
}

// Each kind of failure has its own lead-in. A transport failure reads "Local model unreachable on
// port N: ", a status outside 2xx reads "Local model error: N", and a body that does not parse
// reads "Bad response from local model: ".
TEST_F(LocalDispatch, FailuresOfTheExchangeCarryTheirOwnLeadIn) {
    const int dead = testing::unused_loopback_port();
    const auto port = std::to_string(runtime_.port());

    auto unreachable = dispatch_local_request(ask("lmstudio", dead));
    ASSERT_FALSE(unreachable.ok());
    EXPECT_TRUE(unreachable.error().starts_with("Local model unreachable on port " + std::to_string(dead) + ": "))
        << unreachable.error();

    runtime_.answer(FakeResponse::json(404, R"({"error":"model not found"})"));
    EXPECT_EQ(dispatch_local_request(ask("vllm", runtime_.port())).error(), "Local model error: 404");

    runtime_.answer(FakeResponse::text(200, "<html>It works!</html>"));
    auto html = dispatch_local_request(ask("vllm", runtime_.port()));
    ASSERT_FALSE(html.ok());
    EXPECT_TRUE(html.error().starts_with("Bad response from local model: ")) << html.error();

    // A refused redirect is one more way of getting no answer.
    runtime_.redirect_chain(2, "http://127.0.0.1:25/v1/chat/completions");
    // The redirect target's port is checked against the blocklist at each hop, and the refusal
    // text is appended to the unreachable lead-in.
    EXPECT_EQ(dispatch_local_request(ask("vllm", runtime_.port())).error(),
              "Local model unreachable on port " + port + ": Blocked by Port Director on redirect: Port 25 is standard blocked");

    // Seven hops to the same server are not all followed. The 307 in hand is then reported as an
    // error status, not as a transport failure.
    runtime_.redirect_chain(7, runtime_.url("/never"));
    EXPECT_EQ(dispatch_local_request(ask("vllm", runtime_.port())).error(), "Local model error: 307");

    // A runtime that never answers: the total time-out (shortened here from 120 s) ends the call.
    ollama_.answer(FakeResponse::json(200, "{}").after(60s));
    // The egress policy is kept but the total time-out drops to 300 ms, so the 60 s delay ends the
    // call with a "timed out" reason.
    auto silent = dispatch_local_request(ask("ollama", ollama_.port()), testing::egress_client_with_timeout(300ms));
    ASSERT_FALSE(silent.ok());
    EXPECT_TRUE(silent.error().starts_with("Local model unreachable on port " + std::to_string(ollama_.port()) + ": "))
        << silent.error();
    EXPECT_NE(silent.error().find("timed out"), std::string::npos) << silent.error();

    // The next call works.
    ollama_.answer(FakeResponse::json(200, testing::success_body(ModelApi::Ollama, "back", Usage{"1", "2"})));
    auto next = dispatch_local_request(ask("ollama", ollama_.port()));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->text, "back");
}

// Only the exact channel "ollama" sends the unload: a POST of keep_alive 0 for the model to
// /api/generate, answered with true. Any other channel gets false, and the port is neither checked
// nor contacted.
TEST_F(LocalDispatch, UnloadAsksOllamaToDropTheModelAndNobodyElse) {
    auto unloaded = unload_local_model("ollama", static_cast<std::uint16_t>(ollama_.port()), "llama3.2");
    ASSERT_TRUE(unloaded.ok()) << unloaded.error();
    EXPECT_TRUE(*unloaded);
    const auto received = ollama_.requests_to("/api/generate");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].body, R"({"keep_alive":0,"model":"llama3.2"})");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");

    for (const char* channel : {"vllm", "lmstudio", "Ollama", ""}) {
        SCOPED_TRACE(channel);
        // Not Ollama: answered at once, even for a blocked port, and nothing is sent.
        auto skipped = unload_local_model(channel, 8888, "llama3.2");
        ASSERT_TRUE(skipped.ok());
        EXPECT_FALSE(*skipped);
    }
    EXPECT_EQ(runtime_.requests().size(), 0u);
    EXPECT_EQ(ollama_.requests().size(), 1u);
}

// Unload has texts of its own. A port refusal comes bare, a transport failure reads "Could not
// reach Ollama on port N: ", and a status outside 2xx reads "Ollama refused the unload: N".
TEST_F(LocalDispatch, UnloadFailuresCarryTheirOwnTexts) {
    EXPECT_EQ(unload_local_model("ollama", 8888, "m").error(), "Blocked by Port Director: Port 8888 is high-risk");
    EXPECT_EQ(unload_local_model("ollama", 25, "m").error(), "Blocked by Port Director: Port 25 is standard blocked");

    const int dead = testing::unused_loopback_port();
    auto unreachable = unload_local_model("ollama", static_cast<std::uint16_t>(dead), "m");
    ASSERT_FALSE(unreachable.ok());
    EXPECT_TRUE(unreachable.error().starts_with("Could not reach Ollama on port " + std::to_string(dead) + ": "))
        << unreachable.error();

    for (int status : {400, 404, 500}) {
        // answer_unload sets only the /api/generate answer, so each status in turn is the one
        // reported.
        ollama_.answer_unload(FakeResponse::json(status, R"({"error":"model 'm' not found"})"));
        EXPECT_EQ(unload_local_model("ollama", static_cast<std::uint16_t>(ollama_.port()), "m").error(),
                  "Ollama refused the unload: " + std::to_string(status));
    }
    // The answer's body is not judged: a 200 with anything in it is an accepted unload.
    ollama_.answer_unload(FakeResponse::text(200, "not json"));
    EXPECT_TRUE(*unload_local_model("ollama", static_cast<std::uint16_t>(ollama_.port()), "m"));
}

}  // namespace
}  // namespace ombrix
