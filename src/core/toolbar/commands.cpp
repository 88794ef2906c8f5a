#include "core/toolbar/commands.h"

#include "core/toolbar/toolbar_size.h"

namespace ombrix {

namespace {
// The terminal bus has no window to act on.
constexpr const char* kNoWindow = "This command needs the toolbar window";

Answer set_toolbar_expanded(const Args& args, const CallContext& context) {
    if (context.window == nullptr) return fail(kNoWindow);
    auto monitor = context.window->current_monitor();
    if (!monitor) return Failure{monitor.error()};
    auto size = toolbar_size(*monitor, args.boolean("expanded"), args.optional_number("collapsedHeight"));
    auto resized = context.window->set_size(size.width, size.height);
    if (!resized) return Failure{resized.error()};
    return Json(nullptr);
}

Answer start_resize(const Args&, const CallContext& context) {
    if (context.window == nullptr) return fail(kNoWindow);
    auto started = context.window->start_resize_east();
    if (!started) return Failure{started.error()};
    return Json(nullptr);
}
}  // namespace

void register_toolbar_commands(CommandTable& table) {
    table.add({"set_toolbar_expanded",
               {required("expanded", ArgType::Boolean), optional_arg("collapsedHeight", ArgType::Number)},
               RunMode::Task,
               shape::null(),
               set_toolbar_expanded});
    table.add({"start_resize", {}, RunMode::Task, shape::null(), start_resize});
}

}  // namespace ombrix
