/*
 * Turns a start's arguments into a StartRequest and supplies the version and help texts. Only the
 * first argument can pick a mode, and each mode returns at once; when the first argument names no
 * mode, every argument is scanned for the tray option, and anything else (the toolkit's or web
 * engine's options) is passed over. The result defaults to a window start.
 */
#include "app/command_line.h"

#include <cstring>

#include "app/build_settings.h"

namespace ombrix {

StartRequest read_command_line(int argc, const char* const* argv) {
    StartRequest request;
    if (argc >= 2) {
        const char* first = argv[1];
        // Returning here ignores any later argument, so `ombrix bus --tray` gives mode bus with
        // tray_only still false.
        if (std::strcmp(first, "bus") == 0) return {StartMode::bus};
        if (std::strcmp(first, "commands") == 0) return {StartMode::commands};
        if (std::strcmp(first, "--version") == 0) return {StartMode::version};
        if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) return {StartMode::help};
        // The braces fill mode, tray_only and action in declaration order, so tray_only must be
        // given to reach action.
        if (std::strcmp(first, "--toggle") == 0) return {StartMode::instance_action, false, InstanceAction::toggle};
        if (std::strcmp(first, "--hide") == 0) return {StartMode::instance_action, false, InstanceAction::hide};
        // A start of the window, which shows the running toolbar or starts one that shows.
        if (std::strcmp(first, "--show") == 0) return {StartMode::window};
    }
    // Reached when there is no argument or the first one is not a mode; `--show` returned above,
    // so `ombrix --show --tray` never sets tray_only, while `ombrix --tray` or `ombrix -x --tray`
    // does.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kTrayOnlyOption) == 0) request.tray_only = true;
    }
    return request;
}

// Ends in a line feed so it can be written out as is.
std::string version_text() { return std::string("Ombrix ") + build_settings::kVersion + "\n"; }

// One literal made from adjacent strings; every line is kept short so the whole text fits one
// terminal screen.
std::string help_text() {
    return "Usage: ombrix [--tray]     the toolbar window with its tray icon\n"
           "       ombrix bus          the command bus on standard input and output\n"
           "       ombrix commands     the command table and shared tables as JSON\n"
           "       ombrix --show       show the running toolbar, ready to type (or start it)\n"
           "       ombrix --toggle     hide the running toolbar when active, else show it\n"
           "       ombrix --hide       hide the running toolbar\n"
           "       ombrix --version    the version\n"
           "       ombrix --help       this text\n"
           "\n"
           "  --tray   start with only the tray icon; Show Toolbar in its menu opens the\n"
           "           toolbar (a start at login does this)\n"
           "\n"
           "The bus reads one JSON request per line,\n"
           "  {\"id\": 1, \"cmd\": \"name\", \"args\": {}}\n"
           "and writes one answer line for each as it completes,\n"
           "  {\"id\": 1, \"ok\": ...} or {\"id\": 1, \"error\": \"...\"}\n"
           "Commands that act on the window answer an error there.\n"
           "\n"
           "Starting ombrix while it runs brings the running toolbar forward. --toggle\n"
           "and --hide end with status 1 when none runs; bind --toggle to a key on Wayland.\n"
           "Talkback needs the speech model: run ombrix-fetch-speech-model, or place\n"
           "ggml-tiny.en.bin in ~/.local/share/com.ombrix.toolbar/.\n";
}

}  // namespace ombrix
