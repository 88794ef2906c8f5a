// The discovery commands through the real `ombrix bus`, with HOME pointed at generated folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "fakes/fake_http_server.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

namespace fs = std::filesystem;
using testing::answer_for;
using testing::run_terminal_bus;

using testing::bus_request;

// The file is written in binary so that line ends such as "\r\n" reach the disk unchanged; the
// temporary stream closes at the end of the statement, before the bus runs.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DiscoveryBus, SweepsTheHomeFolderAndReadsWhatItFound) {
    testing::TempDir home;
    write(home.path() / ".env", "A=1\n");
    // This file mixes an export prefix, a single-quoted value and CRLF line ends, all of which
    // answer 2 expects to be stripped.
    write(home.path() / "Projects/app/.env.local", "export OPENAI_API_KEY='sk-test'\r\nA=2\r\n");
    write(home.path() / "Projects/app/sub/.env", "B=3");
    write(home.path() / "Projects/app/node_modules/pkg/.env", "C=4\n");
    const auto answers = run_terminal_bus(
        {bus_request(1, "find_env_files"),
         bus_request(2, "read_env_file", {{"path", (home.path() / "Projects/app/.env.local").string()}})},
        {"HOME=" + home.path().string()});
    // The sweep finds both ".env" and ".env.local" names at any depth but leaves out the file
    // under node_modules, answering the three others in this order.
    EXPECT_EQ(answer_for(answers, 1).at("ok"),
              (Json{(home.path() / ".env").string(), (home.path() / "Projects/app/.env.local").string(),
                    (home.path() / "Projects/app/sub/.env").string()}));
    EXPECT_EQ(answer_for(answers, 2).at("ok"), (Json{{"A", "2"}, {"OPENAI_API_KEY", "sk-test"}}));
}

TEST(DiscoveryBus, SweepFailuresAnswerTheirMessages) {
    testing::TempDir home;
    // A lone 0xE9 byte is Latin-1 and not valid UTF-8, which request 2 expects to be reported.
    write(home.path() / "latin/.env", "A=caf\xe9\n");
    const std::string latin = (home.path() / "latin/.env").string();
    // The "env -u HOME" prefix makes the shell run the binary through env with HOME removed, so
    // the sweep has no home to start from, while reads of explicit paths still proceed.
    const auto answers = run_terminal_bus(
        {bus_request(1, "find_env_files"), bus_request(2, "read_env_file", {{"path", latin}}),
         bus_request(3, "read_env_file", {{"path", "/etc/passwd"}}), bus_request(4, "read_env_file"),
         bus_request(5, "read_env_file", {{"path", 5}})},
        {"env -u HOME"});
    EXPECT_EQ(answer_for(answers, 1).at("error"), "Could not resolve home directory");
    EXPECT_EQ(answer_for(answers, 2).at("error"), "Failed to read " + latin + ": stream did not contain valid UTF-8");
    // The path exists and is readable; it is refused for its file name alone.
    EXPECT_EQ(answer_for(answers, 3).at("error"), "Failed to read /etc/passwd: not a .env file");
    // bus_request defaults args to an empty object, so the required key is absent.
    EXPECT_EQ(answer_for(answers, 4).at("error"), "command read_env_file missing required key path");
    EXPECT_EQ(answer_for(answers, 5).at("error"),
              "invalid args `path` for command `read_env_file`: invalid type: integer `5`, expected a string");
}

