/*
 * Tests the local-runtime probe. extract_model_names reads names from a JSON answer in one of two
 * listing shapes. probe_local_port sends a single bare GET to the listing path for a known runtime
 * id, then returns either a ProbeResult or an error sentence. Each probe test runs a
 * FakeHttpServer on loopback and checks both the result and the requests that server recorded, so
 * a refused id or a blocked port must leave that record empty. scan_runtimes walks a table of
 * LocalRuntime rows in order, probing one row at a time, and reports each row as online or offline
 * without giving a reason; scan_local_ports does the same over KNOWN_LOCAL_RUNTIMES.
 */
#include "core/discovery/local_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_http_server.h"

namespace ombrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeResponse;
using Names = std::vector<std::string>;

// A listing in the "models" / "name" shape, served on /api/tags.
constexpr const char* kOllamaTags = R"({"models":[{"name":"llama3:8b"},{"name":"qwen2:7b"}]})";
// A listing in the "data" / "id" shape, served on /v1/models. Its names differ from the other
// fixture's, so a test can tell which listing was read.
constexpr const char* kOpenAiModels = R"({"object":"list","data":[{"id":"mistral-7b"},{"id":"phi-3"}]})";

// Narrows the fake server's port to std::uint16_t, the type that probe_local_port and LocalRuntime
// take.
std::uint16_t port_of(const FakeHttpServer& server) { return static_cast<std::uint16_t>(server.port()); }

// Elapsed time on the monotonic clock, as fractional seconds, for the time-out bounds below.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A "models" value that is an array is read for string "name" fields; otherwise a "data" array is
// read for string "id" fields. Entries that are not objects, or whose field is missing or not a
// string, are skipped: the third case keeps only "a" and "d" of five entries. A "models" value
// that is not an array falls through to "data", so the seventh case yields "y" and ignores "z".
// Top-level arrays, bare strings and {} yield nothing.
TEST(ExtractModelNames, TheAnswersShapeDecides) {
    struct Case {
        const char* answer;
        Names names;
    } cases[] = {
        {kOllamaTags, {"llama3:8b", "qwen2:7b"}},
        {kOpenAiModels, {"mistral-7b", "phi-3"}},
        {R"({"models":[{"name":"a"},"b",{"name":7},{"model":"c"},{"name":"d"}]})", {"a", "d"}},
        {R"({"data":[{"id":"a"},{"id":null},["b"],{"id":"c"}]})", {"a", "c"}},
        // A models list wins over data, even when it yields nothing.
        {R"({"models":[{"id":"x"}],"data":[{"id":"y"}]})", {}},
        {R"({"models":[],"data":[{"id":"y"}]})", {}},
        {R"({"models":{"name":"x"},"data":[{"id":"y"},{"name":"z"}]})", {"y"}},
        {R"({"data":{"id":"y"}})", {}},
        {R"([{"name":"x"}])", {}},
        {R"("models")", {}},
        {"{}", {}},
    };
    // The cases share one loop, so the raw answer is printed to name the one that failed.
    for (const auto& c : cases) EXPECT_EQ(extract_model_names(Json::parse(c.answer)), c.names) << c.answer;
}

// The dumped text is compared, not parsed values, so to_json must emit id, label, port, online and
// models in exactly this order.
TEST(ProbeResultJson, KeepsItsFieldOrder) {
    const ProbeResult result{"ollama", "Ollama", 11434, true, {"llama3"}};
    EXPECT_EQ(to_json(result).dump(),
              R"({"id":"ollama","label":"Ollama","port":11434,"online":true,"models":["llama3"]})");
}

// One server answers both listing paths, so the path each id uses is proven by the request the
// server recorded, not by which path happened to answer. The label comes from the id, for example
// "lmstudio" gives "LM Studio".
TEST(ProbeLocalPort, ConfirmsARuntimeWithItsModels) {
    FakeHttpServer server;
    server.on("GET", "/api/tags", FakeResponse::json(200, kOllamaTags));
    server.on("GET", "/v1/models", FakeResponse::json(200, kOpenAiModels));
    struct Case {
        const char* id;
        const char* label;
        const char* path;
        Names models;
    } cases[] = {
        {"ollama", "Ollama", "/api/tags", {"llama3:8b", "qwen2:7b"}},
        {"lmstudio", "LM Studio", "/v1/models", {"mistral-7b", "phi-3"}},
        {"vllm", "vLLM", "/v1/models", {"mistral-7b", "phi-3"}},
    };
    for (const auto& c : cases) {
        // Taking the count before each probe lets the loop require exactly one new request per
        // case on the shared server.
        const auto before = server.requests().size();
        auto result = probe_local_port(port_of(server), c.id);
        ASSERT_TRUE(result.ok()) << c.id << ": " << result.error();
        EXPECT_EQ(to_json(*result), to_json(ProbeResult{c.id, c.label, port_of(server), true, c.models})) << c.id;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.id;
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().path, c.path);
        EXPECT_EQ(requests.back().body, "");
        EXPECT_FALSE(requests.back().header("authorization").has_value());
        EXPECT_FALSE(requests.back().header("user-agent").has_value());
    }
}

