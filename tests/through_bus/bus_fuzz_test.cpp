// A bounded fuzz of the terminal bus: request lines for every command of the table, with argument
// values drawn from a dictionary of well-typed, ill-typed and hostile values, then mutated byte by
// byte. The property: the process never dies, and every line gets exactly one answer that is a JSON
// object with an "id" and one of "ok" or "error" (a streaming call's event lines may come before it).
// Local ports lead to servers that stream badly (CR-only line ends, a byte order mark, bytes after the
// last event, a body far past every limit), and history commands get whole runs and searches.
// Every answer and event must also fit the shape its command declares: the test build's program checks
// them and fails the call where one does not. The seed is fixed, so a failure repeats.
// OMBRIX_FUZZ_LINES sets the number of lines (the bench script runs a longer fuzz this way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "fakes/fake_http_server.h"
#include "fakes/port_holder.h"
#include "fakes/stream_server.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

std::string read_command_table() {
    FILE* pipe = ::popen(OMBRIX_COMMANDS_BINARY, "r");
    std::string text;
    char chunk[4096];
    while (auto got = std::fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, got);
    ::pclose(pipe);
    return text;
}

class LineFuzzer {
public:
    LineFuzzer(Json table, std::vector<int> bad_servers) : table_(std::move(table)), bad_servers_(std::move(bad_servers)) {}

    std::string next(int id) {
        Json request = {{"id", id}, {"cmd", pick_command()}, {"args", arguments_for(request_command_)}};
        if (chance(0.05)) request["extra"] = pick(hostile_values());
        std::string text = request.dump();
        if (chance(0.3)) mutate(text);
        return text;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<>(0, 1)(random_) < p; }
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    template <class T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

    std::string pick_command() {
        if (chance(0.02)) request_command_ = pick(std::vector<std::string>{"", "Dispatch_agent_request", "nothing"});
        else request_command_ = table_[below(table_.size())]["name"].get<std::string>();
        return request_command_;
    }

    const Json* spec_of(const std::string& name) const {
        for (const auto& command : table_) {
            if (command["name"] == name) return &command;
        }
        return nullptr;
    }

    Json arguments_for(const std::string& name) {
        Json args = Json::object();
        const Json* spec = spec_of(name);
        if (spec == nullptr) return args;
        for (const auto& arg : (*spec)["args"]) {
            if (chance(0.1)) continue;  // left out
            const auto type = arg["type"].get<std::string>();
            args[arg["key"].get<std::string>()] = chance(0.75) ? pick(values_of(type, arg["key"])) : pick(hostile_values());
        }
        return args;
    }

    // Values that fit the declared type, chosen so that nothing waits on the network: loopback
    // ports where nothing listens, or ports and URLs the policy refuses at once.
    std::vector<Json> values_of(const std::string& type, const Json& key) {
        if (key == "run") return {history_run(), Json{{"task", "t"}, {"answers", Json::array()}}};
        if (key == "query") {
            std::string many;
            for (int i = 0; i < 70; ++i) many += "w" + std::to_string(i) + " ";
            return {"", "fuzz", "\"quoted\" AND (x OR y) NEAR/3 z*", "caf\u00e9 -fuzz", many, std::string(5000, 'q')};
        }
        if (type == "port") {
            std::vector<Json> ports{0, 1, 2, 65535};
            for (int twice = 0; twice < 2; ++twice) ports.insert(ports.end(), bad_servers_.begin(), bad_servers_.end());
            return ports;
        }
        if (type == "string") {
            if (key == "url") return {"http://127.0.0.1:1/hook", "http://127.0.0.1:4444/", "ftp://x/", "https://b\u00fccher.example:6697/", "not a url"};
            if (key == "path") return {"/nonexistent/.env", "/dev/zero", "/etc/passwd", std::string("/tmp/a\0/.env", 12), ""};
            return {"", "ollama", "claude", "grok", "dream", "lmstudio", "vllm", "anthropic", "openai", "wandb",
                    "fuzz-provider", "caf\u00e9 \U0001F600", std::string(5000, 'k'), "\\\\\"'"};
        }
        if (type == "count") return {0, 1, 50, 18446744073709551615ULL};
        if (type == "u32") return {0, 200, 4294967295ULL};
        if (type == "boolean") return {true, false};
        if (type == "number") return {0, 48, -1, 1e308};
        if (type == "port[]") return {Json::array(), Json::array({1, 2}), Json::array({65535, 0})};
        return {event(), Json::array({event(), event()}), Json::array()};  // records: events and event
    }

