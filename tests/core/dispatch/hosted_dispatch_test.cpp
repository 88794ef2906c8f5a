// Hosted dispatch against substitute provider servers over loopback, with keys in the real
// credential store (gnome-keyring under tests/env/with-services.sh).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/hosted.h"
#include "core/vault/vault.h"
#include "dispatch_support.h"
#include "fakes/model_servers.h"
#include "platform/keychain_store.h"
#include "support/qt_app.h"

namespace ombrix {
namespace {

using testing::FakeModelServer;
using testing::FakeResponse;
using testing::ModelApi;
using testing::Usage;
using namespace std::chrono_literals;

const bool qt_installed = testing::install_qt_application();

constexpr const char* kAnthropicKey = "sk-ant-api03-test-anthropic";
constexpr const char* kOpenAiKey = "sk-proj-test-openai";
constexpr const char* kGrokKey = "xai-test-grok";

class HostedDispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keychain_ = new KeychainCredentialStore(); }
    static void TearDownTestSuite() {
        delete keychain_;
        keychain_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(store_key(*keychain_, "anthropic", kAnthropicKey).ok());
        ASSERT_TRUE(store_key(*keychain_, "openai", kOpenAiKey).ok());
        ASSERT_TRUE(store_key(*keychain_, "grok", kGrokKey).ok());
    }

    Result<DispatchResult> dispatch(AgentRequest request, const ClientFactory& make_client = client_with_egress_policy) {
        return dispatch_agent_request(request, store_, urls_, make_client);
    }

    FakeModelServer& server_for(const std::string& channel) {
        if (channel == "claude") return claude_;
        if (channel == "dream") return dream_;
        return grok_;
    }

    // Every request any provider server received.
    std::size_t requests_received() const {
        return claude_.requests().size() + dream_.requests().size() + grok_.requests().size();
    }

    inline static KeychainCredentialStore* keychain_ = nullptr;
    testing::ReadRecordingStore store_{*keychain_};
    FakeModelServer claude_{ModelApi::Messages};
    FakeModelServer dream_{ModelApi::ChatCompletions};
    FakeModelServer grok_{ModelApi::ChatCompletions};
    ServiceUrls urls_{grok_.url(), claude_.url(), dream_.url(), "", ""};
};

AgentRequest ask(std::string channel, std::string prompt = "Say hi") {
    AgentRequest request;
    request.channel = std::move(channel);
    request.prompt = std::move(prompt);
    return request;
}

TEST_F(HostedDispatch, SendsEachChannelsRequestInItsProvidersDialectAndAnswersTheResult) {
    struct Case {
        const char* channel;
        const char* path;
        const char* body;
        std::vector<std::pair<const char*, const char*>> headers;  // expected, exactly
        std::vector<const char*> absent;
        const char* answer;
    };
    const Case cases[] = {
        {"claude", "/v1/messages",
         R"({"max_tokens":200,"messages":[{"content":"Say hi","role":"user"}],"model":"claude-3-5-sonnet-20241022"})",
         {{"x-api-key", kAnthropicKey}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}},
         {"Authorization", "User-Agent", "X-Agent-Signature", "X-Agent-Public-Key"},
         R"({"channel":"claude","model":"claude-3-5-sonnet-20241022","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"})"},
        {"dream", "/v1/chat/completions",
         R"({"max_tokens":200,"messages":[{"content":"Say hi","role":"user"}],"model":"gpt-4o-mini"})",
         {{"Authorization", "Bearer sk-proj-test-openai"}, {"Content-Type", "application/json"}},
         {"x-api-key", "anthropic-version", "User-Agent", "X-Agent-Signature"},
         R"({"channel":"dream","model":"gpt-4o-mini","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"})"},
        {"grok", "/v1/chat/completions",
         R"({"max_tokens":200,"messages":[{"content":"Say hi","role":"user"}],"model":"grok-beta"})",
         {{"Authorization", "Bearer xai-test-grok"}, {"Content-Type", "application/json"}},
         {"x-api-key", "anthropic-version", "User-Agent", "X-Agent-Signature"},
         R"({"channel":"grok","model":"grok-beta","promptTokens":11,"completionTokens":7,"totalTokens":18,"text":"hello"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        auto result = dispatch(ask(c.channel));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(to_json(*result).dump(), c.answer);

        const auto received = server_for(c.channel).requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, "POST");
        EXPECT_EQ(received[0].path, c.path);
        EXPECT_EQ(received[0].body, c.body);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(received[0].header(name), value) << name;
        for (const auto* name : c.absent) EXPECT_EQ(received[0].header(name), std::nullopt) << name;
    }
}

