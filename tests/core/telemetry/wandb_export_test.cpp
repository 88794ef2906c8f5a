/*
 * Checks the W&B export path. First it tests the helpers alone: ISO text for a past instant, the
 * trace call id, the Basic authorization value and the per-model summary. Then it runs
 * stream_to_wandb end to end against one fake server standing in for both the REST and trace
 * services. stream_to_wandb looks up the user, opens a traced call with the batch summary as
 * inputs, closes it with the totals as output, and returns entity/project. The tests pin the
 * request order, the bodies, the entity choice and the step at which each failure stops.
 */
#include "core/telemetry/wandb_export.h"

#include <gtest/gtest.h>

#include "core/vault/vault.h"
#include "fakes/fake_http_server.h"
#include "memory_store.h"
#include "telemetry_fixtures.h"

namespace ombrix {
namespace {

using namespace std::chrono;
using testing::FakeHttpServer;
using testing::FakeResponse;
using testing::make_event;

// Builds an instant from whole days and seconds since the epoch, so cases can sit on calendar
// edges without parsing text.
system_clock::time_point utc(int days_since_epoch, int seconds_in_day, int millis = 0) {
    return system_clock::time_point(hours(24) * days_since_epoch + seconds(seconds_in_day) + milliseconds(millis));
}

// 2024-02-29 is day 19782 after the epoch.
const auto kLeapDay = utc(19782, 3, 250);

TEST(WandbTimeText, CountsBackFromNowOnTheGregorianCalendar) {
    struct Case {
        system_clock::time_point now;
        std::uint64_t ago;
        const char* text;
    } cases[] = {
        {kLeapDay, 0, "2024-02-29T00:00:03Z"},
        {kLeapDay, 5, "2024-02-28T23:59:58Z"},
        {utc(0, 0), 0, "1970-01-01T00:00:00Z"},
        {utc(0, 10), 11, "1970-01-01T00:00:00Z"},  // before the epoch: the epoch
        {system_clock::time_point(-seconds(5)), 0, "1970-01-01T00:00:00Z"},
        {utc(10957, 0), 1, "1999-12-31T23:59:59Z"},
        {utc(11017, 0), 1, "2000-02-29T23:59:59Z"},  // 2000 is a leap year
        {utc(47541, 0), 1, "2100-02-28T23:59:59Z"},  // 2100 is not
        {utc(84006, 0), 86401, "2199-12-30T23:59:59Z"},
    };
    // iso_secs_ago subtracts ago seconds from now, drops the milliseconds and clamps anything
    // before the epoch to the epoch. From the leap-day instant, 3.25 s past midnight, going 5 s
    // back lands at -1.75 s, which prints as 23:59:58 of the previous day.
    for (const auto& c : cases) EXPECT_EQ(iso_secs_ago(c.now, c.ago), c.text) << c.text;
}

TEST(WandbCallId, KeepsLettersDigitsUnderscoreAndDashThenTheMilliseconds) {
    struct Case {
        const char* session;
        std::string id;
    } cases[] = {
        {"sess_1_ab.c/d", "sess_1_ab_c_d_1709164803250"},
        {"A-z 9", "A-z_9_1709164803250"},
        {"s\xC3\xA9ss\xF0\x9F\x99\x82", "s_ss__1709164803250"},  // one '_' per character, not per byte
        {"", "_1709164803250"},
    };
    // The number after the last '_' is the instant in milliseconds: 19782 × 86400 = 1709164800 s,
    // plus 3 s and 250 ms, gives 1709164803250. Every character outside letters, digits, '_' and
    // '-' becomes a single '_'.
    for (const auto& c : cases) EXPECT_EQ(trace_call_id(c.session, kLeapDay), c.id) << c.session;
    // An instant before the epoch gives 0 milliseconds, not a negative number.
    EXPECT_EQ(trace_call_id("s", system_clock::time_point(-seconds(1))), "s_0");
}

TEST(WandbAuthorization, IsBasicWithTheKeyAsUserAndNoPassword) {
    // Inputs of length 3, 2, 4 and 0 end in two, no, one and two '=' signs, covering each padding
    // width.
    EXPECT_EQ(basic_auth("key"), "Basic a2V5Og==");
    EXPECT_EQ(basic_auth("ab"), "Basic YWI6");
    EXPECT_EQ(basic_auth("abcd"), "Basic YWJjZDo=");
    EXPECT_EQ(basic_auth(""), "Basic Og==");
}

TEST(WandbBatch, AddsUpPerModelAndTakesTheFirstLevel) {
    auto a = make_event("1", "claude"), b = make_event("2", "claude"), c = make_event("3", "grok");
    a.tokens_consumed = 10, b.tokens_consumed = 5, c.tokens_consumed = 3;
    a.rft_level = 4, b.rft_level = 1, c.rft_level = 5;
    // Tokens add over all events, and rft_level is the first event's (4, not the highest, 5).
    // model_breakdown is keyed by model in sorted order with cost summed, so claude has 0.25 +
    // 0.25.
    const auto batch = summarise({a, b, c});
    EXPECT_EQ(batch.total_tokens, 18.0);
    EXPECT_EQ(batch.event_count, 3u);
    EXPECT_EQ(batch.rft_level, 4u);
    EXPECT_EQ(batch.validation_passes, 2u);
    EXPECT_EQ(batch.model_breakdown.dump(), R"({"claude":{"cost_usd":0.5,"tokens":15.0},"grok":{"cost_usd":0.25,"tokens":3.0}})");
    // In the cases shown, validation_passes is the level minus 2, never below 0: level 3 gives 1,
    // level 5 gives 3, and levels 0 to 2 give 0.
    for (auto [level, passes] : {std::pair{0u, 0u}, {1u, 0u}, {2u, 0u}, {3u, 1u}, {5u, 3u}}) {
        a.rft_level = level;
        EXPECT_EQ(summarise({a}).validation_passes, passes) << level;
    }
}

// A W&B substitute answering all three calls, and a vault holding a W&B key.
struct WandbSetup {
    FakeHttpServer server;
    testing::MemoryStore store;
    ServiceUrls urls;
    std::vector<TelemetryEvent> events;

