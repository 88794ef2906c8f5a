#include "core/history/commands.h"

#include <charconv>
#include <memory>

#include "core/history/history.h"

namespace ombrix {

namespace {

std::optional<std::string> run_shape(const Json& value) {
    auto run = run_from_json(value);
    if (run) return std::nullopt;
    return run.error();
}

// A run id as the page holds it: the decimal digits of a positive integer. Anything else names no run.
std::optional<std::int64_t> parse_id(const std::string& text) {
    std::int64_t id = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, id);
    if (error != std::errc() || stop != end || text.empty() || text.front() == '-' || id <= 0) return std::nullopt;
    return id;
}

}  // namespace

void register_history_commands(CommandTable& table, const AppPaths& paths) {
    // Shared by the handlers: one connection for the life of the table.
    auto store = std::make_shared<HistoryStore>(paths.data_dir);

    table.add({"history_save_run",
               {record("run", history_run_input_shape(), run_shape)},
               RunMode::Task, shape::string(), [store](const Args& args, const CallContext&) -> Answer {
                   auto run = run_from_json(args.json("run"));
                   if (!run) return Failure{run.error()};
                   auto id = store->save_run(*run);
                   if (!id) return Failure{id.error()};
                   return Json(std::to_string(*id));
               }});

    // A limit above the most a page may hold is read as that most.
    table.add({"history_search",
               {required("query", ArgType::String), optional_arg("limit", ArgType::Count),
                optional_arg("offset", ArgType::Count)},
               RunMode::Task, history_page_shape(),
               [store](const Args& args, const CallContext&) -> Answer {
                   HistoryQuery query;
                   query.text = args.string("query");
                   query.limit = args.optional_integer("limit").value_or(kHistoryDefaultLimit);
                   query.offset = args.optional_integer("offset").value_or(0);
                   auto page = store->search(query);
                   if (!page) return Failure{page.error()};
                   return to_json(*page);
               }});

    // Null both when the run was deleted and when there was none of that id.
    table.add({"history_delete_run", {required("id", ArgType::String)}, RunMode::Task, shape::null(),
               [store](const Args& args, const CallContext&) -> Answer {
                   const auto id = parse_id(args.string("id"));
                   if (!id) return Json(nullptr);
                   auto deleted = store->delete_run(*id);
                   if (!deleted) return Failure{deleted.error()};
                   return Json(nullptr);
               }});

    table.add({"history_clear", {}, RunMode::Task, shape::null(), [store](const Args&, const CallContext&) -> Answer {
                   auto cleared = store->clear();
                   if (!cleared) return Failure{cleared.error()};
                   return Json(nullptr);
               }});
}

}  // namespace ombrix