TEST_F(HostedDispatch, CapsTheRequestedAnswerLengthAt500AndSends200WhenNoneIsAsked) {
    const std::pair<std::optional<std::uint64_t>, int> cases[] = {
        {std::nullopt, 200}, {400, 400}, {500, 500}, {501, 500}, {700, 500}, {1000, 500}, {0, 0}, {4294967295u, 500},
    };
    for (const auto& [asked, sent] : cases) {
        SCOPED_TRACE(asked ? std::to_string(*asked) : "absent");
        for (const char* channel : {"claude", "grok"}) {
            auto request = ask(channel);
            request.max_tokens = asked;
            ASSERT_TRUE(dispatch(request).ok());
            const auto body = Json::parse(server_for(channel).requests().back().body);
            EXPECT_EQ(body.at("max_tokens"), sent) << channel;
            EXPECT_TRUE(body.at("max_tokens").is_number_integer());
        }
    }
}

TEST_F(HostedDispatch, SendsTheAgentHeadersOnlyWhenSignatureAndPublicKeyAreBothGiven) {
    const std::string signature(128, 'a');
    const std::string public_key(64, 'b');
    struct Case {
        std::optional<std::string> signature;
        std::optional<std::string> public_key;
        bool sent;
    };
    const Case cases[] = {
        {signature, public_key, true},
        {signature, std::nullopt, false},
        {std::nullopt, public_key, false},
        {std::nullopt, std::nullopt, false},
        {"not hex at all, sent as received", "also as received", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature.value_or("-") + " / " + c.public_key.value_or("-"));
        for (const char* channel : {"claude", "dream"}) {
            auto request = ask(channel);
            request.signature = c.signature;
            request.public_key = c.public_key;
            ASSERT_TRUE(dispatch(request).ok());
            const auto received = server_for(channel).requests().back();
            EXPECT_EQ(received.header("X-Agent-Signature"), c.sent ? c.signature : std::nullopt) << channel;
            EXPECT_EQ(received.header("X-Agent-Public-Key"), c.sent ? c.public_key : std::nullopt) << channel;
        }
    }
}

struct AnswerCase {
    const char* what;
    std::string body;
    std::uint64_t prompt;
    std::uint64_t completion;
    std::uint64_t total;
    const char* text;
};

void expect_reads(FakeModelServer& server, const std::function<Result<DispatchResult>()>& dispatch,
                  const std::vector<AnswerCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.answer(FakeResponse::json(200, c.body));
        auto result = dispatch();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->prompt_tokens, c.prompt);
        EXPECT_EQ(result->completion_tokens, c.completion);
        EXPECT_EQ(result->total_tokens, c.total);
        EXPECT_EQ(result->text, c.text);
    }
}

