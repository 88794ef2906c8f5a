/*
 * Reads the command line once and dispatches on its start mode. Bus, command listing and instance
 * actions hand off to their runners and return those exit codes. Version and help print text and
 * exit 0. Window mode falls through to the full application run.
 */
#include <cstdio>

#include "app/command_line.h"
#include "cli/terminal_bus.h"
#include "shell/run.h"

int main(int argc, char** argv) {
    const auto request = ombrix::read_command_line(argc, argv);
    switch (request.mode) {
        case ombrix::StartMode::bus:
            return ombrix::run_terminal_bus(argc, argv);
        case ombrix::StartMode::commands:
            return ombrix::print_command_table(argc, argv);
        case ombrix::StartMode::version:
            std::fputs(ombrix::version_text().c_str(), stdout);
            return 0;
        case ombrix::StartMode::help:
            std::fputs(ombrix::help_text().c_str(), stdout);
            return 0;
        case ombrix::StartMode::instance_action:
            return ombrix::act_on_running_instance(argc, argv, request.action);
        case ombrix::StartMode::window:
            break;
    }
    return ombrix::run(argc, argv, request);
}
