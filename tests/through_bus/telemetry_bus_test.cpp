// The five log commands through the real binary's terminal bus, with the data folder in a temp HOME.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fakes/fake_http_server.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::answer_for;
using testing::run_terminal_bus;

using testing::bus_request;

struct TelemetryBus : ::testing::Test {
    testing::TempDir home;
    std::filesystem::path data_home = home.path() / "share";
    std::filesystem::path log_file = data_home / "com.ombrix.toolbar" / "telemetry.jsonl";

    // Each call is its own bus run: task commands of one run may finish in any order.
    Json call(const char* command, Json args = Json::object()) {
        auto answers = run_terminal_bus({bus_request(1, command, std::move(args))}, testing::home_env(home.path()));
        return answer_for(answers, 1);
    }
    std::string file_text() {
        std::ifstream in(log_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

const char* kEventA = R"({"id":"a","created_at":"2024-05-01T10:00:00Z","session_id":"s1","model":"Claude-3",
    "event_type":"injection_blocked","tokens_consumed":12,"cost_usd":0.5,"rft_level":3,"wandb_mode":"LOCAL",
    "metadata":null,"unknown":true})";
const char* kEventB = R"({"id":"b","created_at":"2024-05-01T10:00:01Z","session_id":"s1","model":"grok",
    "event_type":"token_tick","tokens_consumed":7.25,"cost_usd":0,"rft_level":1,"wandb_mode":"LIVE",
    "metadata":{"z":1,"a":[2]}})";

