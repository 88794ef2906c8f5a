#include "core/toolbar/toolbar_size.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core/bus/bus.h"
#include "core/toolbar/commands.h"

namespace ombrix {
namespace {

TEST(ToolbarSize, FollowsTheScreenTheWindowIsOn) {
    struct Case {
        const char* name;
        std::optional<Monitor> monitor;
        bool expanded;
        std::optional<double> collapsed;
        WindowSize want;
    } cases[] = {
        {"no monitor, expanded", std::nullopt, true, std::nullopt, {1400, 800}},
        {"no monitor, collapsed", std::nullopt, false, std::nullopt, {1400, 48}},
        {"retina 2560x1600 expanded", Monitor{2560, 1600, 2}, true, 52.3, {1240, 700}},
        {"retina 2560x1600 collapsed 52.3", Monitor{2560, 1600, 2}, false, 52.3, {1240, 53}},
        {"4k at scale 1: width capped", Monitor{3840, 2160, 1}, true, std::nullopt, {1600, 2060}},
        {"small screen: height floor", Monitor{1024, 640, 1}, true, std::nullopt, {984, 600}},
        {"collapsed exactly 48", Monitor{1920, 1080, 1}, false, 48.0, {1600, 48}},
        {"fractional scale keeps fractions", Monitor{1920, 1080, 1.5}, true, std::nullopt, {1240, 620}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolbar_size(c.monitor, c.expanded, c.collapsed), c.want) << c.name;
    }
}

class RecordingWindow : public WindowHandle {
public:
    Result<std::optional<Monitor>> monitor = std::optional<Monitor>(Monitor{2560, 1600, 2});
    Status resize_result = done();
    Status resize_start_result = done();
    std::vector<WindowSize> sizes;
    int resize_starts = 0;

    Result<std::optional<Monitor>> current_monitor() override { return monitor; }
    Status set_size(double w, double h) override {
        if (resize_result) sizes.push_back({w, h});
        return resize_result;
    }
    Status start_resize_east() override {
        ++resize_starts;
        return resize_start_result;
    }
    // The window system's answer to the next grab, and every hotkey asked for (nothing: off).
    HotkeyState grab_answer = HotkeyState::active;
    std::vector<std::optional<Hotkey>> hotkeys;
    Result<GlobalHotkeyStatus> global_hotkey() override { return GlobalHotkeyStatus{"Ctrl+Alt+Space", grab_answer}; }
    Result<GlobalHotkeyStatus> set_global_hotkey(const std::optional<Hotkey>& hotkey) override {
        hotkeys.push_back(hotkey);
        if (!hotkey) return GlobalHotkeyStatus{"off", HotkeyState::off};
        return GlobalHotkeyStatus{hotkey_name(*hotkey), grab_answer};
    }
};

Answer call(const std::string& name, const Json& args, WindowHandle* window) {
    CommandTable table;
    register_toolbar_commands(table);
    TaskPool workers;
    Bus bus(table, workers);
    std::promise<Answer> answer;
    bus.call(name, args, CallContext{window}, [&](const Answer& a) { answer.set_value(a); });
    return answer.get_future().get();
}

TEST(ToolbarCommands, SetTheCallingWindowsSizeOrReportTheWindowSystemsError) {
    RecordingWindow window;
    ASSERT_TRUE(call("set_toolbar_expanded", {{"expanded", false}, {"collapsedHeight", 52.3}}, &window).ok());
    ASSERT_TRUE(call("set_toolbar_expanded", {{"expanded", true}, {"collapsedHeight", 10}}, &window).ok());
    EXPECT_EQ(window.sizes, (std::vector<WindowSize>{{1240, 53}, {1240, 700}}));

    window.monitor = fail("monitor query failed");
    auto failed = call("set_toolbar_expanded", {{"expanded", true}}, &window);
    EXPECT_EQ(failed.error(), "monitor query failed");
    EXPECT_EQ(window.sizes.size(), 2u) << "nothing is resized when the monitor query fails";

    window.monitor = std::optional<Monitor>();
    window.resize_result = fail("resize refused");
    EXPECT_EQ(call("set_toolbar_expanded", {{"expanded", true}}, &window).error(), "resize refused");

    EXPECT_TRUE(call("start_resize", Json::object(), &window).ok());
    window.resize_start_result = fail("no window manager");
    EXPECT_EQ(call("start_resize", Json::object(), &window).error(), "no window manager");
    EXPECT_EQ(window.resize_starts, 2);
}

TEST(ToolbarCommands, WithoutAWindowTheyFailInsteadOfPretending) {
    EXPECT_FALSE(call("set_toolbar_expanded", {{"expanded", true}}, nullptr).ok());
    EXPECT_FALSE(call("start_resize", Json::object(), nullptr).ok());
    EXPECT_FALSE(call("toolbar_global_hotkey", Json::object(), nullptr).ok());
    EXPECT_FALSE(call("toolbar_set_global_hotkey", {{"key", "Ctrl+Alt+Space"}}, nullptr).ok());
}

TEST(ToolbarCommands, SetGlobalHotkeyGrabsTheCanonicalKeyAndSaysWhereItStands) {
    RecordingWindow window;
    auto active = call("toolbar_set_global_hotkey", {{"key", " control + alt + KeyK "}}, &window);
    ASSERT_TRUE(active.ok()) << active.error();
    EXPECT_EQ(*active, (Json{{"key", "Ctrl+Alt+K"},
                             {"active", true},
                             {"conflict", false},
                             {"available", true},
                             {"message", "Ctrl+Alt+K shows and hides the toolbar from any application."}}));

    window.grab_answer = HotkeyState::taken;
    auto taken = call("toolbar_set_global_hotkey", {{"key", "Ctrl+Alt+Space"}}, &window);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ((*taken)["conflict"], true);
    EXPECT_EQ((*taken)["active"], false);
    EXPECT_EQ((*taken)["message"], "Ctrl+Alt+Space is taken by another program. Choose another key, or free it there.");

    window.grab_answer = HotkeyState::unavailable;
    auto unavailable = call("toolbar_global_hotkey", Json::object(), &window);
    ASSERT_TRUE(unavailable.ok());
    EXPECT_EQ((*unavailable)["available"], false);
    EXPECT_NE((*unavailable)["message"].get<std::string>().find("ombrix --toggle"), std::string::npos);

    auto off = call("toolbar_set_global_hotkey", {{"key", "OFF"}}, &window);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ((*off)["key"], "off");
    EXPECT_EQ(window.hotkeys.back(), std::nullopt);
    EXPECT_EQ(window.hotkeys.size(), 3u);
}

TEST(ToolbarCommands, SetGlobalHotkeyRefusesANameThatIsNoKeyAndLeavesTheGrabAlone) {
    RecordingWindow window;
    auto refused = call("toolbar_set_global_hotkey", {{"key", "Ctrl+Hyper+Space"}}, &window);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Unknown key \"Hyper\" in the hotkey \"Ctrl+Hyper+Space\"");
    EXPECT_TRUE(window.hotkeys.empty());
}

}  // namespace
}  // namespace ombrix
