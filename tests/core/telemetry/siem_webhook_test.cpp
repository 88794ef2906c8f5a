/*
 * Drives post_siem_event against a fake HTTP receiver and an in-memory vault. It checks the JSON
 * body posted, the Authorization header taken from the vault, how the reply status is read, and
 * that the egress policy and an unreachable receiver each become an error. Every assertion reads
 * back what the fake server recorded, so it sees exactly the bytes and headers that left the call.
 */
#include "core/telemetry/siem_webhook.h"

#include <gtest/gtest.h>

#include "core/vault/vault.h"
#include "fakes/fake_http_server.h"
#include "memory_store.h"
#include "telemetry_fixtures.h"

namespace ombrix {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;
using testing::make_event;

// The receiver answers every POST to /hook with 200 unless a test overrides the route, and the
// store starts empty.
struct SiemWebhook : ::testing::Test {
    FakeHttpServer server;
    testing::MemoryStore store;
    SiemWebhook() { server.on("POST", "/hook", FakeResponse::json(200, "")); }
};

TEST_F(SiemWebhook, PostsTheEventWithAlphabeticalKeysAndTheSource) {
    auto event = make_event("e1");
    // The metadata has z before a, and the expected body keeps that order while the event's own
    // fields come out sorted.
    event.metadata = Json::parse(R"({"z":1,"a":{"y":null,"b":[1.5]}})");
    ASSERT_TRUE(post_siem_event(store, server.url("/hook"), event).ok());
    // With metadata reset, the second body leaves out the metadata key entirely rather than
    // sending null.
    event.metadata.reset();
    ASSERT_TRUE(post_siem_event(store, server.url("/hook"), event).ok());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // tokens_consumed was set from the integer 12 but is written as 12.0, while rft_level stays 3,
    // so the two fields serialise as different number kinds.
    EXPECT_EQ(requests[0].body,
              R"({"event":{"cost_usd":0.25,"created_at":"2024-05-01T10:00:00Z","event_type":"token_tick","id":"e1",)"
              R"("metadata":{"z":1,"a":{"y":null,"b":[1.5]}},"model":"claude","rft_level":3,"session_id":"session-1",)"
              R"("tokens_consumed":12.0,"wandb_mode":"LOCAL"},"source":"ombrix"})");
    EXPECT_EQ(requests[1].body,
              R"({"event":{"cost_usd":0.25,"created_at":"2024-05-01T10:00:00Z","event_type":"token_tick","id":"e1",)"
              R"("model":"claude","rft_level":3,"session_id":"session-1","tokens_consumed":12.0,"wandb_mode":"LOCAL"},)"
              R"("source":"ombrix"})");
}

TEST_F(SiemWebhook, SendsTheStoredAuthorizationExactlyOrNone) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool vault_down;
        std::optional<std::string> header;
    } cases[] = {
        {"nothing stored", std::nullopt, false, std::nullopt},
        {"only spaces", "   ", false, std::nullopt},
        {"only Unicode spaces", "\xC2\xA0\xE2\x80\x83\t", false, std::nullopt},
        {"scheme word and token", "Splunk 12ab-34cd", false, "Splunk 12ab-34cd"},
        {"kept as typed", "Bearer  tok\t2", false, "Bearer  tok\t2"},
        {"vault unreachable", "Splunk x", true, std::nullopt},
    };
    // Each case gets a fresh receiver and vault, so no stored key or recorded request carries over
    // between cases.
    for (const auto& c : cases) {
        FakeHttpServer receiver;
        receiver.on("POST", "/hook", FakeResponse::json(204, ""));
        testing::MemoryStore vault;
        // The key is stored under siem_webhook. Values that are only white space, ASCII or
        // Unicode, send no header. Anything else is sent byte for byte, inner double space and tab
        // included.
        if (c.stored) (void)store_key(vault, "siem_webhook", *c.stored);
        vault.unavailable = c.vault_down;
        auto posted = post_siem_event(vault, receiver.url("/hook"), make_event("e"));
        // Every case must still post, even with the vault down: a missing or unreadable key only
        // drops the header.
        ASSERT_TRUE(posted.ok()) << c.name << ": " << posted.error();
        ASSERT_EQ(receiver.requests().size(), 1u) << c.name;
        EXPECT_EQ(receiver.requests()[0].header("authorization"), c.header) << c.name;
    }
}

TEST_F(SiemWebhook, AnswersBySuccessStatusAndNamesAnyOther) {
    struct Case {
        int status;
        std::optional<std::string> error;
    } cases[] = {
        {200, std::nullopt}, {204, std::nullopt}, {299, std::nullopt},
        {301, "SIEM endpoint returned 301"},  // a redirect without a Location is a final answer
        {401, "SIEM endpoint returned 401"},    {500, "SIEM endpoint returned 500"},
    };
    for (const auto& c : cases) {
        // Re-registering the route replaces the reply for each case. Statuses 200 through 299
        // succeed, and any other status is an error naming only the number, never the response
        // body.
        server.on("POST", "/hook", FakeResponse::text(c.status, "body never shown"));
        auto posted = post_siem_event(store, server.url("/hook"), make_event("e"));
        EXPECT_EQ(posted.ok() ? std::nullopt : std::optional(posted.error()), c.error) << c.status;
    }
}

TEST_F(SiemWebhook, TheEgressPolicyRefusesBeforeAnythingIsSent) {
    struct Case {
        std::string url;
        std::string error;
    } cases[] = {
        {"http://127.0.0.1:22/hook", "Blocked by Port Director: Port 22 is standard blocked"},
        {"http://127.0.0.1:4444/hook", "Blocked by Port Director: Port 4444 is high-risk"},
        {"ftp://127.0.0.1/hook", "Blocked by Port Director: Scheme 'ftp' is not permitted for agent traffic"},
    };
    for (const auto& c : cases) {
        auto posted = post_siem_event(store, c.url, make_event("e"));
        ASSERT_FALSE(posted.ok()) << c.url;
        EXPECT_EQ(posted.error(), c.error);
    }
    // The unparseable URL is checked by prefix only.
    auto unparseable = post_siem_event(store, "not a url", make_event("e"));
    ASSERT_FALSE(unparseable.ok());
    EXPECT_EQ(unparseable.error().rfind("Blocked by Port Director: Unparseable URL: ", 0), 0u) << unparseable.error();
    // The fixture receiver recorded nothing across all four refusals.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SiemWebhook, AReceiverThatCannotBeReachedFailsTheCall) {
    // A loopback port expected to have no listener makes the connection itself fail, so the error
    // carries the transport prefix rather than a status.
    const auto url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/hook";
    auto posted = post_siem_event(store, url, make_event("e"));
    ASSERT_FALSE(posted.ok());
    EXPECT_EQ(posted.error().rfind("SIEM POST failed: ", 0), 0u) << posted.error();
}

}  // namespace
}  // namespace ombrix
