#pragma once

namespace ombrix {
// `ombrix bus`: one JSON request per line on standard input, one answer line each on standard output,
// written as each completes.
int run_terminal_bus(int argc, char** argv);
// `ombrix commands`: the command table and the tables shared with the page as JSON (cli/command_list.h).
int print_command_table(int argc, char** argv);
}
