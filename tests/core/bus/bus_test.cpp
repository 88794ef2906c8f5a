/*
 * Checks how Bus dispatches calls through a CommandTable: exact name lookup, checking of each
 * argument against its declared ArgType with fixed error texts, Immediate commands answered on the
 * caller's thread, Task commands run on the TaskPool or in order on a SerialQueue, and thrown
 * exceptions turned into errors. With BusSettings on, it also checks answers and events against
 * each command's declared Shape. Answers arrive through a callback, often on a worker thread, so
 * each test collects them with promises or under a mutex before it compares them.
 */
#include "core/bus/bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "core/bus/serial_queue.h"

namespace ombrix {
namespace {

// `table` and `workers` are declared before `bus`, so they are built before `bus` is constructed
// from them.
struct Probe {
    CommandTable table;
    TaskPool workers;
    Bus bus{table, workers};

    // Two arguments are required and three are optional. The order of the required list decides
    // which missing key is named first.
    Probe() {
        table.add({"probe",
                   {required("port", ArgType::Port), required("id", ArgType::String),
                    optional_arg("limit", ArgType::Count), optional_arg("maxTokens", ArgType::U32),
                    optional_arg("customBlocklist", ArgType::PortList)},
                   RunMode::Immediate,
                   shape::any(),
                   [](const Args& args, const CallContext&) -> Answer {
                       // The handler echoes what it parsed. An absent `limit` becomes JSON null,
                       // and an absent or null `customBlocklist` comes back as an empty array from
                       // `optional_ports`.
                       return Json{{"port", args.integer("port")}, {"id", args.string("id")},
                                   {"limit", args.has("limit") ? Json(args.integer("limit")) : Json()},
                                   {"blocklist", args.optional_ports("customBlocklist")}};
                   }});
    }

