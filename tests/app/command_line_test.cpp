/*
 * Checks read_command_line. The mode comes only from the first argument after the program name,
 * --tray counts wherever it stands, and other options pass through without changing the mode. Also
 * checks that the help text names every mode and option and fits an 80-column, 24-line terminal,
 * and that --toggle and --hide each carry their own InstanceAction.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace ombrix {
namespace {

TEST(CommandLine, ReadsTheModeFromTheFirstArgumentAndTheTrayOptionAnywhere) {
    struct Case {
        std::vector<const char*> args;
        StartMode mode;
        bool tray_only;
    } cases[] = {
        {{"ombrix"}, StartMode::window, false},
        {{"ombrix", "bus"}, StartMode::bus, false},
        {{"ombrix", "commands"}, StartMode::commands, false},
        {{"ombrix", "--version"}, StartMode::version, false},
        {{"ombrix", "--help"}, StartMode::help, false},
        {{"ombrix", "-h"}, StartMode::help, false},
        {{"ombrix", "--tray"}, StartMode::window, true},
        // Options of the toolkit and the web engine pass through beside the app's own.
        {{"ombrix", "--no-sandbox", "--tray", "-platform", "xcb"}, StartMode::window, true},
        {{"ombrix", "--no-sandbox"}, StartMode::window, false},
        // A mode word later on is an argument of something else, not a mode.
        {{"ombrix", "--tray", "bus"}, StartMode::window, true},
        {{"ombrix", "--trayx"}, StartMode::window, false},
        // --show is a start of the window: it shows the running toolbar or becomes it.
        {{"ombrix", "--show"}, StartMode::window, false},
        {{"ombrix", "--toggle"}, StartMode::instance_action, false},
        {{"ombrix", "--hide"}, StartMode::instance_action, false},
        {{"ombrix", "--tray", "--toggle"}, StartMode::window, true},
    };
    // The arguments of each case are joined into one line, so a failed expectation shows which
    // command line produced it.
    for (const auto& c : cases) {
        std::string line;
        for (const char* arg : c.args) line += std::string(arg) + " ";
        const auto request = read_command_line(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(request.mode, c.mode) << line;
        EXPECT_EQ(request.tray_only, c.tray_only) << line;
    }
}

TEST(CommandLine, HelpNamesEveryModeAndFitsOneTerminalScreen) {
    const std::string help = help_text();
    for (const char* needle : {"ombrix bus", "ombrix commands", "--tray", "--show", "--toggle", "--hide", "--version", "--help", "ombrix-fetch-speech-model"}) {
        EXPECT_NE(help.find(needle), std::string::npos) << needle;
    }
    std::istringstream lines(help);
    int count = 0;
    // A line counts once getline has read it, so a trailing newline adds no empty line. For
    // example, "a\nb\n" counts as 2. Each line may be at most 80 characters, and there may be at
    // most 24 lines.
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_LE(count, 24);
}

// Both options give the same mode, instance_action, so only the action field tells the running
// instance whether to toggle or to hide.
TEST(CommandLine, ToggleAndHideAskTheRunningInstanceForTheirAction) {
    const char* toggle[] = {"ombrix", "--toggle"};
    EXPECT_EQ(read_command_line(2, toggle).action, InstanceAction::toggle);
    const char* hide[] = {"ombrix", "--hide"};
    EXPECT_EQ(read_command_line(2, hide).action, InstanceAction::hide);
}

}  // namespace
}  // namespace ombrix
