// `ombrix-commands`: prints what `ombrix commands` prints, from a program of the core alone, so the
// page's generated types and the tests that read the table need not wait for the web engine's build.
#include <cstdio>

#include "cli/command_list.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n  prints the command table and the tables shared with the page as JSON\n", argv[0]);
        return 2;
    }
    std::fputs(ombrix::command_list_text().c_str(), stdout);
    return 0;
}
