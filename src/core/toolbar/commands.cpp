/*
 * Registers four bus commands that act on the calling window: expanding or collapsing the toolbar,
 * starting an edge resize, and reading or changing the global hotkey. Each handler refuses a call
 * that has no window, forwards to the WindowHandle and passes its error on as a Failure. The
 * hotkey handlers answer with a record that status_record fills and global_hotkey_shape declares,
 * so the two must list the same fields.
 */
#include "core/toolbar/commands.h"

#include "core/toolbar/hotkey.h"
#include "core/toolbar/toolbar_size.h"

namespace ombrix {

namespace {
// The terminal bus has no window to act on.
constexpr const char* kNoWindow = "This command needs the toolbar window";

Answer set_toolbar_expanded(const Args& args, const CallContext& context) {
    if (context.window == nullptr) return fail(kNoWindow);
    auto monitor = context.window->current_monitor();
    // A failed query fails the command; a monitor that is merely absent still reaches
    // toolbar_size, which falls back to fixed sizes.
    if (!monitor) return Failure{monitor.error()};
    auto size = toolbar_size(*monitor, args.boolean("expanded"), args.optional_number("collapsedHeight"));
    auto resized = context.window->set_size(size.width, size.height);
    if (!resized) return Failure{resized.error()};
    // Success carries no value, matching the null shape these commands register.
    return Json(nullptr);
}

Answer start_resize(const Args&, const CallContext& context) {
    if (context.window == nullptr) return fail(kNoWindow);
    auto started = context.window->start_resize_east();
    if (!started) return Failure{started.error()};
    return Json(nullptr);
}
// `available` is true for every state except unavailable, and `conflict` only for taken, so an off
// or invalid hotkey shows available, inactive and without conflict.
Json status_record(const GlobalHotkeyStatus& status) {
    return Json{{"key", status.key},
                {"active", status.state == HotkeyState::active},
                {"conflict", status.state == HotkeyState::taken},
                {"available", status.state != HotkeyState::unavailable},
                {"message", hotkey_status_message(status)}};
}

Answer global_hotkey(const Args&, const CallContext& context) {
    if (context.window == nullptr) return fail(kNoWindow);
    auto status = context.window->global_hotkey();
    if (!status) return Failure{status.error()};
    return status_record(*status);
}

// A name that is no key is refused before the current hotkey is touched. Keeping the choice is the
// page's: it stores the answer's canonical `key` like its other settings.
Answer set_global_hotkey(const Args& args, const CallContext& context) {
    if (context.window == nullptr) return fail(kNoWindow);
    // For "off", read_hotkey yields an empty optional, which set_global_hotkey receives as turning
    // the hotkey off.
    auto hotkey = read_hotkey(args.string("key"));
    if (!hotkey) return Failure{hotkey.error()};
    auto status = context.window->set_global_hotkey(*hotkey);
    if (!status) return Failure{status.error()};
    return status_record(*status);
}

// Field names and types must match those written by status_record.
Shape global_hotkey_shape() {
    return shape::record("GlobalHotkeyStatus", {{"key", shape::string()},
                                                {"active", shape::boolean()},
                                                {"conflict", shape::boolean()},
                                                {"available", shape::boolean()},
                                                {"message", shape::string()}});
}
}  // namespace

// Every command is a Task, so its handler runs where it may wait for the window's thread.
void register_toolbar_commands(CommandTable& table) {
    table.add({"set_toolbar_expanded",
               {required("expanded", ArgType::Boolean), optional_arg("collapsedHeight", ArgType::Number)},
               RunMode::Task,
               shape::null(),
               set_toolbar_expanded});
    table.add({"start_resize", {}, RunMode::Task, shape::null(), start_resize});
    // The window's thread answers both, so they are tasks that wait for it.
    table.add({"toolbar_global_hotkey", {}, RunMode::Task, global_hotkey_shape(), global_hotkey});
    table.add({"toolbar_set_global_hotkey", {required("key", ArgType::String)}, RunMode::Task, global_hotkey_shape(),
               set_global_hotkey});
}

}  // namespace ombrix