TEST_F(TelemetryBus, TheFiveCommandsKeepAndServeTheLog) {
    EXPECT_EQ(call("append_telemetry", {{"events", Json::array()}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_FALSE(std::filesystem::exists(data_home / "com.ombrix.toolbar"));
    EXPECT_EQ(call("read_telemetry", {{"offset", 0}, {"limit", 10}}).dump(), R"({"id":1,"ok":{"rows":[],"total":0}})");

    EXPECT_EQ(call("telemetry_file_path").dump(), Json({{"id", 1}, {"ok", log_file.string()}}).dump());
    EXPECT_EQ(call("append_telemetry", {{"events", Json::array({Json::parse(kEventA), Json::parse(kEventB)})}}).dump(),
              R"({"id":1,"ok":null})");
    const std::string line_a =
        R"({"id":"a","created_at":"2024-05-01T10:00:00Z","session_id":"s1","model":"Claude-3","event_type":"injection_blocked","tokens_consumed":12.0,"cost_usd":0.5,"rft_level":3,"wandb_mode":"LOCAL"})";
    const std::string line_b =
        R"({"id":"b","created_at":"2024-05-01T10:00:01Z","session_id":"s1","model":"grok","event_type":"token_tick","tokens_consumed":7.25,"cost_usd":0.0,"rft_level":1,"wandb_mode":"LIVE","metadata":{"z":1,"a":[2]}})";
    EXPECT_EQ(file_text(), line_a + "\n" + line_b + "\n");

    EXPECT_EQ(call("read_telemetry", {{"offset", 0}, {"limit", 10}, {"modelFilter", nullptr}}).dump(),
              R"({"id":1,"ok":{"rows":[)" + line_b + "," + line_a + R"(],"total":2}})");
    EXPECT_EQ(call("read_telemetry", {{"offset", 0}, {"limit", 10}, {"modelFilter", "CLAU"}, {"category", "threats"}}).dump(),
              R"({"id":1,"ok":{"rows":[)" + line_a + R"(],"total":1}})");

    EXPECT_EQ(call("delete_telemetry_event", {{"id", "a"}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(file_text(), line_b + "\n");
    EXPECT_EQ(call("clear_telemetry").dump(), R"({"id":1,"ok":null})");
    EXPECT_FALSE(std::filesystem::exists(log_file));
    EXPECT_EQ(call("clear_telemetry").dump(), R"({"id":1,"ok":null})");
}

TEST_F(TelemetryBus, BadArgumentsFailBeforeAnythingIsWritten) {
    Json no_session = Json::parse(kEventA);
    no_session.erase("session_id");
    Json half_level = Json::parse(kEventA);
    half_level["rft_level"] = 1.5;
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"read_telemetry", {{"offset", 0}}, "command read_telemetry missing required key limit"},
        {"read_telemetry", {{"offset", -1}, {"limit", 1}},
         "invalid args `offset` for command `read_telemetry`: invalid value: integer `-1`, expected usize"},
        {"append_telemetry", {{"events", Json::array({Json::parse(kEventB), no_session})}},
         "invalid args `events` for command `append_telemetry`: event 1: missing field `session_id`"},
        {"append_telemetry", {{"events", Json::array({half_level})}},
         "invalid args `events` for command `append_telemetry`: event 0: invalid type: floating point `1.5`, "
         "expected u32 at key `rft_level`"},
        {"append_telemetry", {{"events", Json::parse(kEventB)}},
         "invalid args `events` for command `append_telemetry`: invalid type: map, expected a sequence"},
        {"delete_telemetry_event", Json::object(), "command delete_telemetry_event missing required key id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args).value("error", std::string("<no error>")), c.error) << c.args.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(log_file));
}

TEST_F(TelemetryBus, TheLogsFailuresComeBackAsTheirMessages) {
    std::filesystem::create_directories(log_file);  // the log's name is taken by a folder
    EXPECT_EQ(call("append_telemetry", {{"events", Json::array({Json::parse(kEventB)})}}).value("error", ""),
              "Could not open log: Is a directory");
    EXPECT_EQ(call("read_telemetry", {{"offset", 0}, {"limit", 1}}).value("error", ""),
              "Could not read log: Is a directory");
    EXPECT_EQ(call("clear_telemetry").value("error", ""), "Could not clear log: Is a directory");
}

// The SIEM forward through the bus, with its "Authorization" value kept in the real keyring.
TEST_F(TelemetryBus, PostSiemEventSendsTheStoredAuthorizationAndAnswersByStatus) {
    testing::FakeHttpServer receiver;
    receiver.on("POST", "/hook", testing::FakeResponse::json(204, ""));
    receiver.on("POST", "/denied", testing::FakeResponse::json(401, ""));
    Json event = Json::parse(kEventB);
    ASSERT_EQ(call("vault_store_key", {{"provider", "siem_webhook"}, {"key", "Splunk tok-1"}}).dump(),
              R"({"id":1,"ok":null})");
    EXPECT_EQ(call("post_siem_event", {{"url", receiver.url("/hook")}, {"event", event}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(call("post_siem_event", {{"url", receiver.url("/denied")}, {"event", event}}).value("error", ""),
              "SIEM endpoint returned 401");
    (void)call("vault_delete_key", {{"provider", "siem_webhook"}});
    EXPECT_EQ(call("post_siem_event", {{"url", receiver.url("/hook")}, {"event", event}}).dump(), R"({"id":1,"ok":null})");

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("authorization"), "Splunk tok-1");
    EXPECT_EQ(requests[0].body,
              R"({"event":{"cost_usd":0.0,"created_at":"2024-05-01T10:00:01Z","event_type":"token_tick","id":"b",)"
              R"("metadata":{"z":1,"a":[2]},"model":"grok","rft_level":1,"session_id":"s1","tokens_consumed":7.25,)"
              R"("wandb_mode":"LIVE"},"source":"ombrix"})");
    EXPECT_FALSE(requests[2].header("authorization").has_value());

    EXPECT_EQ(call("post_siem_event", {{"url", "http://127.0.0.1:25/hook"}, {"event", event}}).value("error", ""),
              "Blocked by Port Director: Port 25 is standard blocked");
    EXPECT_EQ(call("post_siem_event", {{"url", receiver.url("/hook")}}).value("error", ""),
              "command post_siem_event missing required key event");
}

TEST_F(TelemetryBus, StreamToWandbChecksItsInputThenNeedsAKey) {
    (void)call("vault_delete_key", {{"provider", "wandb"}});
    const Json events = Json::array({Json::parse(kEventA)});
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {{{"events", Json::array()}, {"sessionId", "s"}}, "nothing to send"},
        {{{"events", events}, {"sessionId", "s"}},
         "No W&B key in your vault \xE2\x80\x94 add one in Profile to stream LIVE."},
        {{{"events", events}}, "command stream_to_wandb missing required key sessionId"},
        {{{"events", Json::array({Json::object()})}, {"sessionId", "s"}},
         "invalid args `events` for command `stream_to_wandb`: event 0: missing field `id`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("stream_to_wandb", c.args).value("error", "<no error>"), c.error) << c.args.dump();
    }
}

}  // namespace
}  // namespace ombrix
