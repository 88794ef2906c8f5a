// The guards through the real program's terminal bus, tried as a hostile peer or a careless script
// would: bodies that are not UTF-8, hops that libcurl and the policy read differently, redirects from
// the telemetry receivers, proxy variables, steered .env paths, numbers and nesting the reader
// refuses. Every run must end with status 0 (run_terminal_bus_lines throws otherwise) and every
// answer line must be JSON.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_http_server.h"
#include "fakes/model_servers.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::FakeModelServer;
using testing::FakeResponse;
using testing::ModelApi;

std::string line(int id, const std::string& command, const Json& args) {
    return Json{{"id", id}, {"cmd", command}, {"args", args}}.dump();
}

// Runs the loopback build's bus in a fresh HOME and parses every answer; a line that is not JSON
// fails the test with the line.
struct GuardBus {
    testing::TempDir home;
    std::vector<std::string> env = testing::home_env(home.path());

    std::vector<Json> run(const std::vector<std::string>& lines) const {
        std::vector<Json> answers;
        for (const auto& text : testing::run_terminal_bus_lines(lines, env, OMBRIX_LOOPBACK_BINARY)) {
            auto parsed = Json::parse(text, nullptr, false);
            EXPECT_FALSE(parsed.is_discarded()) << "answer line is not JSON: " << text;
            if (!parsed.is_discarded()) answers.push_back(std::move(parsed));
        }
        return answers;
    }
};

std::string error_of(const std::vector<Json>& answers, int id) {
    const auto answer = testing::answer_for(answers, id);
    return answer.contains("error") ? answer["error"].get<std::string>() : "(answered " + answer.dump() + ")";
}

const std::string kAliveLine = line(99, "default_blocked_ports", Json::object());

void expect_alive(const std::vector<Json>& answers) {
    EXPECT_EQ(testing::answer_for(answers, 99).dump(), R"({"id":99,"ok":[22,23,25,465,587,3389,6667,6697]})");
}

TEST(GuardsBus, BodiesThatAreNotUtf8FailTheirCallWithoutQuotingThemAndTheProcessLives) {
    const std::string bad = "\"SECRET-BODY caf\xE9\"";
    FakeModelServer ollama(ModelApi::Ollama);
    ollama.answer(FakeResponse::json(200, R"({"message":{"content":)" + bad + R"(},"eval_count":1})"));
    FakeModelServer claude(ModelApi::Messages, OMBRIX_LOOPBACK_ANTHROPIC_PORT);
    claude.answer(FakeResponse::json(200, R"({"content":[{"text":)" + bad + R"(}]})"));
    FakeHttpServer wandb(OMBRIX_LOOPBACK_WANDB_REST_PORT);
    wandb.on("GET", "/api/v1/users/me", FakeResponse::json(200, R"({"entity":)" + bad + "}"));
    const Json event = Json::parse(R"({"id":"e","created_at":"t","session_id":"s","model":"m","event_type":"token_tick",
        "tokens_consumed":1,"cost_usd":0,"rft_level":1,"wandb_mode":"LIVE"})");

    GuardBus bus;
    const auto answers = bus.run({
        line(1, "vault_store_key", {{"provider", "anthropic"}, {"key", "sk-ant-guard"}}),
        line(2, "vault_store_key", {{"provider", "wandb"}, {"key", "wk-guard"}}),
        line(3, "dispatch_local_request", {{"channel", "ollama"}, {"port", ollama.port()}, {"model", "m"}, {"prompt", "p"}}),
        line(4, "dispatch_agent_request", {{"channel", "claude"}, {"prompt", "p"}}),
        line(5, "stream_to_wandb", {{"events", Json::array({event})}, {"sessionId", "s"}}),
        kAliveLine,
    });
    const std::pair<int, std::string> leads[] = {
        {3, "Bad response from local model: "},
        {4, "Bad provider response: "},
        {5, "error decoding response body: "},
    };
    for (const auto& [id, lead] : leads) {
        const auto error = error_of(answers, id);
        EXPECT_TRUE(error.starts_with(lead)) << error;
        EXPECT_NE(error.find("ill-formed UTF-8"), std::string::npos) << error;
        EXPECT_EQ(error.find("SECRET"), std::string::npos) << error;
    }
    expect_alive(answers);
}

