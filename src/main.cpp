#include <cstring>

#include "cli/terminal_bus.h"
#include "shell/run.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "bus") == 0) return ombrix::run_terminal_bus(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "commands") == 0) return ombrix::print_command_table(argc, argv);
    return ombrix::run(argc, argv);
}