TEST_F(HostedDispatch, ReadsMessagesAnswers) {
    const auto success = [](const char* text, std::optional<Usage> usage) {
        return testing::success_body(ModelApi::Messages, text, usage);
    };
    expect_reads(claude_, [&] { return dispatch(ask("claude")); },
                 {
                     {"with usage", success("Hi there", Usage{"12", "30"}), 12, 30, 42, "Hi there"},
                     {"without usage", success("Hi", std::nullopt), 0, 0, 0, "Hi"},
                     {"text parts joined with nothing between, parts without a text string skipped",
                      R"({"content":[{"type":"text","text":"Hel"},{"type":"tool_use","id":"t1"},{"type":"text","text":5},"lo?",{"type":"text","text":"lo"}]})",
                      0, 0, 0, "Hello"},
                     {"content not an array", R"({"content":"Hello","usage":{"input_tokens":1,"output_tokens":2}})", 1, 2, 3, ""},
                     {"empty content", R"({"content":[],"usage":{"input_tokens":4,"output_tokens":0}})", 4, 0, 4, ""},
                     {"negative token counts", success("x", Usage{"-3", "-1"}), 0, 0, 0, "x"},
                     {"fractional token counts", success("x", Usage{"2.5", "3.0"}), 0, 0, 0, "x"},
                     {"token counts as strings or in exponent form", success("x", Usage{"\"7\"", "1e2"}), 0, 0, 0, "x"},
                     {"one count usable, the other not", success("x", Usage{"null", "9"}), 0, 9, 9, "x"},
                     {"usage not an object", R"({"content":[],"usage":[1,2]})", 0, 0, 0, ""},
                     {"counts at the top of the 64-bit range: the total stays at the largest count",
                      success("x", Usage{"18446744073709551615", "1"}), 18446744073709551615u, 1, 18446744073709551615u, "x"},
                     {"count beyond 64 bits reads as a fraction", success("x", Usage{"18446744073709551616", "2"}), 0, 2, 2, "x"},
                     {"the answer is not an object", R"([1,2,3])", 0, 0, 0, ""},
                 });
}

TEST_F(HostedDispatch, ReadsChatCompletionsAnswers) {
    const auto success = [](const char* text, std::optional<Usage> usage) {
        return testing::success_body(ModelApi::ChatCompletions, text, usage);
    };
    expect_reads(dream_, [&] { return dispatch(ask("dream")); },
                 {
                     {"with usage; the server's own total is ignored", success("Hi", Usage{"5", "6"}), 5, 6, 11, "Hi"},
                     {"without usage", success("Hi", std::nullopt), 0, 0, 0, "Hi"},
                     {"empty choices keeps the counts", R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4}})", 3, 4, 7, ""},
                     {"choices not an array", R"({"choices":{"message":{"content":"x"}}})", 0, 0, 0, ""},
                     {"content null", R"({"choices":[{"message":{"role":"assistant","content":null}}]})", 0, 0, 0, ""},
                     {"content not a string", R"({"choices":[{"message":{"content":["x"]}}]})", 0, 0, 0, ""},
                     {"no message", R"({"choices":[{"text":"legacy"}]})", 0, 0, 0, ""},
                     {"only the first choice counts", R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", 0, 0, 0, "first"},
                     {"negative and fractional counts", success("x", Usage{"-1", "0.5"}), 0, 0, 0, "x"},
                     {"zero counts", success("", Usage{"0", "0"}), 0, 0, 0, ""},
                 });
}

TEST_F(HostedDispatch, RefusesUnknownChannelsBeforeSendingOrReadingAnyKey) {
    for (const char* channel : {"Claude", "GROK", "openai", "", "ollama", "claude "}) {
        SCOPED_TRACE(channel);
        auto result = dispatch(ask(channel));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), std::string("Unknown channel: ") + channel);
    }
    EXPECT_EQ(requests_received(), 0u);
    EXPECT_TRUE(store_.reads().empty());
}