// The listing shape is chosen from the answer, not from the id: an "lmstudio" probe on /v1/models
// still reads a "models" / "name" body.
TEST(ProbeLocalPort, AnOllamaStyleListIsReadFromAnyRuntime) {
    FakeHttpServer server;
    server.on("GET", "/v1/models", FakeResponse::json(200, kOllamaTags));
    auto result = probe_local_port(port_of(server), "lmstudio");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->id, "lmstudio");
    EXPECT_EQ(result->label, "LM Studio");
    EXPECT_EQ(result->models, (Names{"llama3:8b", "qwen2:7b"}));
}

// Both of the first server's answers are 200. Yet an empty list on /api/tags and an HTML page on
// /v1/models both report "no models loaded", so an unparseable body counts as no models. The
// second server knows only /api/tags and answers it with a 302 pointing at the first server, so
// any other path gets a 404.
TEST(ProbeLocalPort, SaysWhatIsWrongWithTheServer) {
    FakeHttpServer server;
    server.on("GET", "/api/tags", FakeResponse::json(200, R"({"models":[]})"));
    server.on("GET", "/v1/models", FakeResponse::text(200, "<html>not json</html>"));
    FakeHttpServer redirecting;
    redirecting.on("GET", "/api/tags", FakeResponse::redirect(302, server.url("/api/tags")));
    const auto p = std::to_string(server.port());
    const auto r = std::to_string(redirecting.port());
    struct Case {
        std::uint16_t port;
        const char* id;
        std::string error;
    } cases[] = {
        {port_of(server), "ollama", "Ollama is on port " + p + " but has no models loaded."},
        {port_of(server), "vllm", "vLLM is on port " + p + " but has no models loaded."},
        // Nothing answers /api/tags on a server that only speaks the other dialect.
        {port_of(redirecting), "lmstudio", "Port " + r + " answered 404 \xE2\x80\x94 is that the right port?"},
        // A redirect is not followed: it could lead past the egress check.
        {port_of(redirecting), "ollama", "Port " + r + " answered 302 \xE2\x80\x94 is that the right port?"},
    };
    for (const auto& c : cases) {
        auto result = probe_local_port(c.port, c.id);
        ASSERT_FALSE(result.ok()) << c.id << " on " << c.port;
        EXPECT_EQ(result.error(), c.error);
    }
    // Only the "ollama" and "vllm" cases reach this server, one request each.
    EXPECT_EQ(server.requests().size(), 2u);  // the redirect's target was never asked
}

