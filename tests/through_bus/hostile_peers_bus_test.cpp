// Peers that never stop, or stop oddly, through the real program's terminal bus: a body that never
// ends, a call cancelled while the server is silent, a stream that stays open after its last event.
// And what the program leaves on disk: the data folder and every file in it are the user's alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/stream_server.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BusProcess;
using testing::dialect_stream;
using testing::ModelApi;
using testing::StreamPiece;
using testing::StreamScript;
using testing::StreamServer;

Json local(const char* channel, int port) {
    return Json{{"channel", channel}, {"port", port}, {"model", "m"}, {"prompt", "hello"}};
}

// The answer line of request `id`; event lines and other calls' lines are skipped.
Json answer_of(BusProcess& bus, int id, std::chrono::milliseconds limit) {
    for (;;) {
        Json line = bus.next_answer(limit);
        if (line.value("id", Json()) == Json(id) && !line.contains("event")) return line;
    }
}

std::string error_of(const Json& answer) { return answer.contains("error") ? answer["error"].get<std::string>() : "(no error) " + answer.dump(); }

// A JSON body that starts well and never ends: 1 MiB pieces far past any answer, then silence.
StreamScript endless_json_body() {
    StreamScript script;
    script.content_type = "application/json";
    script.pieces.push_back({R"({"choices":[{"message":{"content":")", 0ms});
    for (int i = 0; i < 12; ++i) script.pieces.push_back({std::string(1024 * 1024, 'x'), 0ms});
    script.end = StreamScript::End::Hang;
    return script;
}

TEST(HostilePeersBus, ANonStreamingBodyPastItsLimitFailsAtTheLimitAndClosesTheConnection) {
    StreamServer runtime;
    runtime.answer(endless_json_body());
    BusProcess bus(OMBRIX_BINARY);
    bus.send(testing::bus_request(1, "dispatch_local_request", local("vllm", runtime.port())));
    // Without the limit the call would hold everything until the two-minute time-out.
    EXPECT_EQ(error_of(answer_of(bus, 1, 60s)), "Bad response from local model: response body larger than 8 MiB");
    EXPECT_TRUE(runtime.wait_for_close(10s)) << "the connection was left open";
}

TEST(HostilePeersBus, CancellingANonStreamingCallStopsItAtOnceAndClosesTheConnection) {
    StreamServer runtime;
    StreamScript silent;
    silent.content_type = "application/json";
    silent.pieces.push_back({"{", 0ms});
    silent.end = StreamScript::End::Hang;
    runtime.answer(silent);
    BusProcess bus(OMBRIX_BINARY);
    bus.send(testing::bus_request(1, "dispatch_local_request", local("lmstudio", runtime.port())));
    while (runtime.written().empty()) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(bus.call(2, "cancel_call", {{"id", 1}}).dump(), R"({"id":2,"ok":null})");
    EXPECT_EQ(error_of(answer_of(bus, 1, 20s)), "Cancelled");
    EXPECT_TRUE(runtime.wait_for_close(10s)) << "the connection was left open";
}

TEST(HostilePeersBus, AStreamHeldOpenAfterItsLastEventAnswersAtTheLastEvent) {
    StreamServer runtime;
    struct Case {
        const char* name;
        const char* channel;
        ModelApi api;
        std::string after;  // what the server writes after its last event, before it falls silent
    };
    const Case cases[] = {
        {"chat-completions, silent after [DONE]", "vllm", ModelApi::OpenAiRuntime, ""},
        {"chat-completions, 2 MiB without a line end after [DONE]", "vllm", ModelApi::OpenAiRuntime,
         std::string(2 * 1024 * 1024, 'z')},
        {"Ollama, silent after done: true", "ollama", ModelApi::Ollama, ""},
    };
    BusProcess bus(OMBRIX_BINARY);
    int id = 0;
    for (const auto& c : cases) {
        auto script = dialect_stream(c.api, {"Hel", "lo"}, testing::Usage{"3", "2"});
        if (!c.after.empty()) script.pieces.push_back({c.after, 0ms});
        script.end = StreamScript::End::Hang;
        runtime.answer(script);
        bus.send(testing::bus_request(++id, "dispatch_local_stream", local(c.channel, runtime.port())));
        // Well short of the two-minute time-out the call waited for before.
        const Json answer = answer_of(bus, id, 30s);
        ASSERT_TRUE(answer.contains("ok")) << c.name << ": " << answer.dump();
        EXPECT_EQ(answer["ok"]["text"], "Hello") << c.name;
        EXPECT_EQ(answer["ok"]["totalTokens"], 5) << c.name;
    }
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Prompts and answers sit in the history, the log and the settings: under the usual umask another
// user could read them. Whatever the umask, the folder is 0700 and its files 0600, and what an
// earlier version left readable is tightened at start.
TEST(HostilePeersBus, TheDataFolderAndEveryFileInItArePrivateWhateverTheUmask) {
    testing::TempDir home;
    const fs::path data = home.path() / "share" / "com.ombrix.toolbar";
    fs::create_directories(data);
    fs::permissions(data, fs::perms(0755));
    std::ofstream(data / "settings.json.damaged-1-2-3") << "{";
    fs::permissions(data / "settings.json.damaged-1-2-3", fs::perms(0644));

    const mode_t old_mask = ::umask(022);
    const auto answers = testing::run_terminal_bus(
        {testing::bus_request(1, "history_save_run", {{"run", {{"task", "a private prompt"}, {"answers", Json::array()}}}}),
         testing::bus_request(2, "write_setting", {{"key", "ombrix.stream-answers"}, {"value", "true"}}),
         testing::bus_request(3, "append_telemetry",
                              {{"events", Json::array({Json::parse(R"({"id":"e1","created_at":"t","session_id":"s","model":"m",
                                  "event_type":"token_tick","tokens_consumed":1,"cost_usd":0,"rft_level":1,"wandb_mode":"LOCAL"})")})}})},
        testing::home_env(home.path()));
    ::umask(old_mask);
    for (int id = 1; id <= 3; ++id) EXPECT_FALSE(testing::answer_for(answers, id).contains("error")) << testing::answer_for(answers, id).dump();

    EXPECT_EQ(mode_of(data), 0700u);
    std::vector<std::string> seen;
    for (const auto& entry : fs::directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        seen.push_back(entry.path().filename().string());
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path().filename();
    }
    for (const char* file : {"history.sqlite3", "settings.json.damaged-1-2-3"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), file), seen.end()) << file << " missing among the folder's files";
    }
    EXPECT_GE(seen.size(), 5u) << "history, its -wal and -shm, the log, the settings and their locks";
}

}  // namespace
}  // namespace ombrix