TEST(GuardsBus, ABackslashRedirectCannotWalkTheKeyToAnotherHost) {
    FakeModelServer claude(ModelApi::Messages, OMBRIX_LOOPBACK_ANTHROPIC_PORT);
    const std::string port = std::to_string(OMBRIX_LOOPBACK_ANTHROPIC_PORT);
    claude.redirect_chain(1, "http://127.0.0.1:" + port + "\\@127.0.0.2:" + port + "/v1/messages");
    GuardBus bus;
    const auto answers = bus.run({
        line(1, "vault_store_key", {{"provider", "anthropic"}, {"key", "sk-ant-guard"}}),
        line(2, "dispatch_agent_request", {{"channel", "claude"}, {"prompt", "p"}}),
        kAliveLine,
    });
    EXPECT_EQ(error_of(answers, 2), "Blocked by Port Director on redirect: URL is read differently by the HTTP library");
    EXPECT_EQ(claude.requests().size(), 1u);
    expect_alive(answers);
}

TEST(GuardsBus, TelemetryReceiversCannotRedirectPastThePortDirector) {
    FakeHttpServer siem;
    siem.on("POST", "/hook", FakeResponse::redirect(307, "http://127.0.0.1:4444/"));
    FakeHttpServer wandb(OMBRIX_LOOPBACK_WANDB_REST_PORT);
    wandb.on("GET", "/api/v1/users/me", FakeResponse::redirect(307, "http://127.0.0.1:4444/"));
    const Json event = Json::parse(R"({"id":"e","created_at":"t","session_id":"s","model":"m","event_type":"token_tick",
        "tokens_consumed":1,"cost_usd":0,"rft_level":1,"wandb_mode":"LIVE"})");
    GuardBus bus;
    const auto answers = bus.run({
        line(1, "vault_store_key", {{"provider", "wandb"}, {"key", "wk-guard"}}),
        line(2, "post_siem_event", {{"url", siem.url("/hook")}, {"event", event}}),
        line(3, "stream_to_wandb", {{"events", Json::array({event})}, {"sessionId", "s"}}),
        kAliveLine,
    });
    EXPECT_EQ(error_of(answers, 2), "Blocked by Port Director on redirect: Port 4444 is high-risk");
    EXPECT_EQ(error_of(answers, 3), "Blocked by Port Director on redirect: Port 4444 is high-risk");
}