// Ids are matched case-sensitively, so "Ollama" and the empty id are unknown. Ports 22 and 8888
// fail the egress check. Both kinds of refusal happen before any connection, so the server ready
// on /v1/models records nothing.
TEST(ProbeLocalPort, RefusesBeforeSendingAnything) {
    FakeHttpServer server;
    server.on("GET", "/v1/models", FakeResponse::json(200, kOpenAiModels));
    struct Case {
        std::uint16_t port;
        const char* id;
        const char* error;
    } cases[] = {
        {port_of(server), "tgwui", "Unknown local runtime: tgwui"},
        {port_of(server), "Ollama", "Unknown local runtime: Ollama"},
        {port_of(server), "", "Unknown local runtime: "},
        {22, "ollama", "Blocked by Port Director: Port 22 is standard blocked"},
        {8888, "vllm", "Blocked by Port Director: Port 8888 is high-risk"},
    };
    for (const auto& c : cases) {
        auto result = probe_local_port(c.port, c.id);
        ASSERT_FALSE(result.ok()) << c.id << " on " << c.port;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(ProbeLocalPort, GivesUpWithinItsTimeOut) {
    // A loopback port that nothing listens on. The connection is refused at once, so the probe
    // must fail well under 1.5 s.
    const auto dead = static_cast<std::uint16_t>(testing::unused_loopback_port());
    auto start = std::chrono::steady_clock::now();
    auto refused = probe_local_port(dead, "ollama");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Nothing answered on port " + std::to_string(dead) + ": ")) << refused.error();
    EXPECT_LT(seconds_since(start), 1.5);

    FakeHttpServer slow;
    // The answer is delayed 5 s. The bounds on `took` place the probe's own time-out between 1.4
    // and 3.0 s, far below that delay. Both failures share the "Nothing answered on port N: "
    // lead-in, followed by the transport's reason.
    slow.on("GET", "/api/tags", FakeResponse::json(200, kOllamaTags).after(5s));
    start = std::chrono::steady_clock::now();
    auto timed_out = probe_local_port(port_of(slow), "ollama");
    const double took = seconds_since(start);
    ASSERT_FALSE(timed_out.ok());
    EXPECT_TRUE(timed_out.error().starts_with("Nothing answered on port " + std::to_string(slow.port()) + ": "))
        << timed_out.error();
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 3.0);
}

// The table carries its own ports and paths, without the leading slash, so scan_runtimes is driven
// without the fixed defaults. A 200 counts as online even with an empty list or an HTML body. A
// 404 is offline even though its body lists models, and so is a dead port. Both "vllm" rows are
// reported, in table order.
TEST(ScanRuntimes, ReportsEachRuntimeInTableOrderWithoutReasons) {
    FakeHttpServer empty_ollama;
    empty_ollama.on("GET", "/api/tags", FakeResponse::json(200, R"({"models":[]})"));
    FakeHttpServer not_found;  // answers 404 with a body that lists models: it must not be read
    not_found.on("GET", "/v1/models", FakeResponse::json(404, kOpenAiModels));
    FakeHttpServer html;
    html.on("GET", "/v1/models", FakeResponse::text(200, "<html></html>"));
    FakeHttpServer models;
    models.on("GET", "/v1/models", FakeResponse::json(200, kOpenAiModels));
    const auto dead = static_cast<std::uint16_t>(testing::unused_loopback_port());
    const LocalRuntime table[] = {
        {"ollama", "Ollama", port_of(empty_ollama), "api/tags"},
        {"lmstudio", "LM Studio", port_of(not_found), "v1/models"},
        {"vllm", "vLLM", port_of(html), "v1/models"},
        {"tgwui", "Text Gen WebUI", dead, "v1/models"},
        {"vllm", "vLLM", port_of(models), "v1/models"},
    };
    // The scan as a whole succeeds even though two rows fail: each failure becomes an online=false
    // row, not an error.
    auto results = scan_runtimes(table);
    ASSERT_TRUE(results.ok()) << results.error();
    Json answer = Json::array();
    for (const auto& result : *results) answer.push_back(to_json(result));
    const Json expected = Json::array({
        to_json({"ollama", "Ollama", port_of(empty_ollama), true, {}}),
        to_json({"lmstudio", "LM Studio", port_of(not_found), false, {}}),
        to_json({"vllm", "vLLM", port_of(html), true, {}}),
        to_json({"tgwui", "Text Gen WebUI", dead, false, {}}),
        to_json({"vllm", "vLLM", port_of(models), true, {"mistral-7b", "phi-3"}}),
    });
    EXPECT_EQ(answer, expected);
}

// Every row hits a server that waits 3 s, so each probe abandons its step and all four come back
// offline. Probes run side by side would finish in about half a second and fail the 1.9 s lower
// bound.
TEST(ScanRuntimes, EachStepGivesUpAfterHalfASecond) {
    FakeHttpServer slow;
    slow.on("GET", "/api/tags", FakeResponse::json(200, kOllamaTags).after(3s));
    slow.on("GET", "/v1/models", FakeResponse::json(200, kOpenAiModels).after(3s));
    const LocalRuntime table[] = {
        {"ollama", "Ollama", port_of(slow), "api/tags"},
        {"lmstudio", "LM Studio", port_of(slow), "v1/models"},
        {"vllm", "vLLM", port_of(slow), "v1/models"},
        {"tgwui", "Text Gen WebUI", port_of(slow), "v1/models"},
    };
    const auto start = std::chrono::steady_clock::now();
    auto results = scan_runtimes(table);
    const double took = seconds_since(start);
    ASSERT_TRUE(results.ok()) << results.error();
    for (const auto& result : *results) EXPECT_FALSE(result.online) << result.id;
    // Strictly one after the other: four half-second steps.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.5);
}

// This runs against whatever answers on the machine's real ports, so only order, id, label and
// port are checked, never online or models.
TEST(ScanLocalPorts, AnswersTheFourKnownRuntimesInOrder) {
    auto results = scan_local_ports();
    ASSERT_TRUE(results.ok()) << results.error();
    ASSERT_EQ(results->size(), KNOWN_LOCAL_RUNTIMES.size());
    for (std::size_t i = 0; i < KNOWN_LOCAL_RUNTIMES.size(); ++i) {
        EXPECT_EQ((*results)[i].id, KNOWN_LOCAL_RUNTIMES[i].id);
        EXPECT_EQ((*results)[i].label, KNOWN_LOCAL_RUNTIMES[i].label);
        EXPECT_EQ((*results)[i].port, KNOWN_LOCAL_RUNTIMES[i].port);
    }
}

}  // namespace
}  // namespace ombrix