    // The REST base is the server root and the trace base its /trace path, so one fake serves
    // both. The 0.123456789 cost shows how totals are rounded.
    WandbSetup() {
        urls.wandb_rest = server.url();
        urls.wandb_trace = server.url("/trace");
        (void)store_key(store, "wandb", "wk-123");
        server.on("GET", "/api/v1/users/me", FakeResponse::json(200, R"({"username":"acme","entity":null})"));
        server.on("POST", "/trace/call/start", FakeResponse::json(200, "{}"));
        server.on("POST", "/trace/call/end", FakeResponse::json(200, "{}"));
        auto a = make_event("1", "claude"), b = make_event("2", "claude"), c = make_event("3", "grok");
        a.tokens_consumed = 10, b.tokens_consumed = 5, c.tokens_consumed = 3;
        a.cost_usd = 0.123456789, b.cost_usd = 0, c.cost_usd = 0;
        a.rft_level = 4, b.rft_level = 1;
        events = {a, b, c};
    }
    Result<std::string> stream(const std::string& session = "sess_1_ab.c/d") {
        // The clock always returns the leap-day instant, which fixes every id and timestamp in the
        // bodies.
        return stream_to_wandb(store, urls, events, session, [] { return kLeapDay; });
    }
};

struct WandbExport : ::testing::Test, WandbSetup {};

TEST_F(WandbExport, SendsTheUserLookupThenOpensAndClosesOneTracedCall) {
    auto project = stream();
    ASSERT_TRUE(project.ok()) << project.error();
    EXPECT_EQ(*project, "acme/ombrix-toolbar");

    const auto requests = server.requests();
    // There are exactly three requests in this order: the lookup must succeed before the call
    // opens, and the close comes last.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /api/v1/users/me");
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /trace/call/start");
    EXPECT_EQ(requests[2].method + " " + requests[2].path, "POST /trace/call/end");
    for (const auto& request : requests) {
        // Each request carries Basic authorization built from the stored key, and none carries a
        // User-Agent header.
        EXPECT_EQ(request.header("authorization"), "Basic d2stMTIzOg==") << request.path;
        EXPECT_FALSE(request.header("user-agent").has_value()) << request.path;
    }
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    // started_at is five seconds before the clock's instant. The inputs carry the raw session id,
    // while the call id is the sanitised one.
    EXPECT_EQ(requests[1].body,
              R"({"start":{"id":"sess_1_ab_c_d_1709164803250","inputs":{"event_count":3,)"
              R"("model_breakdown":{"claude":{"cost_usd":0.123456789,"tokens":15.0},"grok":{"cost_usd":0.0,"tokens":3.0}},)"
              R"("models_active":["claude","grok"],"rft_level":4,"session_id":"sess_1_ab.c/d","validation_passes":2},)"
              R"("op_name":"ombrix:session_batch","project_id":"acme/ombrix-toolbar","started_at":"2024-02-28T23:59:58Z"}})");
    // ended_at is the clock's instant itself. total_cost_usd is rounded to eight decimals, so
    // 0.123456789 becomes 0.12345679, while the breakdown keeps the full value.
    EXPECT_EQ(requests[2].body,
              R"({"end":{"ended_at":"2024-02-29T00:00:03Z","id":"sess_1_ab_c_d_1709164803250","output":{)"
              R"("model_breakdown":{"claude":{"cost_usd":0.123456789,"tokens":15.0},"grok":{"cost_usd":0.0,"tokens":3.0}},)"
              R"("rft_level":4,"total_cost_usd":0.12345679,"total_tokens":18.0,"validation_passes":2},)"
              R"("summary":{"usage":{"total_tokens":18.0},"weave":{"status":"success"}}}})");
}

TEST_F(WandbExport, TheEntityIsTheFirstOfEntityUsernameNameThatHoldsAString) {
    struct Case {
        const char* user;
        const char* project;
    } cases[] = {
        {R"({"entity":"team","username":"u","name":"n"})", "team/ombrix-toolbar"},
        {R"({"entity":5,"username":"u"})", "u/ombrix-toolbar"},
        {R"({"name":""})", "/ombrix-toolbar"},
        {R"({"entity":null,"username":["x"],"name":{"a":1}})", "unknown/ombrix-toolbar"},
        {R"([1,2])", "unknown/ombrix-toolbar"},
        {R"("acme")", "unknown/ombrix-toolbar"},
    };
    // A field counts only if it holds a string, even an empty one. When none does, or the record
    // is not an object, the entity is unknown.
    for (const auto& c : cases) {
        server.on("GET", "/api/v1/users/me", FakeResponse::json(200, c.user));
        auto project = stream();
        ASSERT_TRUE(project.ok()) << c.user << ": " << project.error();
        EXPECT_EQ(*project, c.project) << c.user;
    }
}

TEST_F(WandbExport, FailuresStopAtTheStepThatFailedWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(WandbSetup&)> arrange;
        std::string message;  // a message ending in ": " is a prefix
        std::size_t requests;
    } cases[] = {
        {"no events", [](WandbSetup& t) { t.events.clear(); }, "nothing to send", 0},
        {"no key", [](WandbSetup& t) { (void)delete_key(t.store, "wandb"); },
         "No W&B key in your vault \xE2\x80\x94 add one in Profile to stream LIVE.", 0},
        {"vault unreachable", [](WandbSetup& t) { t.store.unavailable = true; },
         "No W&B key in your vault \xE2\x80\x94 add one in Profile to stream LIVE.", 0},
        {"key refused", [](WandbSetup& t) { t.server.on("GET", "/api/v1/users/me", FakeResponse::json(401, "{}")); },
         "W&B rejected the key (401)", 1},
        {"user record not JSON",
         [](WandbSetup& t) { t.server.on("GET", "/api/v1/users/me", FakeResponse::text(200, "<html>")); },
         "error decoding response body: ", 1},
        {"REST service unreachable",
         [](WandbSetup& t) { t.urls.wandb_rest = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()); },
         "Could not reach W&B: ", 0},
        {"trace start refused",
         [](WandbSetup& t) { t.server.on("POST", "/trace/call/start", FakeResponse::json(500, "{}")); },
         "W&B trace start rejected (500)", 2},
        {"trace service unreachable",
         [](WandbSetup& t) {
             // A loopback port expected to have no listener makes the trace start fail at the
             // transport level after the lookup has succeeded.
             t.urls.wandb_trace = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
         },
         "W&B trace start failed: ", 1},
    };
    for (const auto& c : cases) {
        // Each case builds its own setup, so one arrangement cannot affect the next.
        WandbSetup t;
        c.arrange(t);
        auto project = t.stream();
        ASSERT_FALSE(project.ok()) << c.name;
        if (c.message.ends_with(": ")) EXPECT_EQ(project.error().rfind(c.message, 0), 0u) << c.name << ": " << project.error();
        else EXPECT_EQ(project.error(), c.message) << c.name;
        // The count shows how far the call got. It is zero when the failure is found before any
        // network use, including an unreachable vault, which reads as no key. It is one when the
        // lookup fails or the trace service cannot be reached, and two when the trace start is
        // refused.
        EXPECT_EQ(t.server.requests().size(), c.requests) << c.name;
    }
}

TEST_F(WandbExport, AFailedCloseStillAnswersTheProject) {
    // A refused close does not fail the export: the project is still returned for both 500 and
    // 404.
    for (int status : {500, 404}) {
        server.on("POST", "/trace/call/end", FakeResponse::json(status, "{}"));
        auto project = stream();
        ASSERT_TRUE(project.ok()) << status << ": " << project.error();
        EXPECT_EQ(*project, "acme/ombrix-toolbar");
    }
}

}  // namespace
}  // namespace ombrix