TEST_F(HostedDispatch, JudgesTheEndpointWithTheUsersBlocklistBeforeReadingTheKey) {
    auto request = ask("grok");
    request.custom_blocklist = {1, static_cast<std::uint16_t>(grok_.port())};
    auto result = dispatch(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Blocked by Port Director: Port " + std::to_string(grok_.port()) + " is user-blocked");
    EXPECT_EQ(requests_received(), 0u);
    EXPECT_TRUE(store_.reads().empty());
}

TEST_F(HostedDispatch, A443BlocklistRefusesEveryProviderAtItsRealAddress) {
    // Refused before any connection is tried, so the real addresses are safe to name here.
    const ServiceUrls real{"https://api.x.ai", "https://api.anthropic.com", "https://api.openai.com", "", ""};
    for (const char* channel : {"claude", "dream", "grok"}) {
        SCOPED_TRACE(channel);
        auto request = ask(channel);
        request.custom_blocklist = {443};
        auto result = dispatch_agent_request(request, store_, real);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Blocked by Port Director: Port 443 is user-blocked");
    }
    EXPECT_TRUE(store_.reads().empty());
}

TEST_F(HostedDispatch, WithoutAStoredKeyFailsAfterTheEgressCheckAndSendsNothing) {
    ASSERT_TRUE(delete_key(*keychain_, "openai").ok());
    auto result = dispatch(ask("dream"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No API key stored for openai");
    EXPECT_EQ(store_.reads(), std::vector<std::string>{"openai"});
    EXPECT_TRUE(dream_.requests().empty());

    // A blocked endpoint is reported first, even without a key.
    auto blocked = ask("dream");
    blocked.custom_blocklist = {static_cast<std::uint16_t>(dream_.port())};
    EXPECT_EQ(dispatch(blocked).error(), "Blocked by Port Director: Port " + std::to_string(dream_.port()) + " is user-blocked");
}

TEST_F(HostedDispatch, ReadsTheKeyAfreshOnEveryCall) {
    ASSERT_TRUE(dispatch(ask("grok")).ok());
    ASSERT_TRUE(store_key(*keychain_, "grok", "xai-rotated").ok());
    ASSERT_TRUE(dispatch(ask("grok")).ok());
    const auto received = grok_.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("Authorization"), "Bearer xai-test-grok");
    EXPECT_EQ(received[1].header("Authorization"), "Bearer xai-rotated");
}

TEST_F(HostedDispatch, ReportsANonSuccessStatusByItsNumberAlone) {
    for (int status : {400, 401, 403, 404, 429, 500, 503, 302}) {
        SCOPED_TRACE(status);
        claude_.answer(FakeResponse::json(status, R"({"error":{"message":"invalid x-api-key sk-ant-secret"}})"));
        auto result = dispatch(ask("claude"));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Provider error: " + std::to_string(status));
    }
}

TEST_F(HostedDispatch, ASuccessStatusWithABodyThatIsNotJsonIsABadProviderResponse) {
    const FakeResponse bodies[] = {
        FakeResponse::text(200, "<html><body>Bad gateway</body></html>"),
        FakeResponse::json(200, ""),
        FakeResponse::json(200, R"({"choices":[)"),
        FakeResponse::json(201, "hello"),
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.body);
        dream_.answer(body);
        auto result = dispatch(ask("dream"));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("Bad provider response: ")) << result.error();
        EXPECT_GT(result.error().size(), std::string("Bad provider response: ").size());
        EXPECT_EQ(result.error().find("Bad gateway"), std::string::npos) << "the body itself is never shown";
    }
}