    // A run as the page saves it, its texts drawn from the hostile strings.
    Json history_run() {
        const std::vector<Json> texts{"fuzz text", std::string(70000, 'a'), "\"*\" NEAR OR", nullptr, std::string(1, '\0')};
        Json answer{{"channel", "grok"}, {"model", "m"}, {"text", pick(texts)}, {"error", pick(texts)},
                    {"totalTokens", 1}, {"latencyMs", 2}};
        return Json{{"task", chance(0.5) ? Json("fuzz task") : pick(texts)}, {"answers", Json::array({answer})}};
    }

    Json event() {
        Json e = Json::parse(R"({"id":"f","created_at":"t","session_id":"s","model":"m","event_type":"token_tick",
            "tokens_consumed":1,"cost_usd":0,"rft_level":1,"wandb_mode":"LOCAL"})");
        if (chance(0.3)) e["metadata"] = pick(hostile_values());
        if (chance(0.2)) e.erase(e.begin());
        return e;
    }

    std::vector<Json> hostile_values() {
        Json deep = Json::array();
        for (int i = 0; i < 40; ++i) deep = Json::array({deep});
        return {nullptr, -1, 70000, 4294967296ULL, 1.5, -0.0, 1e300, "11434", true, Json::object(), Json::array(),
                deep, Json::array({nullptr, "x", 3}), std::string(1, '\0')};
    }

    // Byte-level damage: flips, inserts (never a line feed, which would split the line), cuts,
    // copies, and runs of brackets or digits that stress the reader's limits.
    void mutate(std::string& text) {
        const int edits = 1 + static_cast<int>(below(4));
        for (int i = 0; i < edits && !text.empty(); ++i) {
            const std::size_t at = below(text.size());
            switch (below(7)) {
                case 0: text[at] = static_cast<char>(random_byte()); break;
                case 1: text.insert(at, 1, static_cast<char>(random_byte())); break;
                case 2: text.erase(at, below(16) + 1); break;
                case 3: text.resize(at); break;
                case 4: text.insert(at, text.substr(below(text.size()), below(32))); break;
                case 5: text.insert(at, std::string(below(2) == 0 ? 300 + below(2000) : below(300), below(2) == 0 ? '[' : '{')); break;
                case 6: text.insert(at, pick(std::vector<std::string>{"1e400", "-1e400", "\xC3", "\xE9", "\xF4\x90\x80\x80", "\"", "\\u0000", "\\ud800"})); break;
            }
        }
    }

    unsigned random_byte() {
        for (;;) {
            const auto byte = static_cast<unsigned>(below(256));
            if (byte != '\n') return byte;
        }
    }

    Json table_;
    std::vector<int> bad_servers_;
    std::mt19937_64 random_{20261215};
    std::string request_command_;
};