TEST(GuardsBus, ProxyVariablesDoNotRouteAroundThePolicy) {
    FakeModelServer runtime(ModelApi::OpenAiRuntime);
    FakeHttpServer proxy;
    GuardBus bus;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        bus.env.push_back(std::string(name) + "=" + proxy.url());
    }
    const auto answers = bus.run({
        line(1, "dispatch_local_request", {{"channel", "vllm"}, {"port", runtime.port()}, {"model", "m"}, {"prompt", "secret prompt"}}),
    });
    EXPECT_TRUE(testing::answer_for(answers, 1).contains("ok")) << testing::answer_for(answers, 1).dump();
    EXPECT_EQ(runtime.chat_requests().size(), 1u);
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(GuardsBus, EnvFilesThatCouldBlockOrExhaustAreRefusedAndNeverListed) {
    GuardBus bus;
    const fs::path projects = bus.home.path() / "Projects";
    fs::create_directories(projects / "fifo" / "sub");
    fs::create_directories(projects / "zero");
    fs::create_directories(projects / "big");
    ASSERT_EQ(::mkfifo((projects / "fifo" / ".env").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((projects / "fifo" / "sub" / ".env.local").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", projects / "zero" / ".env");
    std::ofstream(projects / "big" / ".env", std::ios::binary) << std::string(1024 * 1024 + 1, 'A');
    std::ofstream(bus.home.path() / "notes.txt") << "PRIVATE=1\n";
    std::ofstream(projects / ".env") << "KEY=ok\n";
    const auto path = [&](const fs::path& p) { return p.string(); };

    const auto answers = bus.run({
        line(1, "read_env_file", {{"path", path(bus.home.path() / "notes.txt") + std::string(1, '\0') + "/.env"}}),
        line(2, "read_env_file", {{"path", path(projects / "fifo" / ".env")}}),
        line(3, "read_env_file", {{"path", path(projects / "zero" / ".env")}}),
        line(4, "read_env_file", {{"path", path(projects / "big" / ".env")}}),
        line(5, "find_env_files", Json::object()),
        line(6, "read_env_file", {{"path", path(projects / ".env")}}),
    });
    const auto failed = [&](const fs::path& p, const char* why) { return "Failed to read " + p.string() + ": " + why; };
    EXPECT_TRUE(error_of(answers, 1).ends_with(": path contains a NUL byte")) << error_of(answers, 1);
    EXPECT_EQ(error_of(answers, 2), failed(projects / "fifo" / ".env", "not a regular file"));
    EXPECT_EQ(error_of(answers, 3), failed(projects / "zero" / ".env", "not a regular file"));
    EXPECT_EQ(error_of(answers, 4), failed(projects / "big" / ".env", "file is larger than 1 MiB"));
    EXPECT_EQ(testing::answer_for(answers, 5)["ok"], Json::array({path(projects / ".env"), path(projects / "big" / ".env")}));
    EXPECT_EQ(testing::answer_for(answers, 6)["ok"], Json({{"KEY", "ok"}}));
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(GuardsBus, NumbersAndNestingTheReaderRefusesGetAnErrorLineAndTheBusServesOn) {
    const std::string deep = nested(100000);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":1e400,"cmd":"default_blocked_ports","args":{}})", "Invalid request: number out of range"},
        {R"({"id":2,"cmd":"probe_local_port","args":{"port":1e400,"id":"x"}})", "Invalid request: number out of range"},
        {R"({"id":)" + deep + R"(,"cmd":"default_blocked_ports"})", "Invalid request: nesting deeper than 256 levels"},
        {R"({"id":4,"cmd":"default_blocked_ports","ignored":)" + deep + "}", "Invalid request: nesting deeper than 256 levels"},
        {R"({"id":5,"cmd":"append_telemetry","args":{"events":[{"metadata":)" + deep + "}]}}",
         "Invalid request: nesting deeper than 256 levels"},
        {"{\"id\":6,\"cmd\":\"default_blocked_ports\",\"args\":{\"k\":\"\xE9\"}}", "Invalid request: parse error"},
    };
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.first);
    lines.push_back(kAliveLine);
    GuardBus bus;
    const auto answers = bus.run(lines);
    ASSERT_EQ(answers.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A line the reader refuses has no id that could be trusted: its answer carries null.
        const auto& answer = answers[i];
        SCOPED_TRACE(cases[i].second);
        EXPECT_TRUE(answer["id"].is_null());
        EXPECT_TRUE(answer.value("error", "").starts_with(cases[i].second)) << answer.dump();
    }
    expect_alive(answers);
}

// The window and a script's `ombrix bus` share one log: a rewrite in one process must never drop
// what the other has just appended and acknowledged.
TEST(GuardsBus, TwoProcessesAppendingAndRewritingLoseNoAcknowledgedEvent) {
    constexpr int kEvents = 400;
    GuardBus bus;
    std::vector<std::string> appends;
    std::vector<std::string> deletes;
    for (int i = 0; i < kEvents; ++i) {
        Json event = Json::parse(R"({"created_at":"t","session_id":"s","model":"m","event_type":"token_tick",
            "tokens_consumed":1,"cost_usd":0,"rft_level":1,"wandb_mode":"LOCAL"})");
        event["id"] = "kept-" + std::to_string(i);
        appends.push_back(line(i, "append_telemetry", {{"events", Json::array({event})}}));
        deletes.push_back(line(i, "delete_telemetry_event", {{"id", "absent-" + std::to_string(i)}}));
    }
    auto appending = std::async(std::launch::async, [&] { return bus.run(appends); });
    auto rewriting = std::async(std::launch::async, [&] { return bus.run(deletes); });
    const auto appended = appending.get();
    const auto rewritten = rewriting.get();

    int acknowledged = 0;
    for (const auto& answer : appended) acknowledged += answer.contains("ok") ? 1 : 0;
    for (const auto& answer : rewritten) EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(acknowledged, kEvents);

    const auto page = bus.run({line(1, "read_telemetry", {{"offset", 0}, {"limit", 1000}})});
    const Json answer = testing::answer_for(page, 1);
    const auto& rows = answer["ok"]["rows"];
    std::set<std::string> ids;
    for (const auto& row : rows) ids.insert(row["id"].get<std::string>());
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEvents));
    // No writer's temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(bus.home.path() / "share" / "com.ombrix.toolbar")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace ombrix
