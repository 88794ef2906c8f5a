#include "core/bus/bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace ombrix {
namespace {

struct Probe {
    CommandTable table;
    TaskPool workers;
    Bus bus{table, workers};

    Probe() {
        table.add({"probe",
                   {required("port", ArgType::Port), required("id", ArgType::String),
                    optional_arg("limit", ArgType::Count), optional_arg("maxTokens", ArgType::U32),
                    optional_arg("customBlocklist", ArgType::PortList)},
                   RunMode::Immediate,
                   shape::any(),
                   [](const Args& args, const CallContext&) -> Answer {
                       return Json{{"port", args.integer("port")}, {"id", args.string("id")},
                                   {"limit", args.has("limit") ? Json(args.integer("limit")) : Json()},
                                   {"blocklist", args.optional_ports("customBlocklist")}};
                   }});
    }

    Answer call(const std::string& name, const Json& args) {
        std::promise<Answer> answer;
        bus.call(name, args, CallContext{}, [&](const Answer& a) { answer.set_value(a); });
        return answer.get_future().get();
    }
};

TEST(Bus, UnknownNamesAreNotFoundEvenWhenOnlyTheLetterCaseDiffers) {
    Probe probe;
    for (const char* name : {"nothing", "Probe", "PROBE", "probe "}) {
        auto answer = probe.call(name, Json::object());
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), std::string("Command ") + name + " not found");
    }
}

TEST(Bus, MissingRequiredKeysNameTheFirstInTableOrder) {
    Probe probe;
    struct Case {
        Json args;
        const char* missing;
    } cases[] = {
        {Json::object(), "port"},
        {{{"id", "x"}}, "port"},
        {{{"port", 1}}, "id"},
        {Json::array(), "port"},
    };
    for (const auto& c : cases) {
        auto answer = probe.call("probe", c.args);
        ASSERT_FALSE(answer.ok()) << c.args.dump();
        EXPECT_EQ(answer.error(), std::string("command probe missing required key ") + c.missing) << c.args.dump();
    }
}

TEST(Bus, ArgumentsOfTheWrongTypeOrRangeFailWithTheReadersReason) {
    Probe probe;
    struct Case {
        Json args;
        const char* error;
    } cases[] = {
        {{{"port", 70000}, {"id", "x"}},
         "invalid args `port` for command `probe`: invalid value: integer `70000`, expected u16"},
        // null is a value, of the wrong type for a required key (for an optional one it means absent)
        {{{"port", nullptr}, {"id", "x"}}, "invalid args `port` for command `probe`: invalid type: null, expected u16"},
        {{{"port", 1}, {"id", nullptr}}, "invalid args `id` for command `probe`: invalid type: null, expected a string"},
        {{{"port", "11434"}, {"id", "x"}},
         "invalid args `port` for command `probe`: invalid type: string \"11434\", expected u16"},
        {{{"port", -1}, {"id", "x"}}, "invalid args `port` for command `probe`: invalid value: integer `-1`, expected u16"},
        {{{"port", 1.5}, {"id", "x"}},
         "invalid args `port` for command `probe`: invalid type: floating point `1.5`, expected u16"},
        {{{"port", 1}, {"id", 7}}, "invalid args `id` for command `probe`: invalid type: integer `7`, expected a string"},
        {{{"port", 1}, {"id", "x"}, {"limit", -3}},
         "invalid args `limit` for command `probe`: invalid value: integer `-3`, expected usize"},
        {{{"port", 1}, {"id", "x"}, {"maxTokens", 4294967296ULL}},
         "invalid args `maxTokens` for command `probe`: invalid value: integer `4294967296`, expected u32"},
        {{{"port", 1}, {"id", "x"}, {"customBlocklist", {22, 70000}}},
         "invalid args `customBlocklist` for command `probe`: invalid value: integer `70000`, expected u16"},
        {{{"port", 1}, {"id", "x"}, {"customBlocklist", "22"}},
         "invalid args `customBlocklist` for command `probe`: invalid type: string \"22\", expected a sequence"},
    };
    for (const auto& c : cases) {
        auto answer = probe.call("probe", c.args);
        ASSERT_FALSE(answer.ok()) << c.args.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
}

TEST(Bus, ExtraKeysAreIgnoredAndNullOptionalsAreAbsent) {
    Probe probe;
    auto answer = probe.call(
        "probe", {{"port", 65535}, {"id", "ollama"}, {"limit", nullptr}, {"customBlocklist", nullptr}, {"extra", true}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), (Json{{"port", 65535}, {"id", "ollama"}, {"limit", nullptr}, {"blocklist", Json::array()}}));
}

TEST(Bus, ImmediateCommandsAnswerOnTheCallingThreadAndTasksInCompletionOrder) {
    CommandTable table;
    TaskPool workers;
    std::promise<void> release_slow;
    auto slow_released = release_slow.get_future().share();
    table.add({"here", {}, RunMode::Immediate, shape::any(), [](const Args&, const CallContext&) -> Answer {
                   return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
               }});
    table.add({"slow", {}, RunMode::Task, shape::any(), [slow_released](const Args&, const CallContext&) -> Answer {
                   slow_released.wait();
                   return Json("slow");
               }});
    table.add({"fast", {}, RunMode::Task, shape::any(), [](const Args&, const CallContext&) -> Answer { return Json("fast"); }});
    Bus bus(table, workers);

    bool answered_inline = false;
    bus.call("here", Json::object(), {}, [&](const Answer& a) {
        answered_inline = a.value() == Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    });
    EXPECT_TRUE(answered_inline);

    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> both;
    auto record = [&](const Answer& a) {
        std::lock_guard lock(mutex);
        order.push_back(a.value().get<std::string>());
        if (order.size() == 2) both.set_value();
    };
    bus.call("slow", Json::object(), {}, record);
    bus.call("fast", Json::object(), {}, record);
    // The fast task finishes while the slow one is still held.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!order.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    release_slow.set_value();
    both.get_future().wait();
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(Bus, AThrowingCommandAnswersAnErrorAndTheNextCallWorks) {
    CommandTable table;
    TaskPool workers;
    table.add({"boom", {}, RunMode::Task, shape::any(), [](const Args&, const CallContext&) -> Answer {
                   throw std::runtime_error("exploded");
               }});
    table.add({"ok", {}, RunMode::Task, shape::any(), [](const Args&, const CallContext&) -> Answer { return Json(true); }});
    Bus bus(table, workers);
    for (const char* name : {"boom", "ok"}) {
        std::promise<Answer> answer;
        bus.call(name, Json::object(), {}, [&](const Answer& a) { answer.set_value(a); });
        auto got = answer.get_future().get();
        if (std::string(name) == "boom") EXPECT_EQ(got.error(), "boom failed: exploded");
        else EXPECT_TRUE(got.ok());
    }
}

}  // namespace
}  // namespace ombrix
