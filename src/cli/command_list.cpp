/*
 * Prints the table built over the describing services beside page_facts, as JSON indented by two
 * spaces and ending in a line feed.
 */
#include "cli/command_list.h"

#include "app/page_facts.h"
#include "app/services.h"

namespace ombrix {

std::string command_list_text() {
    auto services = make_describing_services();
    const Json out{{"commands", build_command_table(*services).describe()}, {"facts", page_facts()}};
    return out.dump(2) + '\n';
}

}  // namespace ombrix
