/*
 * Registers the two task commands that connect the page to the settings file. read_settings
 * returns the known text values, whether a usable file was there, and any notice about a damaged
 * file that was moved aside. write_setting sets or removes one key. Both pass the file layer's
 * failure message on as the command's failure.
 */
#include "core/settings/commands.h"

#include "core/settings/settings_file.h"

namespace ombrix {

void register_settings_commands(CommandTable& table, const AppPaths& paths) {
    // A copy that each handler captures by value, so the handlers do not rely on `paths` itself
    // staying alive.
    const auto data_dir = paths.data_dir;

    table.add({"read_settings", {}, RunMode::Task,
               shape::record("StoredSettings", {{"values", shape::map(shape::string())},
                                                {"stored", shape::boolean()},
                                                {"notice", shape::nullable(shape::string())}}),
               [data_dir](const Args&, const CallContext&) -> Answer {
                   auto read = read_settings(data_dir);
                   if (!read) return Failure{read.error()};
                   Json values = Json::object();
                   // Turns the ordered pairs into one JSON object keyed by setting name.
                   for (const auto& [key, value] : read->values) values[key] = value;
                   return Json{{"values", std::move(values)},
                               {"stored", read->stored},
                               {"notice", read->notice ? Json(*read->notice) : Json(nullptr)}};
               }});

    // No value (or null) removes the key.
    table.add({"write_setting", {required("key", ArgType::String), optional_arg("value", ArgType::String)},
               RunMode::Task, shape::null(), [data_dir](const Args& args, const CallContext&) -> Answer {
                   auto written = write_setting(data_dir, args.string("key"), args.optional_string("value"));
                   if (!written) return Failure{written.error()};
                   return Json(nullptr);
               }});
}

}  // namespace ombrix
