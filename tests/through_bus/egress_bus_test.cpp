// The two egress commands through the real binary's terminal bus.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/test_support.h"

namespace ombrix {
namespace {

using ombrix::testing::answer_for;
using ombrix::testing::run_terminal_bus;

Json call(int id, const char* command, Json args) { return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}; }

TEST(EgressBus, DefaultBlockedPortsAreTheEightStandardOnesInOrder) {
    const auto answers = run_terminal_bus({call(1, "default_blocked_ports", Json::object())});
    EXPECT_EQ(answer_for(answers, 1)["ok"], Json::parse("[22,23,25,465,587,3389,6667,6697]"));
}

TEST(EgressBus, CheckEgressAnswersNullOrTheRefusal) {
    struct Case {
        const char* url;
        Json blocklist;
        Json answer;  // {"ok": null} or {"error": "..."}
    };
    const std::vector<Case> cases = {
        {"https://api.example.com/v1/messages", Json::array(), {{"ok", nullptr}}},
        {"http://127.0.0.1:11434/api/chat", Json::array(), {{"ok", nullptr}}},
        {"http://127.0.0.1:11434/api/chat", {11434}, {{"error", "Port 11434 is user-blocked"}}},
        {"HTTP://example.com:22/", Json::array(), {{"error", "Port 22 is standard blocked"}}},
        {"http://localhost:8888/", {8888}, {{"error", "Port 8888 is high-risk"}}},
        {"wss://example.com/", Json::array(), {{"error", "Scheme 'wss' is not permitted for agent traffic"}}},
        {"api/chat", Json::array(), {{"error", "Unparseable URL: relative URL without a base"}}},
        {"http://example.com:70000/", Json::array(), {{"error", "Unparseable URL: invalid port number"}}},
    };
    std::vector<Json> requests;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        requests.push_back(call(static_cast<int>(i), "check_egress", {{"url", cases[i].url}, {"customBlocklist", cases[i].blocklist}}));
    }
    const auto answers = run_terminal_bus(requests);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        Json expected = {{"id", static_cast<int>(i)}};
        expected.update(cases[i].answer);
        EXPECT_EQ(answer_for(answers, static_cast<int>(i)), expected);
    }
}

TEST(EgressBus, CheckEgressNeedsTheBlocklistAndValidPorts) {
    const auto answers = run_terminal_bus({
        call(1, "check_egress", {{"url", "https://example.com/"}}),
        call(2, "check_egress", {{"url", "https://example.com/"}, {"customBlocklist", {70000}}}),
        call(3, "check_egress", {{"customBlocklist", Json::array()}}),
    });
    EXPECT_EQ(answer_for(answers, 1)["error"], "command check_egress missing required key customBlocklist");
    EXPECT_EQ(answer_for(answers, 2)["error"],
              "invalid args `customBlocklist` for command `check_egress`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(answer_for(answers, 3)["error"], "command check_egress missing required key url");
}

}  // namespace
}  // namespace ombrix