    // Blocks until the answer callback fills the promise. For a Task command that callback runs on
    // a worker, so the future is what makes the call synchronous here.
    Answer call(const std::string& name, const Json& args) {
        std::promise<Answer> answer;
        bus.call(name, args, CallContext{}, [&](const Answer& a) { answer.set_value(a); });
        return answer.get_future().get();
    }
};

// Lookup is exact: a change of case or a trailing space gives the same not-found text as an
// unknown name.
TEST(Bus, UnknownNamesAreNotFoundEvenWhenOnlyTheLetterCaseDiffers) {
    Probe probe;
    for (const char* name : {"nothing", "Probe", "PROBE", "probe "}) {
        auto answer = probe.call(name, Json::object());
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_EQ(answer.error(), std::string("Command ") + name + " not found");
    }
}

// An array in place of the args object is treated like an empty object, so it reports the missing
// `port` and not a type error.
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

// Each error is `invalid args` plus the key, the command and the reader's reason. u16 covers 0 to
// 65535, so 70000 and -1 are bad values, while "11434" and 1.5 are bad types. 4294967296 is 2^32,
// one past the largest u32. A port list checks each element.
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

// 65535, the top of u16, is accepted. The unknown `extra` key is dropped, and the two null
// optionals come out as if absent.
TEST(Bus, ExtraKeysAreIgnoredAndNullOptionalsAreAbsent) {
    Probe probe;
    auto answer = probe.call(
        "probe", {{"port", 65535}, {"id", "ollama"}, {"limit", nullptr}, {"customBlocklist", nullptr}, {"extra", true}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), (Json{{"port", 65535}, {"id", "ollama"}, {"limit", nullptr}, {"blocklist", Json::array()}}));
}

// `here` answers with the hash of the thread it ran on. The callback compares it with the hash of
// its own thread, and the flag is checked at once, so the answer must have been given inside
// `bus.call` on the same thread.
TEST(Bus, ImmediateCommandsAnswerOnTheCallingThreadAndTasksInCompletionOrder) {
    CommandTable table;
    TaskPool workers;
    std::promise<void> release_slow;
    auto slow_released = release_slow.get_future().share();
    table.add({"here", {}, RunMode::Immediate, shape::any(), [](const Args&, const CallContext&) -> Answer {
                   return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
               }});
    // The shared future is copied into the handler, so `slow` blocks on a worker until the test
    // releases it.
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
    // Task answers come from worker threads, so `order` is guarded by the mutex. The promise fires
    // on the second answer so the test can wait for both.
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
        // The loop polls for up to about one second (500 rounds of 2 ms). If `fast` were stuck
        // behind `slow`, nothing would arrive before the release and the order check below would
        // fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    release_slow.set_value();
    both.get_future().wait();
    // Answers are recorded in the order the tasks finish, not the order they were called.
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

// A command's queue is given as the last table field, after the event shape, which is
// `std::nullopt` here. Only `first` and `second` share the queue.
TEST(Bus, TasksOnAQueueRunInCallOrderWithoutHoldingTheCaller) {
    CommandTable table;
    TaskPool workers;
    SerialQueue queue;
    std::promise<void> release_first;
    auto first_released = release_first.get_future().share();
    table.add({"first", {}, RunMode::Task, shape::any(),
               [first_released](const Args&, const CallContext&) -> Answer {
                   first_released.wait();
                   return Json("first");
               },
               std::nullopt, &queue});
    table.add({"second", {}, RunMode::Task, shape::any(),
               [](const Args&, const CallContext&) -> Answer { return Json("second"); }, std::nullopt, &queue});
    // `pooled` has no queue, so it runs on the TaskPool, independent of the queue.
    table.add({"pooled", {}, RunMode::Task, shape::any(),
               [](const Args&, const CallContext&) -> Answer { return Json("pooled"); }});
    Bus bus(table, workers);

    std::mutex mutex;
    std::vector<std::string> order;
    std::promise<void> all;
    auto record = [&](const Answer& a) {
        std::lock_guard lock(mutex);
        order.push_back(a.value().get<std::string>());
        if (order.size() == 3) all.set_value();
    };
    // Both calls return while the first is still held: the caller's thread never waits on the queue.
    bus.call("first", Json::object(), {}, record);
    // Both calls return while `first` is still blocked; reaching this line shows the caller never
    // waited on the queue.
    bus.call("second", Json::object(), {}, record);
    // A pool task is not held up behind the queue.
    std::promise<void> pooled_done;
    bus.call("pooled", Json::object(), {}, [&](const Answer& a) {
        record(a);
        pooled_done.set_value();
    });
    // `pooled` answers while `first` still holds the queue, so it is recorded first.
    pooled_done.get_future().wait();
    // Whoever asks after the calls waits for both, in order.
    auto after_both = std::async(std::launch::async, [&] { queue.wait_for_earlier(); });
    // `wait_for_earlier` is still blocked after 50 ms because `first` and `second` are pending.
    EXPECT_EQ(after_both.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release_first.set_value();
    all.get_future().wait();
    // `get` joins the async wait and passes on any exception it threw.
    after_both.get();
    EXPECT_EQ(order, (std::vector<std::string>{"pooled", "first", "second"}));
}

// A thrown exception becomes the answer `<name> failed: <what()>`. The following `ok` call shows
// the worker still serves calls after a throw.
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


// A command whose handler answers whatever the test hands it, declared to answer a Reading record and
// to report Tick events.
struct ShapedCommands {
    // `answer` and `events` are what the handler returns and emits on its next call. `seen_cancel`
    // keeps the cancel token that the last call's context carried.
    CommandTable table;
    TaskPool workers;
    Json answer;
    std::vector<Json> events;
    std::shared_ptr<CancelToken> seen_cancel;

    ShapedCommands() {
        // A Reading needs `value` to be a number; `unit` must be present but may be null.
        const Shape reading = shape::record("Reading", {{"value", shape::number()}, {"unit", shape::nullable(shape::string())}});
        // The handler replays every queued event, then answers. The string "fail" becomes a
        // failure answer, so tests can check that failures skip the shape check.
        auto handler = [this](const Args&, const CallContext& context) -> Answer {
            seen_cancel = context.cancel;
            for (const auto& event : events) context.on_event(event);
            if (answer.is_string() && answer == "fail") return fail("the sensor is gone");
            return answer;
        };
        table.add({"read_now", {}, RunMode::Immediate, reading, handler});
        // Only `read_later` declares events, as Tick records. `read_quietly` declares none, and
        // `read_now` runs Immediate.
        table.add({"read_later", {}, RunMode::Task, reading, handler,
                   shape::record("Tick", {{"n", shape::number()}})});
        table.add({"read_quietly", {}, RunMode::Task, reading, handler});
    }

    struct Outcome {
        Answer answer;
        std::vector<Json> events;
    };
    // A fresh Bus with `BusSettings{check}` is built for each call, so checking can be switched
    // per call while the table and workers stay. `passed` holds only the events the bus handed on.
    Outcome call(const std::string& name, bool check) {
        Bus bus(table, workers, BusSettings{check});
        std::vector<Json> passed;
        CallContext context;
        context.on_event = [&](const Json& event) { passed.push_back(event); };
        std::promise<Answer> answered;
        bus.call(name, Json::object(), context, [&](const Answer& a) { answered.set_value(a); });
        Answer got = answered.get_future().get();
        return {std::move(got), std::move(passed)};
    }
};

// The same mismatch is reported whether the command ran Immediate or as a Task, with the path of
// the bad member.
TEST(BusAnswerCheck, AnAnswerOffItsShapeFailsNamingTheCommandAndThePath) {
    ShapedCommands commands;
    commands.answer = Json{{"value", "20"}, {"unit", "C"}};
    for (const char* name : {"read_now", "read_later"}) {
        const auto outcome = commands.call(name, true);
        ASSERT_FALSE(outcome.answer.ok()) << name;
        EXPECT_EQ(outcome.answer.error(), std::string("answer of `") + name +
                                              "` does not match its shape at value: expected a number, got a string");
    }
    // A mismatch of the whole answer has no `at` part in its text.
    commands.answer = Json::array();
    EXPECT_EQ(commands.call("read_later", true).answer.error(),
              "answer of `read_later` does not match its shape: expected record Reading, got a list");
}

// Fitting answers come back unchanged, and the failure text from `fail` passes through the check
// as is.
TEST(BusAnswerCheck, FittingAnswersAndFailuresPassUnchangedAndUncheckedBusesHandOnAnything) {
    ShapedCommands commands;
    commands.answer = Json{{"value", 20}, {"unit", nullptr}};
    EXPECT_EQ(commands.call("read_later", true).answer.value(), commands.answer);
    commands.answer = "fail";
    EXPECT_EQ(commands.call("read_later", true).answer.error(), "the sensor is gone");
    // Without checking, an answer missing `unit` passes for both run modes.
    commands.answer = Json{{"value", "20"}};
    EXPECT_EQ(commands.call("read_now", false).answer.value(), commands.answer);
    EXPECT_EQ(commands.call("read_later", false).answer.value(), commands.answer);
}

// The second event has an undeclared `late` member. Only the first event is handed on, the call
// fails naming `late`, and the token the handler saw is cancelled.
TEST(BusAnswerCheck, AnEventOffItsShapeIsNotHandedOnAndFailsTheCallWhichIsCancelled) {
    ShapedCommands commands;
    commands.answer = Json{{"value", 20}, {"unit", "C"}};
    commands.events = {Json{{"n", 1}}, Json{{"n", 2}, {"late", true}}, Json{{"n", 3}}};
    auto outcome = commands.call("read_later", true);
    ASSERT_FALSE(outcome.answer.ok());
    EXPECT_EQ(outcome.answer.error(), "event of `read_later` does not match its shape at late: not a member of record Tick");
    EXPECT_EQ(outcome.events, (std::vector<Json>{Json{{"n", 1}}}));
    EXPECT_TRUE(commands.seen_cancel->cancelled());

    commands.events = {Json{{"n", 1}}};
    outcome = commands.call("read_quietly", true);
    // A command that declares no events fails on its first event, and that event is not handed on.
    EXPECT_EQ(outcome.answer.error(), "event of `read_quietly` does not match its shape: the command declares no events");
    EXPECT_TRUE(outcome.events.empty());

    commands.events = {Json{{"n", 1}}, Json{{"n", 2}, {"late", true}}};
    // Without checking, both events pass, including the off-shape one.
    outcome = commands.call("read_later", false);
    EXPECT_TRUE(outcome.answer.ok());
    EXPECT_EQ(outcome.events.size(), 2u);
}

}  // namespace
}  // namespace ombrix