// Answers in the chat-completions stream, framed as no well-behaved server would.
std::vector<std::unique_ptr<testing::StreamServer>> misbehaving_stream_servers() {
    using testing::StreamScript;
    const auto answer = [] { return testing::dialect_stream(testing::ModelApi::OpenAiRuntime, {"Hel", "lo"}, testing::Usage{"3", "2"}); };
    std::vector<StreamScript> scripts;
    StreamScript cr_only = answer();
    for (auto& piece : cr_only.pieces) std::replace(piece.bytes.begin(), piece.bytes.end(), '\n', '\r');
    scripts.push_back(cr_only);
    StreamScript marked = answer();
    marked.pieces.front().bytes.insert(0, "\xEF\xBB\xBF");
    scripts.push_back(marked);
    StreamScript trailing = answer();
    trailing.pieces.push_back({std::string(2 * 1024 * 1024, 'z'), {}});
    scripts.push_back(trailing);
    StreamScript endless = answer();
    endless.pieces.clear();
    for (int i = 0; i < 18; ++i) endless.pieces.push_back({std::string(1024 * 1024 - 1, ':') + "\n", {}});
    scripts.push_back(endless);
    std::vector<std::unique_ptr<testing::StreamServer>> servers;
    for (auto& script : scripts) {
        servers.push_back(std::make_unique<testing::StreamServer>());
        servers.back()->answer(std::move(script));
    }
    return servers;
}

bool is_blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

TEST(BusFuzz, EveryMutatedLineIsAnsweredWithJsonAndTheProcessLives) {
    ASSERT_TRUE(answers_checked_in_this_build()) << "the tests need a build with OMBRIX_CHECK_ANSWERS=ON";
    const Json table = Json::parse(read_command_table())["commands"];
    ASSERT_TRUE(table.is_array() && !table.empty());
    const char* requested = std::getenv("OMBRIX_FUZZ_LINES");
    const int count = requested != nullptr ? std::atoi(requested) : 3000;

    const auto bad_servers = misbehaving_stream_servers();
    std::vector<int> bad_ports;
    for (const auto& server : bad_servers) bad_ports.push_back(server->port());
    LineFuzzer fuzzer(table, bad_ports);
    std::vector<std::string> lines;
    std::size_t expected = 0;
    for (int id = 0; id < count; ++id) {
        lines.push_back(fuzzer.next(id));
        if (!is_blank(lines.back())) ++expected;
    }
    // The loopback program's services are held by the test itself where it can, answering 404 at once.
    // A port someone else holds is named; the properties hold whatever answers there.
    std::vector<std::unique_ptr<testing::FakeHttpServer>> services;
    for (const int port : {OMBRIX_LOOPBACK_XAI_PORT, OMBRIX_LOOPBACK_ANTHROPIC_PORT, OMBRIX_LOOPBACK_OPENAI_PORT,
                           OMBRIX_LOOPBACK_WANDB_REST_PORT, OMBRIX_LOOPBACK_WANDB_TRACE_PORT}) {
        try {
            services.push_back(std::make_unique<testing::FakeHttpServer>(port));
        } catch (const std::runtime_error&) {
            std::cerr << "note: loopback port " << port << " is held by " << testing::port_holder(port)
                      << "; the calls to it meet that listener\n";
        }
    }
    testing::TempDir home;
    const std::vector<std::string> env = {"HOME='" + home.path().string() + "'",
                                          "XDG_DATA_HOME='" + (home.path() / "share").string() + "'",
                                          "PULSE_SERVER=unix:/nonexistent/pulse-socket"};
    std::vector<std::string> answers;
    ASSERT_NO_THROW(answers = testing::run_terminal_bus_lines(lines, env, OMBRIX_LOOPBACK_BINARY));
    std::size_t answered = 0;
    for (const auto& text : answers) {
        const auto answer = Json::parse(text, nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << "not JSON: " << text.substr(0, 200);
        ASSERT_TRUE(answer.is_object() && answer.contains("id")) << text.substr(0, 200);
        if (answer.contains("event")) {
            EXPECT_TRUE(answer.size() == 2 && answer["event"].is_object()) << text.substr(0, 200);
            continue;
        }
        ++answered;
        EXPECT_NE(answer.contains("ok"), answer.contains("error")) << text.substr(0, 200);
        // The loopback program checks every answer and event against its declared shape.
        if (answer.contains("error")) {
            EXPECT_EQ(answer["error"].get<std::string>().find(kShapeMismatchText), std::string::npos) << text.substr(0, 300);
        }
    }
    EXPECT_EQ(answered, expected);
}

}  // namespace
}  // namespace ombrix