TEST_F(HostedDispatch, FollowsAllowedRedirectsAndReportsRefusedOnesAsPortDirectorDecisions) {
    FakeModelServer elsewhere(ModelApi::Messages);
    struct Case {
        const char* what;
        int redirects;
        std::string target;
        std::vector<std::uint16_t> blocklist;
        std::optional<std::string> error;  // nothing: success
    };
    const Case cases[] = {
        {"one hop to an allowed URL", 1, elsewhere.url("/v1/messages"), {}, std::nullopt},
        {"five hops, the most that are followed", 5, elsewhere.url("/v1/messages"), {}, std::nullopt},
        {"to a standard blocked port", 1, "http://127.0.0.1:25/v1/messages", {},
         "Blocked by Port Director on redirect: Port 25 is standard blocked"},
        {"to a high-risk port after two allowed hops", 3, "http://localhost:8888/v1/messages", {},
         "Blocked by Port Director on redirect: Port 8888 is high-risk"},
        {"to another scheme", 1, "ftp://127.0.0.1/v1/messages", {},
         "Blocked by Port Director on redirect: Scheme 'ftp' is not permitted for agent traffic"},
        {"to a port on the user's list", 1, elsewhere.url("/v1/messages"), {static_cast<std::uint16_t>(elsewhere.port())},
         "Blocked by Port Director on redirect: Port " + std::to_string(elsewhere.port()) + " is user-blocked"},
        {"seven hops: the sixth redirect comes back as the answer", 7, elsewhere.url("/v1/messages"), {}, "Provider error: 307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        claude_.redirect_chain(c.redirects, c.target);
        auto request = ask("claude");
        request.custom_blocklist = c.blocklist;
        const auto before = elsewhere.requests().size();
        auto result = dispatch(request);
        if (!c.error) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(result->text, "hello");
            ASSERT_EQ(elsewhere.requests().size(), before + 1);
            // A 307 repeats the POST with its body.
            EXPECT_EQ(elsewhere.requests().back().body, claude_.chat_requests().back().body);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
            EXPECT_EQ(elsewhere.requests().size(), before);
        }
    }
}

TEST_F(HostedDispatch, ConnectionFailuresAndTimeOutsAreRequestFailures) {
    const auto dead = testing::unused_loopback_port();
    const ServiceUrls nowhere{"http://127.0.0.1:" + std::to_string(dead), "", "", "", ""};
    auto unreachable = dispatch_agent_request(ask("grok"), store_, nowhere);
    ASSERT_FALSE(unreachable.ok());
    EXPECT_TRUE(unreachable.error().starts_with("Request failed: ")) << unreachable.error();
    EXPECT_NE(unreachable.error().find(std::to_string(dead)), std::string::npos) << unreachable.error();

    // A server that never answers: the total time-out ends the call (shortened here from 120 s).
    dream_.answer(FakeResponse::json(200, "{}").after(60s));
    const auto started = std::chrono::steady_clock::now();
    auto silent = dispatch(ask("dream"), testing::egress_client_with_timeout(300ms));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(silent.ok());
    EXPECT_TRUE(silent.error().starts_with("Request failed: ")) << silent.error();
    EXPECT_NE(silent.error().find("timed out"), std::string::npos) << silent.error();
    EXPECT_LT(waited, 5s);

    // Nothing is left behind: the next call works.
    dream_.answer(FakeResponse::json(200, testing::success_body(ModelApi::ChatCompletions, "back", Usage{"1", "1"})));
    auto next = dispatch(ask("dream"));
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(next->text, "back");
}

TEST_F(HostedDispatch, AKeyOrSignatureThatIsNotAHeaderValueFailsTheSendWithoutShowingIt) {
    const std::string bad_key = "sk-proj-SECRET\r\nX-Injected: 1";
    ASSERT_TRUE(store_key(*keychain_, "openai", bad_key).ok());
    auto result = dispatch(ask("dream"));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("Request failed: ")) << result.error();
    EXPECT_EQ(result.error().find("SECRET"), std::string::npos) << result.error();
    EXPECT_TRUE(dream_.requests().empty());

    auto request = ask("claude");
    request.signature = "sig\nX-Injected: 1";
    request.public_key = "pk";
    auto signed_badly = dispatch(request);
    ASSERT_FALSE(signed_badly.ok());
    EXPECT_TRUE(signed_badly.error().starts_with("Request failed: ")) << signed_badly.error();
    EXPECT_EQ(signed_badly.error().find(kAnthropicKey), std::string::npos);
    EXPECT_TRUE(claude_.requests().empty());
}

}  // namespace
}  // namespace ombrix
