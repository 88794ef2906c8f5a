// The settings commands through the real binary's terminal bus: what one process writes, the next
// reads, whatever happened to the first.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ombrix {
namespace {

using testing::answer_for;
using testing::bus_request;
using testing::run_terminal_bus;

struct SettingsBus : ::testing::Test {
    testing::TempDir home;

    // Each call is its own process.
    Json call(const char* command, Json args = Json::object()) {
        auto answers = run_terminal_bus({bus_request(1, command, std::move(args))}, testing::home_env(home.path()));
        return answer_for(answers, 1);
    }
};

TEST_F(SettingsBus, WhatOneProcessWritesTheNextReads) {
    EXPECT_EQ(call("read_settings").dump(), R"({"id":1,"ok":{"values":{},"stored":false,"notice":null}})");
    EXPECT_EQ(call("write_setting", {{"key", "ombrix.custom-blocklist-ports"}, {"value", "[25,8080]"}}).dump(),
              R"({"id":1,"ok":null})");
    EXPECT_EQ(call("write_setting", {{"key", "ombrix.grid-connected"}, {"value", "false"}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(call("write_setting", {{"key", "ombrix.grid-connected"}, {"value", nullptr}}).dump(), R"({"id":1,"ok":null})");
    EXPECT_EQ(call("read_settings").dump(),
              R"({"id":1,"ok":{"values":{"ombrix.custom-blocklist-ports":"[25,8080]"},"stored":true,"notice":null}})");

    struct Case {
        Json args;
        const char* error;
    };
    const Case refused[] = {
        {{{"key", "ombrix.theme"}, {"value", "dark"}}, "Unknown setting ombrix.theme"},
        {{{"value", "x"}}, "command write_setting missing required key key"},
        {{{"key", "ombrix.grid-connected"}, {"value", false}},
         "invalid args `value` for command `write_setting`: invalid type: boolean `false`, expected a string"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("write_setting", c.args)["error"], c.error) << c.args.dump();
    }
}

}  // namespace
}  // namespace ombrix
