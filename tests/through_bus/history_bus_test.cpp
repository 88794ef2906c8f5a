// The history commands through the real binary's terminal bus: argument errors, what one process
// saves the next finds, and a process killed among its saves.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::answer_for;
using testing::bus_request;
using testing::run_terminal_bus;

Json answer(const std::string& channel, Json text, Json error) {
    return Json{{"channel", channel}, {"model", channel + "-1"}, {"text", std::move(text)},
                {"error", std::move(error)}, {"totalTokens", 42},   {"latencyMs", 1234}};
}

struct HistoryBus : ::testing::Test {
    testing::TempDir home;

    // Each call is its own process.
    Json call(const char* command, Json args = Json::object()) {
        auto answers = run_terminal_bus({bus_request(1, command, std::move(args))}, testing::home_env(home.path()));
        return answer_for(answers, 1);
    }
};

TEST_F(HistoryBus, BadArgumentsGetTheBusArgumentErrors) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    const Case cases[] = {
        {"history_search", Json::object(), "command history_search missing required key query"},
        {"history_search", {{"query", 3}},
         "invalid args `query` for command `history_search`: invalid type: integer `3`, expected a string"},
        {"history_search", {{"query", ""}, {"limit", "5"}},
         "invalid args `limit` for command `history_search`: invalid type: string \"5\", expected usize"},
        {"history_search", {{"query", ""}, {"offset", -1}},
         "invalid args `offset` for command `history_search`: invalid value: integer `-1`, expected usize"},
        {"history_save_run", Json::object(), "command history_save_run missing required key run"},
        {"history_save_run", {{"run", "task"}},
         "invalid args `run` for command `history_save_run`: invalid type: string \"task\", expected struct "
         "HistoryRunInput"},
        {"history_save_run", {{"run", {{"task", "t"}, {"answers", {{{"channel", "grok"}, {"model", "m"}, {"text", "a"}, {"error", nullptr}, {"totalTokens", 1}}}}}}},
         "invalid args `run` for command `history_save_run`: answer 0: `latencyMs`: missing field `latencyMs`"},
        {"history_delete_run", {{"id", 7}},
         "invalid args `id` for command `history_delete_run`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args)["error"], c.error) << c.command << " " << c.args.dump();
}

TEST_F(HistoryBus, WhatOneProcessSavesTheNextFindsDeletesAndClears) {
    const Json run = {{"task", "Summarise the Ångström paper"},
                      {"answers", {answer("grok", "It measures **wavelengths**.", nullptr),
                                   answer("claude", nullptr, "[error] 401 Unauthorized")}}};
    const Json saved = call("history_save_run", {{"run", run}});
    ASSERT_TRUE(saved["ok"].is_string()) << saved.dump();
    const std::string id = saved["ok"];
    ASSERT_TRUE(call("history_save_run", {{"run", {{"task", "another"}, {"answers", Json::array()}}}})["ok"].is_string());

    const Json found = call("history_search", {{"query", "angstrom wave"}})["ok"];
    ASSERT_EQ(found["total"], 1) << found.dump();
    const Json& first = found["runs"][0];
    EXPECT_EQ(first["id"], id);
    EXPECT_TRUE(std::regex_match(first["savedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << first["savedAt"];
    EXPECT_EQ(first["task"], run["task"]);
    EXPECT_EQ(first["answers"], run["answers"]);
    EXPECT_EQ(found["notice"], nullptr);
    EXPECT_EQ(call("history_search", {{"query", "unauthorized"}, {"limit", 1}, {"offset", 0}})["ok"]["total"], 1);
    EXPECT_EQ(call("history_search", {{"query", ""}, {"limit", nullptr}})["ok"]["total"], 2);

    for (const char* unknown : {"999", "not a number", "", "-1", "1e3"}) {
        EXPECT_EQ(call("history_delete_run", {{"id", unknown}}).dump(), R"({"id":1,"ok":null})") << unknown;
    }
    EXPECT_EQ(call("history_search", {{"query", ""}})["ok"]["total"], 2);
    EXPECT_EQ(call("history_delete_run", {{"id", id}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(call("history_search", {{"query", "angstrom"}})["ok"]["total"], 0);
    EXPECT_EQ(call("history_search", {{"query", ""}})["ok"]["total"], 1);
    EXPECT_EQ(call("history_clear").dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(call("history_search", {{"query", ""}})["ok"].dump(), R"({"total":0,"runs":[],"notice":null})");
}

// The bus is killed while saves stream in: every save it acknowledged is in the file, whole, and the
// file opens in the next process.
TEST_F(HistoryBus, AKilledBusKeepsEveryAcknowledgedRun) {
    const std::string data_home = (home.path() / "share").string();
    const std::string home_dir = home.path().string();
    testing::BusProcess bus(OMBRIX_BINARY, {"HOME=" + home_dir, "XDG_DATA_HOME=" + data_home});
    const std::string long_text(20'000, 'w');
    auto run_number = [&](int n) {
        return Json{{"task", "stream run " + std::to_string(n)},
                    {"answers", {answer("grok", "first " + long_text, nullptr), answer("gpt", "second", nullptr),
                                 answer("claude", nullptr, "[error] third")}}};
    };
    constexpr int kSent = 400;
    // Requests keep coming while answers are read; the write that meets the killed process fails
    // (and must not end the test with SIGPIPE).
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        try {
            for (int n = 1; n <= kSent; ++n) bus.send(bus_request(n, "history_save_run", {{"run", run_number(n)}}));
        } catch (const std::runtime_error&) {
        }
    });
    std::set<std::string> acknowledged;
    while (acknowledged.size() < 60) {
        const Json answer = bus.next_answer();
        if (!answer.contains("ok")) ADD_FAILURE() << answer.dump();
        if (!answer.contains("ok")) break;
        acknowledged.insert(answer["ok"].get<std::string>());
    }
    bus.kill();
    writer.join();
    std::signal(SIGPIPE, previous);

    std::set<std::string> found;
    for (std::uint64_t offset = 0;; offset += 200) {
        const Json page = call("history_search", {{"query", ""}, {"limit", 200}, {"offset", offset}});
        ASSERT_TRUE(page.contains("ok")) << page.dump();
        EXPECT_EQ(page["ok"]["notice"], nullptr);
        for (const auto& run : page["ok"]["runs"]) {
            found.insert(run["id"].get<std::string>());
            const int n = std::stoi(run["task"].get<std::string>().substr(std::string("stream run ").size()));
            EXPECT_EQ(run["answers"], run_number(n)["answers"]) << "run " << n << " is whole";
        }
        if (page["ok"]["runs"].size() < 200) break;
    }
    for (const auto& id : acknowledged) EXPECT_TRUE(found.count(id)) << "acknowledged run " << id << " was lost";
    EXPECT_LT(found.size(), static_cast<std::size_t>(kSent)) << "the kill came after every save: nothing was tested";
}

}  // namespace
}  // namespace ombrix