TEST(DiscoveryBus, ProbesAnswerResultsOrTheirMessages) {
    testing::FakeHttpServer server;
    // Only GET /api/tags is served; the lmstudio probe asks for another path and meets the fake's
    // 404.
    server.on("GET", "/api/tags", testing::FakeResponse::json(200, R"({"models":[{"name":"llama3"}]})"));
    const int port = server.port();
    const int dead = testing::unused_loopback_port();
    const auto answers = run_terminal_bus({
        bus_request(1, "probe_local_port", {{"port", port}, {"id", "ollama"}, {"extra", true}}),
        bus_request(2, "probe_local_port", {{"port", port}, {"id", "lmstudio"}}),
        bus_request(3, "probe_local_port", {{"port", port}, {"id", "tgwui"}}),
        bus_request(4, "probe_local_port", {{"port", 22}, {"id", "ollama"}}),
        bus_request(5, "probe_local_port", {{"port", 8888}, {"id", "ollama"}}),
        bus_request(6, "probe_local_port", {{"port", 70000}, {"id", "ollama"}}),
        bus_request(7, "probe_local_port", {{"port", "11434"}, {"id", "ollama"}}),
        bus_request(8, "probe_local_port", {{"port", dead}, {"id", "vllm"}}),
    });
    EXPECT_EQ(answer_for(answers, 1).at("ok").dump(),
              R"({"id":"ollama","label":"Ollama","port":)" + std::to_string(port) +
                  R"(,"online":true,"models":["llama3"]})");
    EXPECT_EQ(answer_for(answers, 2).at("error"),
              "Port " + std::to_string(port) + " answered 404 \xE2\x80\x94 is that the right port?");
    EXPECT_EQ(answer_for(answers, 3).at("error"), "Unknown local runtime: tgwui");
    EXPECT_EQ(answer_for(answers, 4).at("error"), "Blocked by Port Director: Port 22 is standard blocked");
    EXPECT_EQ(answer_for(answers, 5).at("error"), "Blocked by Port Director: Port 8888 is high-risk");
    EXPECT_EQ(answer_for(answers, 6).at("error"),
              "invalid args `port` for command `probe_local_port`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(answer_for(answers, 7).at("error"),
              "invalid args `port` for command `probe_local_port`: invalid type: string \"11434\", expected u16");
    // Only the prefix is checked, because the text after it is the connection error, which can
    // vary between systems.
    const std::string nothing = answer_for(answers, 8).at("error");
    EXPECT_TRUE(nothing.starts_with("Nothing answered on port " + std::to_string(dead) + ": ")) << nothing;
    // Request 1 and 2 reach the server; the unknown runtime, the blocked ports, the invalid values
    // and the dead port never contact it.
    EXPECT_EQ(server.requests().size(), 2u);  // the refused and invalid calls sent nothing
}

// An Ollama substitute on its standard port, for as long as the object lives.
class StandardPortOllama {
public:
    bool start() {
        server_.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"models":[{"name":"llama3"},{"name":"qwen2"}]})", "application/json");
        });
        // The handler is registered before binding, and binding fails when something else already
        // holds 11434, which the test turns into a skip.
        if (!server_.bind_to_port("127.0.0.1", 11434)) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    ~StandardPortOllama() {
        server_.stop();
        // When start failed before the thread began, there is nothing to join.
        if (thread_.joinable()) thread_.join();
    }

private:
    httplib::Server server_;
    std::thread thread_;
};

TEST(DiscoveryBus, ScanReportsTheFourStandardPorts) {
    StandardPortOllama ollama;
    if (!ollama.start()) GTEST_SKIP() << "port 11434 is taken on this machine; the scan's Ollama row is not checked";
    const auto answers = run_terminal_bus({bus_request(1, "scan_local_ports")});
    const Json scan = answer_for(answers, 1).at("ok");
    // The scan always answers these four runtimes, in a fixed order with Ollama first.
    ASSERT_EQ(scan.size(), 4u) << scan.dump();
    EXPECT_EQ(scan[0].dump(), R"({"id":"ollama","label":"Ollama","port":11434,"online":true,"models":["llama3","qwen2"]})");
    // The other rows are checked only by id, label and port, so whatever listens on 1234, 8000 or
    // 7860 on this machine does not change the outcome.
    const char* rows[][3] = {{"lmstudio", "LM Studio", "1234"}, {"vllm", "vLLM", "8000"}, {"tgwui", "Text Gen WebUI", "7860"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(scan[i + 1].at("id"), rows[i][0]);
        EXPECT_EQ(scan[i + 1].at("label"), rows[i][1]);
        EXPECT_EQ(scan[i + 1].at("port"), std::stoi(rows[i][2]));
    }
}

}  // namespace
}  // namespace ombrix
